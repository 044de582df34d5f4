// Account records: per account name, the time of its latest save (login time) and its default
// hand setting, in Account.db of the application directory, shared by every user.
//
// The numbers are written into the SQL text, not bound, where the hand value goes: existing
// files hold logintm and bcheck as integers and handval as a REAL, which is what those literals
// give under the columns' lack of affinity, and "%f" rounds the value to six decimals, which a
// bound float would not. The text is formatted in the C locale, so a decimal-comma host still
// writes REALs. Those two statements are compiled per call; the rest are kept.
#include <cmath>

#include "data/StoredForms.h"
#include "platform/Platform.h"
#include "store/BoundStatements.h"
#include "store/Connections.h"

namespace {

using vaultry::Access;
using vaultry::OperationFrame;

OperationFrame AccountFrame(CVaultry& store, Access access, const char* member) {
    return vaultry::Connections::Frame(store, vaultry::ConnectionId::Account,
                                       vaultry::TableId::Account, access, member);
}

const char16_t kSelectAccount[] = u"select * from allaccount where account = ?;";

// The columns of "select *", in the table's order.
constexpr int kCheckColumn = 2;
constexpr int kHandColumn = 3;

}  // namespace

// Its callers run it as a transaction of its own (OperationFrame::Stages::Transaction).
bool CVaultry::BeExistAccount(CppSQLite3DB& db, std::u16string account) {
    return vaultry::QueryByText(db, kSelectAccount, account,
                                [](const CppSQLite3Query& query) { return !query.Eof(); });
}

bool CVaultry::AddAccountTmValue(CppSQLite3DB& db, std::u16string account, int64_t loginTime,
                                 int check, float handValue) {
    vaultry::ExecuteWithTexts(
        db,
        vaultry::FormatSql(m_szSql, u"insert into allaccount values(?,%I64d,%d,%f);",
                           {loginTime, check, double{handValue}}),
        {&account});
    return true;
}

// The login time is bound as the 64-bit integer its signed decimal in the text was.
bool CVaultry::UpdateAccountTmValue(CppSQLite3DB& db, std::u16string account, int64_t loginTime) {
    const vaultry::StatementUse update(vaultry::Connections::Owning(db).Statement(
        u"update allaccount set logintm = ? where account = ?;"));
    update->BindInt64(1, loginTime);
    update->BindText(2, account.c_str());
    update->Execute();
    return true;
}

bool CVaultry::UpdateAccountCheckHand(CppSQLite3DB& db, std::u16string account, int check,
                                      float handValue) {
    vaultry::ExecuteWithTexts(
        db,
        vaultry::FormatSql(m_szSql,
                           u"update allaccount set bcheck = %d, handval = %f where account = ?;",
                           {check, double{handValue}}),
        {&account});
    return true;
}

// The login time and the setting are separate commits, as earlier versions wrote them: the
// login time is worth keeping even when the setting cannot be stored.
int CVaultry::SaveUserHandInfo(std::u16string account, int check, float handValue) {
    // "%f" has no form for these the engine reads as a number: the setting update would fail
    // after the login time was already committed. Refused before anything is written.
    if (!std::isfinite(handValue)) {
        return vaultry::Connections::Refuse(*this, vaultry::ConnectionId::Account,
                                            "SaveUserHandInfo", VAULTRY_REASON_REFUSED_ARGUMENT);
    }
    return AccountFrame(*this, Access::Write, "SaveUserHandInfo")
        .RunInStages([&](OperationFrame::Stages& stages) {
            const int64_t loginTime = vaultry::platform::CurrentTimeSeconds();
            CppSQLite3DB& db = stages.Connection();
            if (!stages.Transaction([&](CppSQLite3DB& inTransaction) {
                    return BeExistAccount(inTransaction, account);
                })) {
                AddAccountTmValue(db, account, loginTime, check, handValue);
                return 1;
            }
            UpdateAccountTmValue(db, account, loginTime);
            // Check 0 with hand 0 (either sign) is "no setting": the stored one stays.
            if (check != 0 || handValue != 0.0f) {
                UpdateAccountCheckHand(db, account, check, handValue);
            }
            return 1;
        });
}

// The presence test and the read of the row are one statement: a missing account leaves both
// out-parameters as they were.
int CVaultry::LoadDeaultHandInfo(std::u16string account, int& check, float& handValue) {
    return AccountFrame(*this, Access::Read, "LoadDeaultHandInfo").RunRead([&](CppSQLite3DB& db) {
        return vaultry::QueryByText(db, kSelectAccount, account, [&](const CppSQLite3Query& query) {
            if (query.Eof()) {
                return 0;
            }
            check = query.ReadInt(kCheckColumn, 0);
            handValue = vaultry::data::DecodeHandValue(query.ReadDouble(kHandColumn, 0.0));
            return 1;
        });
    });
}
