// The store's connections: one set of five beside the store's handles, reached by ConnectionId.
#include "store/Connections.h"

#include <cstdlib>
#include <deque>
#include <iterator>
#include <memory>

#include "platform/Platform.h"
#include "store/CCSWrapper.h"
#include "store/Connection.h"
#include "store/FrameView.h"
#include "store/OperationFrame.h"
#include "vaultry/CppSQLite3.h"
#include "vaultry/Vaultry.h"

namespace vaultry {

namespace {

// In table order, so a ConnectionId is the place of its connection. Made by the one store and
// destroyed with it.
std::unique_ptr<std::deque<Connection>> g_connections;

}  // namespace

// The lock is a static member of CVaultry, so no store object is needed to reach it, and it is the
// same object MakeAll hands to every connection.
CCSWrapper& Connections::Lock() {
    return CVaultry::m_lock;
}

// The one place besides the store's class that names its handles, as only its friend may.
CppSQLite3DB& Connections::HandleOf(CVaultry& store, ConnectionId connection) {
    // Each case names one enumerator and there is no default, so a compiler that checks enum
    // switches can point out a connection added without a handle here.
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
            return store.m_dbAccount;
    }
    // Reached only by a value outside the cases above; a reference return has no null to signal
    // that with.
    std::abort();
}

// Builds the whole set in a local and publishes it last, so an exception while a connection is
// being constructed leaves g_connections as it was.
void Connections::MakeAll(CVaultry& store) {
    auto connections = std::make_unique<std::deque<Connection>>();
    for (const ConnectionEntry& entry : kConnectionTable) {
        // Appending in table order is what lets Of index by ConnectionId. A deque constructs each
        // element in place and never moves it when growing at the end, so a Connection need be
        // neither copyable nor movable.
        connections->emplace_back(
            entry.id, CVaultry::m_lock, HandleOf(store, entry.id),
            entry.directory == Directory::Application ? store.m_strAppPath : store.m_strUserPath,
            entry.fileName);
    }
    g_connections = std::move(connections);
}

// Destroys the connections, so references obtained from Of or Owning dangle afterwards. A second
// call does nothing, as the pointer is already null.
void Connections::DropAll() {
    g_connections.reset();
}

// The store is not consulted, since one set serves it. Neither the pointer nor the index is
// checked.
Connection& Connections::Of(CVaultry& /*store*/, ConnectionId connection) {
    return (*g_connections)[static_cast<std::size_t>(connection)];
}

// Compares the addresses of the handles, not their state, so a copy of a handle would match
// nothing.
Connection& Connections::Owning(CppSQLite3DB& db) {
    for (Connection& connection : *g_connections) {
        if (&connection.Handle() == &db) {
            return connection;
        }
    }
    // Only the store's members reach here, each with one of the store's handles.
    std::abort();
}

// The schema is chosen by the connection's own id together with the table. std::size counts the
// buffer's char16_t units, not its bytes. The buffer belongs to the store, so text formatted
// through one view is overwritten by the next use through another view or frame.
FrameView Connections::ViewOf(CVaultry& store, Connection& connection, TableId table) {
    return FrameView(connection, SchemaOf(connection.Id(), table),
                     SqlScratch{store.m_szSql, std::size(store.m_szSql)});
}

// Directory and file name are joined with no separator between them, so the stored directory must
// already end in one. Only the table and the store's strings are read here, not the set of
// connections.
std::u16string Connections::Path(const CVaultry& store, ConnectionId connection) {
    const ConnectionEntry& entry = Entry(connection);
    return (entry.directory == Directory::Application ? store.m_strAppPath : store.m_strUserPath) +
           entry.fileName;
}

// The result ends in a separator, ready for a file name to be appended as Path does. None is added
// after appPath: for user "ann" the result is appPath, kUserDataDirectory, a separator, "ann" and
// a separator.
std::u16string Connections::UserDirectory(const std::u16string& appPath,
                                          const std::u16string& userName) {
    return appPath + kUserDataDirectory + platform::kPathSeparator + userName +
           platform::kPathSeparator;
}

OperationFrame Connections::Frame(CVaultry& store, ConnectionId connection, TableId table,
                                  Access access, const char* member) {
    const TableSchema& schema = SchemaOf(connection, table);
    return OperationFrame(Of(store, connection), schema, schema.OnFailure(access),
                          SqlScratch{store.m_szSql, std::size(store.m_szSql)}, member, access);
}

// The reason travels as an int and is cast back unchecked, so it must hold a VaultryReason value.
int Connections::Refuse(CVaultry& store, ConnectionId connection, const char* member, int reason) {
    return OperationFrame::Refuse(Of(store, connection), member,
                                  static_cast<VaultryReason>(reason));
}

void Connections::CloseAll(CVaultry& store) {
    for (const ConnectionEntry& entry : kConnectionTable) {
        Of(store, entry.id).Close();
    }
}

void Connections::Close(CVaultry& store, ConnectionId connection) {
    Of(store, connection).Close();
}

// The open comes first, so a failure leaves by exception before any handle is returned.
CppSQLite3DB& Connections::OpenOnDemand(CVaultry& store, ConnectionId connection) {
    Connection& open = Of(store, connection);
    open.Open();
    return open.Handle();
}

// The connection only selects the schema; the table is ensured on whichever db is passed, and the
// two are not compared.
void Connections::EnsureTable(CppSQLite3DB& db, ConnectionId connection, TableId table) {
    Connection::EnsureTableIn(db, SchemaOf(connection, table));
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

// The 1 is the only value returned; a failure to ensure the table leaves as an exception instead.
// The other PrepareTable members work the same way.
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

// Uses the layout schema listed under UserParamConfig, applied to the db given here.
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

// Deals have no connection of their own: their table sits in the UserParamConfig file, beside the
// config and layout blobs.
int CVaultry::PrepareTableDeal(CppSQLite3DB& db) {
    Connections::EnsureTable(db, ConnectionId::UserParamConfig, TableId::Deal);
    return 1;
}

int CVaultry::PrepareTableEmail(CppSQLite3DB& db) {
    Connections::EnsureTable(db, ConnectionId::Email, TableId::Email);
    return 1;
}
