// The five connections, opened on first use, and their tables.
#include "store/OperationFrame.h"

CppSQLite3DB& CVaultry::OpenTableDefaultParamConfigInfo() {
    return OperationFrame::OpenOnDemand(m_dbDefaultParam, m_strAppPath + u"DefaultParamConfig.db");
}

CppSQLite3DB& CVaultry::OpenTableUserParamConfigInfo() {
    return OperationFrame::OpenOnDemand(m_dbUserParam, m_strUserPath + u"ParamConfig.db");
}

CppSQLite3DB& CVaultry::OpenTableEmail() {
    return OperationFrame::OpenOnDemand(m_dbEmail, m_strUserPath + u"Email.db");
}

CppSQLite3DB& CVaultry::OpenTableNews() {
    return OperationFrame::OpenOnDemand(m_dbNews, m_strAppPath + u"News.db");
}

CppSQLite3DB& CVaultry::OpenTableAccount() {
    return OperationFrame::OpenOnDemand(m_dbAccount, m_strAppPath + u"Account.db");
}

int CVaultry::PrepareTableDeaultConfigBlob(CppSQLite3DB& db) {
    OperationFrame::EnsureTable(db, vaultry::kDefaultConfigBlobTable);
    return 1;
}

int CVaultry::PrepareTableUserConfigBlob(CppSQLite3DB& db) {
    OperationFrame::EnsureTable(db, vaultry::kUserConfigBlobTable);
    return 1;
}

int CVaultry::PrepareTableUserLayoutBlob(CppSQLite3DB& db) {
    OperationFrame::EnsureTable(db, vaultry::kLayoutBlobTable);
    return 1;
}

int CVaultry::PrepareTableDefaultLayoutBlob(CppSQLite3DB& db) {
    return PrepareTableUserLayoutBlob(db);
}

int CVaultry::PrepareTableNews(CppSQLite3DB& db) {
    OperationFrame::EnsureTable(db, vaultry::kNewsTable);
    return 1;
}

int CVaultry::PrepareTableAccount(CppSQLite3DB& db) {
    OperationFrame::EnsureTable(db, vaultry::kAccountTable);
    return 1;
}

int CVaultry::PrepareTableDeal(CppSQLite3DB& db) {
    OperationFrame::EnsureTable(db, vaultry::kDealTable);
    return 1;
}

int CVaultry::PrepareTableEmail(CppSQLite3DB& db) {
    OperationFrame::EnsureTable(db, vaultry::kEmailTable);
    return 1;
}
