// The store side of the connection table (store/ConnectionTable.h): the store's friend, which
// names the store's lock, handles, directories and SQL buffer, so that its members reach their
// connections and frames through it and never name a field themselves.
//
// Thread rules: everything REQUIRES the store lock, except Frame (the frame takes it), Refuse
// (it takes it for the path), Lock, UserDirectory and the table's own OpenTable/PrepareTable
// members' steps (their callers hold it).
#ifndef VAULTRY_STORE_CONNECTIONS_H
#define VAULTRY_STORE_CONNECTIONS_H

#include <string>

#include "store/ConnectionTable.h"

class CCSWrapper;
class CppSQLite3DB;
class CVaultry;

namespace vaultry {

class Connection;
class FrameView;
class OperationFrame;

class Connections {
public:
    // The store lock.
    static CCSWrapper& Lock();
    // A frame on the connection's table, taking the table's failure path for the access, whose
    // failures are reported for member (its report name, store/MemberNames.h).
    static OperationFrame Frame(CVaultry& store, ConnectionId connection, TableId table,
                                Access access, const char* member);
    // Reports a member's refusal before any frame (a null list, a value it cannot store, a
    // negative length) on the connection's file, and returns 0.
    static int Refuse(CVaultry& store, ConnectionId connection, const char* member, int reason);
    // The store's connection; REQUIRES a store made (MakeAll) and not yet destroyed (DropAll).
    static Connection& Of(CVaultry& store, ConnectionId connection);
    // The store's connection whose handle db is, for the members whose exported signatures hand
    // them a handle and nothing else (the account members); everywhere else the connection is
    // known. REQUIRES: db is one of the store's handles.
    static Connection& Owning(CppSQLite3DB& db);
    // What a work on the connection's table sees of its frame (store/FrameView.h), for a member
    // that is handed its connection by another inside a frame.
    static FrameView ViewOf(CVaultry& store, Connection& connection, TableId table);
    // The connection's file under the store's current directories.
    static std::u16string Path(const CVaultry& store, ConnectionId connection);
    // The user directory of a user under an application directory.
    static std::u16string UserDirectory(const std::u16string& appPath,
                                        const std::u16string& userName);
    // Closes every connection in table order; a refused close throws and leaves the later
    // connections as they were.
    static void CloseAll(CVaultry& store);
    // Closes one connection the same way; a refused close throws.
    static void Close(CVaultry& store, ConnectionId connection);

    // The store's connections beside its handles, made with the store and destroyed with it:
    // there is one store, so one set serves it. DropAll REQUIRES every connection closed or
    // abandoned.
    static void MakeAll(CVaultry& store);
    static void DropAll();

    // The frame's open and ensure-table steps on their own, for the store's members of those
    // names (OpenTable..., PrepareTable...). Throw CppSQLite3Exception on failure.
    static CppSQLite3DB& OpenOnDemand(CVaultry& store, ConnectionId connection);
    static void EnsureTable(CppSQLite3DB& db, ConnectionId connection, TableId table);

private:
    // The store's field that holds the connection's handle.
    static CppSQLite3DB& HandleOf(CVaultry& store, ConnectionId connection);
};

}  // namespace vaultry

#endif  // VAULTRY_STORE_CONNECTIONS_H
