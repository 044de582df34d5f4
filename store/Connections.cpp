// The five connections, opened on first use, and their tables.
#include "store/Connections.h"

#include <iterator>

namespace vaultry {

CppSQLite3DB& Connections::Connection(CVaultry& store, ConnectionId connection) {
    switch (connection) {
        case ConnectionId::DefaultParamConfig:
            return store.m_dbDefaultParam;
        case ConnectionId::UserParamConfig:
            return store.m_dbUserParam;
        case ConnectionId::Email:
            return store.m_dbEmail;
        case ConnectionId::News:
            return store.m_dbNews;
        case ConnectionId::Account:
            break;
    }
    return store.m_dbAccount;
}

std::u16string Connections::Path(const CVaultry& store, ConnectionId connection) {
    const ConnectionEntry& entry = Entry(connection);
    return (entry.directory == Directory::Application ? store.m_strAppPath : store.m_strUserPath) +
           entry.fileName;
}

OperationFrame Connections::Frame(CVaultry& store, ConnectionId connection, TableId table,
                                  Access access, const char* member) {
    const TableSchema& schema = SchemaOf(connection, table);
    return OperationFrame(CVaultry::m_lock, Connection(store, connection), Path(store, connection),
                          schema, schema.OnFailure(access),
                          SqlScratch{store.m_szSql, std::size(store.m_szSql)}, connection, member);
}

CompoundOperation Connections::Compound() {
    return CompoundOperation(CVaultry::m_lock);
}

CompoundOperation Connections::Compound(const CVaultry& store, ConnectionId connection,
                                        const char* member) {
    return CompoundOperation(CVaultry::m_lock, RefusalSite{&store, connection, member});
}

CCSWrapper& Connections::Lock() {
    return CVaultry::m_lock;
}

void Connections::CloseAll(CVaultry& store) {
    for (const ConnectionEntry& entry : kConnectionTable) {
        OperationFrame::Close(Connection(store, entry.id));
    }
}

void Connections::Close(CVaultry& store, ConnectionId connection) {
    OperationFrame::Close(Connection(store, connection));
}

CppSQLite3DB& Connections::OpenOnDemand(CVaultry& store, ConnectionId connection) {
    CppSQLite3DB& db = Connection(store, connection);
    OperationFrame::OpenOnDemand(db, Path(store, connection));
    return db;
}

void Connections::EnsureTable(CppSQLite3DB& db, ConnectionId connection, TableId table) {
    OperationFrame::EnsureTable(db, SchemaOf(connection, table));
}

}  // namespace vaultry

using vaultry::ConnectionId;
using vaultry::Connections;
using vaultry::TableId;

// The OpenTable and PrepareTable members are private and called by no member (the frame opens
// and prepares through the table above): kept because the class exports them.
CppSQLite3DB& CVaultry::OpenTableDefaultParamConfigInfo() {
    return Connections::OpenOnDemand(*this, ConnectionId::DefaultParamConfig);
}

CppSQLite3DB& CVaultry::OpenTableUserParamConfigInfo() {
    return Connections::OpenOnDemand(*this, ConnectionId::UserParamConfig);
}

CppSQLite3DB& CVaultry::OpenTableEmail() {
    return Connections::OpenOnDemand(*this, ConnectionId::Email);
}

CppSQLite3DB& CVaultry::OpenTableNews() {
    return Connections::OpenOnDemand(*this, ConnectionId::News);
}

CppSQLite3DB& CVaultry::OpenTableAccount() {
    return Connections::OpenOnDemand(*this, ConnectionId::Account);
}

int CVaultry::PrepareTableDeaultConfigBlob(CppSQLite3DB& db) {
    Connections::EnsureTable(db, ConnectionId::DefaultParamConfig, TableId::ConfigBlob);
    return 1;
}

int CVaultry::PrepareTableUserConfigBlob(CppSQLite3DB& db) {
    Connections::EnsureTable(db, ConnectionId::UserParamConfig, TableId::ConfigBlob);
    return 1;
}

int CVaultry::PrepareTableUserLayoutBlob(CppSQLite3DB& db) {
    Connections::EnsureTable(db, ConnectionId::UserParamConfig, TableId::LayoutBlob);
    return 1;
}

int CVaultry::PrepareTableDefaultLayoutBlob(CppSQLite3DB& db) {
    return PrepareTableUserLayoutBlob(db);
}

int CVaultry::PrepareTableNews(CppSQLite3DB& db) {
    Connections::EnsureTable(db, ConnectionId::News, TableId::News);
    return 1;
}

int CVaultry::PrepareTableAccount(CppSQLite3DB& db) {
    Connections::EnsureTable(db, ConnectionId::Account, TableId::Account);
    return 1;
}

int CVaultry::PrepareTableDeal(CppSQLite3DB& db) {
    Connections::EnsureTable(db, ConnectionId::UserParamConfig, TableId::Deal);
    return 1;
}

int CVaultry::PrepareTableEmail(CppSQLite3DB& db) {
    Connections::EnsureTable(db, ConnectionId::Email, TableId::Email);
    return 1;
}
