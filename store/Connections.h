// The store's side of the connection table: which of the store's connections and directories
// an entry of store/ConnectionTable.h means, and the frames the members build on them. Used by
// the store's own members only; the host never sees it.
//
// Thread rules: Frame and Compound may be called without the lock (the frame takes it); Path,
// CloseAll and the open and ensure-table steps REQUIRE the store lock.
#ifndef VAULTRY_STORE_CONNECTIONS_H
#define VAULTRY_STORE_CONNECTIONS_H

#include <string>

#include "store/ConnectionTable.h"
#include "store/OperationFrame.h"
#include "vaultry/Vaultry.h"

namespace vaultry {

class Connections {
public:
    // A frame on the connection's table, taking the table's failure path for the access, whose
    // failures are reported for member (the host's member, a static text).
    static OperationFrame Frame(CVaultry& store, ConnectionId connection, TableId table,
                                Access access, const char* member);
    // Several framed operations under one hold of the store lock; the second form reports its
    // refusals for member on the connection.
    static CompoundOperation Compound();
    static CompoundOperation Compound(const CVaultry& store, ConnectionId connection,
                                      const char* member);
    // Reports a member's refusal before any frame (a null list, a value it cannot store) on the
    // connection's file, and returns 0.
    static int Refuse(const CVaultry& store, ConnectionId connection, const char* member,
                      VaultryReason reason) {
        return OperationFrame::Refuse(RefusalSite{&store, connection, member}, reason);
    }
    // The store lock itself, for what is guarded by it outside a frame (the failure observer).
    static CCSWrapper& Lock();

    // The connection's file under the store's current directories.
    static std::u16string Path(const CVaultry& store, ConnectionId connection);
    // Closes every connection in table order; a refused close throws and leaves the later
    // connections as they were.
    static void CloseAll(CVaultry& store);
    // Closes one connection the same way; a refused close throws.
    static void Close(CVaultry& store, ConnectionId connection);

    // The frame's open and ensure-table steps on their own, for the store's members of those
    // names (OpenTable..., PrepareTable...). Throw CppSQLite3Exception on failure.
    static CppSQLite3DB& OpenOnDemand(CVaultry& store, ConnectionId connection);
    static void EnsureTable(CppSQLite3DB& db, ConnectionId connection, TableId table);

private:
    static CppSQLite3DB& Connection(CVaultry& store, ConnectionId connection);
};

}  // namespace vaultry

#endif  // VAULTRY_STORE_CONNECTIONS_H
