// Account records: per account name, the time of its latest save (login time) and its default
// hand setting, in Account.db of the application directory, shared by every user.
//
// Existing files hold logintm and bcheck as integers and handval as a REAL. The login time and
// the check are bound as the integers their decimals were. The hand value is its "%f" text, six
// decimals in the C locale (so a decimal-comma host still writes REALs), bound through
// "cast(? as real)": earlier versions wrote that text into the SQL, and the engine converts the
// bound text with the routine that reads the literal, so the stored REAL is the same. "%f"
// rounds the value to six decimals, which a bound float would not. Every statement is kept.
#include <cmath>
#include <string_view>

#include "data/StoredForms.h"
#include "platform/Platform.h"
#include "store/BoundStatements.h"
#include "store/Connections.h"
#include "store/FrameView.h"
#include "store/MemberNames.h"
#include "store/OperationFrame.h"
#include "store/OwnKeyLookup.h"
#include "store/SqlFormat.h"
#include "vaultry/Vaultry.h"

namespace {

using vaultry::Access;
using vaultry::FrameView;
using vaultry::MemberName;
using vaultry::OperationFrame;
using vaultry::ReportName;
using vaultry::StatementUse;

OperationFrame AccountFrame(CVaultry& store, Access access, MemberName member) {
    return vaultry::Connections::Frame(store, vaultry::ConnectionId::Account,
                                       vaultry::TableId::Account, access, ReportName(member));
}

const char16_t kSelectAccount[] = u"select * from allaccount where account = ?;";
// Constant views: the lookups of the kept statements do not measure them on every save.
constexpr std::u16string_view kInsertAccount =
    u"insert into allaccount values(?,?,?,cast(? as real));";
constexpr std::u16string_view kUpdateLoginTime =
    u"update allaccount set logintm = ? where account = ?;";
constexpr std::u16string_view kUpdateSetting =
    u"update allaccount set bcheck = ?, handval = cast(? as real) where account = ?;";

// The columns of "select *", in the table's order.
constexpr int kCheckColumn = 2;
constexpr int kHandColumn = 3;

// The hand value as the text earlier versions wrote into the SQL.
std::u16string HandText(float handValue) {
    char16_t text[64];
    vaultry::FormatSql(text, u"%f", {double{handValue}});
    return text;
}

// The account members are handed the connection's handle, their exported signatures taking
// nothing else: the one place where a connection is found from its handle.
FrameView AccountView(CVaultry& store, CppSQLite3DB& db) {
    return vaultry::Connections::ViewOf(store, vaultry::Connections::Owning(db),
                                        vaultry::TableId::Account);
}

// Where the table has triggers, one of them may have dropped the write just run (RAISE(IGNORE)),
// which then changed no row: a failure, its transaction undone. Each write of a save is meant
// for one row.
void RequireARowChanged(const FrameView& view) {
    if (!view.TableHasTriggers()) {
        return;
    }
    const StatementUse changes = view.Statement(u"select changes();");
    if (!vaultry::CountsARow(*changes)) {
        OperationFrame::Decline(VAULTRY_REASON_OTHER_CONSTRAINT);
    }
}

// The lookup and the writes of a save, on the saver's own account text: the private members
// below take theirs by value, so a call of each would copy it.

// One statement, its own transaction to the engine.
bool AccountStored(const FrameView& view, const std::u16string& account) {
    return vaultry::QueryByText(view, kSelectAccount, account,
                                [](const CppSQLite3Query& query) { return !query.Eof(); });
}

void InsertAccount(const FrameView& view, const std::u16string& account, int64_t loginTime,
                   int check, float handValue) {
    const std::u16string hand = HandText(handValue);
    const StatementUse insert = view.Statement(kInsertAccount);
    insert->BindStaticText(1, account);
    insert->BindInt64(2, loginTime);
    insert->BindInt(3, check);
    insert->BindStaticText(4, hand);
    insert->Execute();
}

void UpdateLoginTime(const FrameView& view, const std::u16string& account, int64_t loginTime) {
    const StatementUse update = view.Statement(kUpdateLoginTime);
    update->BindInt64(1, loginTime);
    update->BindStaticText(2, account);
    update->Execute();
}

void UpdateSetting(const FrameView& view, const std::u16string& account, int check,
                   float handValue) {
    const std::u16string hand = HandText(handValue);
    const StatementUse update = view.Statement(kUpdateSetting);
    update->BindInt(1, check);
    update->BindStaticText(2, hand);
    update->BindStaticText(3, account);
    update->Execute();
}

}  // namespace

// Private, and called by no member since SaveUserHandInfo uses the helpers above: kept because
// the class exports them. They are handed the connection's handle and nothing else, so they find
// their connection from it, the one place where the store does.
bool CVaultry::BeExistAccount(CppSQLite3DB& db, std::u16string account) {
    return AccountStored(AccountView(*this, db), account);
}

bool CVaultry::AddAccountTmValue(CppSQLite3DB& db, std::u16string account, int64_t loginTime,
                                 int check, float handValue) {
    InsertAccount(AccountView(*this, db), account, loginTime, check, handValue);
    return true;
}

bool CVaultry::UpdateAccountTmValue(CppSQLite3DB& db, std::u16string account, int64_t loginTime) {
    UpdateLoginTime(AccountView(*this, db), account, loginTime);
    return true;
}

bool CVaultry::UpdateAccountCheckHand(CppSQLite3DB& db, std::u16string account, int check,
                                      float handValue) {
    UpdateSetting(AccountView(*this, db), account, check, handValue);
    return true;
}

// The login time and the setting are separate commits, as earlier versions wrote them: the
// login time is worth keeping even when the setting cannot be stored. Each write is one
// statement alone, or its own transaction where the table has triggers (Stages::Write). The lookup
// stays a read of the whole row ahead of them, so a row that cannot be read fails the save before
// anything is written, as it always did.
int CVaultry::SaveUserHandInfo(std::u16string account, int check, float handValue) {
    // "%f" has no form for these the engine reads as a number: the setting update would fail
    // after the login time was already committed. Refused before anything is written.
    if (!std::isfinite(handValue)) {
        return vaultry::Connections::Refuse(*this, vaultry::ConnectionId::Account,
                                            ReportName(MemberName::SaveUserHandInfo),
                                            VAULTRY_REASON_REFUSED_ARGUMENT);
    }
    return AccountFrame(*this, Access::Write, MemberName::SaveUserHandInfo)
        .RunInStages([&](OperationFrame::Stages& stages) {
            const int64_t loginTime = vaultry::platform::CurrentTimeSeconds();
            if (!AccountStored(stages, account)) {
                stages.Write(kInsertAccount, [&](CppSQLite3Statement&) {
                    InsertAccount(stages, account, loginTime, check, handValue);
                    RequireARowChanged(stages);
                    return 1;
                });
                return 1;
            }
            stages.Write(kUpdateLoginTime, [&](CppSQLite3Statement&) {
                UpdateLoginTime(stages, account, loginTime);
                RequireARowChanged(stages);
                return 1;
            });
            // Check 0 with hand 0 (either sign) is "no setting": the stored one stays.
            if (check != 0 || handValue != 0.0f) {
                stages.Write(kUpdateSetting, [&](CppSQLite3Statement&) {
                    UpdateSetting(stages, account, check, handValue);
                    RequireARowChanged(stages);
                    return 1;
                });
            }
            return 1;
        });
}

// The presence test and the read of the row are one statement: a missing account leaves both
// out-parameters as they were.
int CVaultry::LoadDeaultHandInfo(std::u16string account, int& check, float& handValue) {
    return AccountFrame(*this, Access::Read, MemberName::LoadDeaultHandInfo)
        .RunRead([&](const FrameView& view) {
            return vaultry::QueryByText(
                view, kSelectAccount, account, [&](const CppSQLite3Query& query) {
                    if (query.Eof()) {
                        return 0;
                    }
                    check = query.ReadInt(kCheckColumn, 0);
                    handValue = vaultry::data::DecodeHandValue(query.ReadDouble(kHandColumn, 0.0));
                    return 1;
                });
        });
}
