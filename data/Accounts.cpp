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
#include <exception>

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
using vaultry::Slot;
using vaultry::StatementUse;

OperationFrame AccountFrame(CVaultry& store, Access access, MemberName member) {
    return vaultry::Connections::Frame(store, vaultry::ConnectionId::Account,
                                       vaultry::TableId::Account, access, ReportName(member));
}

// The columns of Slot::AccountSelect's "select *", in the table's order.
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

// A trigger of another writer (RAISE(IGNORE)) or a conflict clause that ignores may have dropped
// the write just run, which then changed no row: a failure, its transaction undone. Each write of
// a save is meant for one row.
void RequireARowChanged(const FrameView& view) {
    const StatementUse changes = view.Statement(Slot::RowsChanged);
    if (!vaultry::CountsARow(*changes)) {
        OperationFrame::Decline(VAULTRY_REASON_OTHER_CONSTRAINT);
    }
}

// Whether a failed statement was refused by what it met in the table (a constraint, or an
// expression of another writer's that fails, such as a CHECK, an index or a generated column),
// rather than by the file or the connection: only then may a narrower write still succeed.
bool RefusedByTheTable(const CppSQLite3Exception& error) {
    // SQLITE_ERROR, which the statement's reset gives for a failing expression.
    constexpr int kFailingExpression = 1;
    return error.IsConstraint() || error.ErrorCode() == kFailingExpression;
}

// The lookup and the writes of a save, on the saver's own account text: the private members
// below take theirs by value, so a call of each would copy it.

// One statement, its own transaction to the engine.
bool AccountStored(const FrameView& view, const std::u16string& account) {
    return vaultry::QueryByText(view, Slot::AccountSelect, account,
                                [](const CppSQLite3Query& query) { return !query.Eof(); });
}

void InsertAccount(const FrameView& view, const std::u16string& account, int64_t loginTime,
                   int check, float handValue) {
    const std::u16string hand = HandText(handValue);
    const StatementUse insert = view.Statement(Slot::AccountInsert);
    insert->BindStaticText(1, account);
    insert->BindInt64(2, loginTime);
    insert->BindInt(3, check);
    insert->BindStaticText(4, hand);
    insert->Execute();
}

void UpdateLoginTime(const FrameView& view, const std::u16string& account, int64_t loginTime) {
    const StatementUse update = view.Statement(Slot::AccountLoginTime);
    update->BindInt64(1, loginTime);
    update->BindStaticText(2, account);
    update->Execute();
}

void UpdateSetting(const FrameView& view, const std::u16string& account, int check,
                   float handValue) {
    const std::u16string hand = HandText(handValue);
    const StatementUse update = view.Statement(Slot::AccountSetting);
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

// A save of a stored account is one statement, its own transaction to the engine: the login time
// and, unless the call has no setting, the setting with it. Where that cannot be (a new account,
// whose update changes no row; a table with another writer's triggers, whose writes must stay
// undoable; a column computed as it is read, which only "select *" computes; a setting that the
// table refuses), the save is one transaction in the statements of earlier versions: the
// look-up, which reads the stored row whole, then the insert, or the login-time update and the
// setting update. The setting update runs inside a savepoint of its own, so when it fails its
// writes (and its triggers') alone are undone, the login time is committed, and the save
// reports the setting's failure: the login time is worth keeping even when the setting cannot
// be stored.
int CVaultry::SaveUserHandInfo(std::u16string account, int check, float handValue) {
    // "%f" has no form for these the engine reads as a number: the setting update would fail
    // after the login time was already written. Refused before anything is written.
    if (!std::isfinite(handValue)) {
        return vaultry::Connections::Refuse(*this, vaultry::ConnectionId::Account,
                                            ReportName(MemberName::SaveUserHandInfo),
                                            VAULTRY_REASON_REFUSED_ARGUMENT);
    }
    // Check 0 with hand 0 (either sign) is "no setting": the stored one stays.
    const bool setting = check != 0 || handValue != 0.0f;
    return AccountFrame(*this, Access::Write, MemberName::SaveUserHandInfo)
        .RunInStages([&](OperationFrame::Stages& stages) {
            const int64_t loginTime = vaultry::platform::CurrentTimeSeconds();
            // Bound where it lies: it outlives the update's run.
            const std::u16string hand = setting ? HandText(handValue) : std::u16string();
            try {
                const StatementUse update =
                    stages.Statement(setting ? Slot::AccountSave : Slot::AccountSaveLoginTime);
                if (!stages.TableHasComputedColumns() && !stages.TableHasTriggers()) {
                    update->BindInt64(1, loginTime);
                    if (setting) {
                        update->BindInt(2, check);
                        update->BindStaticText(3, hand);
                    }
                    update->BindStaticText(setting ? 4 : 2, account);
                    if (update->Execute() > 0) {
                        return 1;
                    }
                }
            } catch (const CppSQLite3Exception& error) {
                // Refused, or not compiled, for what the table has on the setting's columns:
                // the login time alone may still be stored, below.
                if (!setting || !RefusedByTheTable(error)) {
                    throw;
                }
            }
            std::exception_ptr settingFailure;
            stages.TransactionReadingFirst([&](FrameView& view) {
                if (!AccountStored(view, account)) {
                    InsertAccount(view, account, loginTime, check, handValue);
                    RequireARowChanged(view);
                    return 0;
                }
                UpdateLoginTime(view, account, loginTime);
                RequireARowChanged(view);
                if (setting) {
                    settingFailure = stages.Alone(Slot::AccountSetting, [&](CppSQLite3Statement&) {
                        UpdateSetting(view, account, check, handValue);
                        RequireARowChanged(view);
                    });
                }
                return 0;
            });
            if (settingFailure) {
                std::rethrow_exception(settingFailure);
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
                view, Slot::AccountSelect, account, [&](const CppSQLite3Query& query) {
                    if (query.Eof()) {
                        return 0;
                    }
                    check = query.ReadInt(kCheckColumn, 0);
                    handValue = vaultry::data::DecodeHandValue(query.ReadDouble(kHandColumn, 0.0));
                    return 1;
                });
        });
}
