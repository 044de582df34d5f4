// The store's connections: one set of five beside the store's handles, reached by ConnectionId.
#include "store/Connections.h"

#include <cstdlib>
#include <deque>
#include <iterator>
#include <memory>

#include "platform/Platform.h"

namespace vaultry {

namespace {

// In table order, so a ConnectionId is the place of its connection. Made by the one store and
// destroyed with it.
std::unique_ptr<std::deque<Connection>> g_connections;

}  // namespace

CCSWrapper& Connections::Lock() {
    return CVaultry::m_lock;
}

void Connections::MakeAll(CVaultry& store) {
    auto connections = std::make_unique<std::deque<Connection>>();
    for (const ConnectionEntry& entry : kConnectionTable) {
        connections->emplace_back(
            CVaultry::m_lock, store.*entry.handle,
            entry.directory == Directory::Application ? store.m_strAppPath : store.m_strUserPath,
            entry.fileName);
    }
    g_connections = std::move(connections);
}

void Connections::DropAll() {
    g_connections.reset();
}

Connection& Connections::Of(CVaultry& /*store*/, ConnectionId connection) {
    return (*g_connections)[static_cast<std::size_t>(connection)];
}

Connection& Connections::Owning(CppSQLite3DB& db) {
    for (Connection& connection : *g_connections) {
        if (&connection.Handle() == &db) {
            return connection;
        }
    }
    // Only the store's members reach here, each with one of the store's handles.
    std::abort();
}

std::u16string Connections::Path(const CVaultry& store, ConnectionId connection) {
    const ConnectionEntry& entry = Entry(connection);
    return (entry.directory == Directory::Application ? store.m_strAppPath : store.m_strUserPath) +
           entry.fileName;
}

std::u16string Connections::UserDirectory(const std::u16string& appPath,
                                          const std::u16string& userName) {
    return appPath + kUserDataDirectory + platform::kPathSeparator + userName +
           platform::kPathSeparator;
}

OperationFrame Connections::Frame(CVaultry& store, ConnectionId connection, TableId table,
                                  Access access, const char* member) {
    const TableSchema& schema = SchemaOf(connection, table);
    return OperationFrame(CVaultry::m_lock, Of(store, connection), schema, schema.OnFailure(access),
                          SqlScratch{store.m_szSql, std::size(store.m_szSql)}, connection, member);
}

int Connections::Refuse(const CVaultry& store, ConnectionId connection, const char* member,
                        int reason) {
    return OperationFrame::Refuse(RefusalSite{&store, connection, member},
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

CppSQLite3DB& Connections::OpenOnDemand(CVaultry& store, ConnectionId connection) {
    Connection& open = Of(store, connection);
    open.Open();
    return open.Handle();
}

void Connections::EnsureTable(CppSQLite3DB& db, ConnectionId connection, TableId table) {
    Connection::EnsureTableIn(db, SchemaOf(connection, table));
}

}  // namespace vaultry
