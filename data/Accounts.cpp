// Account records: per account name, the time of its latest save (login time) and its default
// hand setting, in Account.db of the application directory, shared by every user.
//
// The numbers are written into the SQL text, not bound: existing files hold logintm and bcheck
// as integers and handval as a REAL, which is what those literals give under the columns' lack
// of affinity. The text is formatted in the C locale, so a decimal-comma host still writes REALs.
#include <cmath>

#include "data/StoredForms.h"
#include "platform/Platform.h"
#include "store/BoundStatements.h"
#include "store/OperationFrame.h"

namespace {

const char16_t kSelectAccount[] = u"select * from allaccount where account = ?;";

// The columns of "select *", in the table's order.
constexpr int kCheckColumn = 2;
constexpr int kHandColumn = 3;

}  // namespace

bool CVaultry::BeExistAccount(CppSQLite3DB& db, std::u16string account) {
    OperationFrame::Begin(db);
    const bool exists = vaultry::QueryByText(
        db, kSelectAccount, account, [](const CppSQLite3Query& query) { return !query.Eof(); });
    OperationFrame::Commit(db);
    return exists;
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

bool CVaultry::UpdateAccountTmValue(CppSQLite3DB& db, std::u16string account, int64_t loginTime) {
    vaultry::ExecuteWithTexts(
        db,
        vaultry::FormatSql(m_szSql, u"update allaccount set logintm = %I64d where account = ?;",
                           {loginTime}),
        {&account});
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

// The writes run outside any transaction, each committed by the engine as it runs: a failing
// setting update leaves the new login time stored and reports 0.
int CVaultry::SaveUserHandInfo(std::u16string account, int check, float handValue) {
    // "%f" has no form for these the engine reads as a number: the setting update would fail
    // after the login time was already committed. Refused before anything is written.
    if (!std::isfinite(handValue)) {
        return 0;
    }
    OperationFrame frame(*this, &CVaultry::OpenTableAccount, vaultry::kAccountTable,
                         FailurePath::Closing, Transaction::Work);
    return frame.Run([&](CppSQLite3DB& db) {
        const int64_t loginTime = vaultry::platform::CurrentTimeSeconds();
        if (!BeExistAccount(db, account)) {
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

int CVaultry::LoadDeaultHandInfo(std::u16string account, int& check, float& handValue) {
    OperationFrame frame(*this, &CVaultry::OpenTableAccount, vaultry::kAccountTable,
                         FailurePath::Closing, Transaction::Work);
    return frame.Run([&](CppSQLite3DB& db) {
        if (!BeExistAccount(db, account)) {
            return 0;
        }
        OperationFrame::Begin(db);
        const int result =
            vaultry::QueryByText(db, kSelectAccount, account, [&](const CppSQLite3Query& query) {
                // The row can only be missing when another process removed it since the test.
                check = query.Eof() ? 0 : query.ReadInt(kCheckColumn, 0);
                handValue =
                    query.Eof()
                        ? 0.0f
                        : vaultry::data::DecodeHandValue(query.ReadDouble(kHandColumn, 0.0));
                return query.Eof() ? 0 : 1;
            });
        OperationFrame::Commit(db);
        return result;
    });
}
