// The five connections of the store, in one table: each names its file and directory, the
// tables it holds with their CREATE texts, and what a failed read and a failed write of each
// table do to the connection. A member names its connection, its table and whether it reads or
// writes; everything else about its file comes from here, for the store, its inspection tool and
// the tests alike. A file more is one row here, the store's field for its handle, and the line
// that names that field (store/Connections.cpp: only the store's friend may).
//
// The CREATE texts are the stored schema that existing installations hold in sqlite_master, and
// other readers of the files compare them, so they stay exactly as they are, odd spacing
// included.
#ifndef VAULTRY_STORE_CONNECTIONTABLE_H
#define VAULTRY_STORE_CONNECTIONTABLE_H

#include <cstddef>
#include <iterator>

namespace vaultry {

// In the order the store declares and closes its connections.
enum class ConnectionId { DefaultParamConfig, UserParamConfig, Email, News, Account };
enum class TableId { ConfigBlob, LayoutBlob, Deal, Email, News, Account };
enum class Access { Read, Write };
enum class Directory { Application, User };

// The directory under the application directory that holds one directory per user.
inline constexpr const char16_t* kUserDataDirectory = u"UserData";

// What a failed operation does to its connection.
enum class FailurePath {
    // A transaction the failure left open is rolled back and the connection stays open (it is
    // closed only when the rollback cannot end the transaction), so one failure never makes
    // the following operations on that connection fail.
    RollBackKeepOpen,
    // The connection is closed, discarding its transaction; the next operation reopens it.
    CloseConnection,
};

struct TableSchema {
    TableId id;
    const char16_t* name;
    const char16_t* createSql;
    FailurePath onFailedRead;
    FailurePath onFailedWrite;
    // Counts the rows holding an insert's own key (the column or columns that the CREATE text
    // makes the primary key or unique), with the insert's own bindings bound again: every
    // insert binds its columns in the table's order, so the key's columns are the first
    // parameters, and the last parameter is selected only so that each binding has its place.
    // Null where no key is known: every constraint failure is then the write's own.
    const char16_t* ownKeyLookup;

    constexpr FailurePath OnFailure(Access access) const {
        return access == Access::Read ? onFailedRead : onFailedWrite;
    }
};

struct ConnectionEntry {
    static constexpr std::size_t kMaxTables = 3;

    ConnectionId id;
    const char16_t* fileName;
    Directory directory;
    // Unused places have a null name.
    TableSchema tables[kMaxTables];
};

namespace schema {

constexpr FailurePath kKeep = FailurePath::RollBackKeepOpen;
constexpr FailurePath kClose = FailurePath::CloseConnection;

constexpr const char16_t* kLayoutBlobCreate =
    u"create table LayoutConfigBlob (id number(4) , name , nindex ,ndefault, configBlob "
    u"blob,PRIMARY KEY(id,name));";
constexpr const char16_t* kConfigBlobKey =
    u"select count(*), ?2 from ParamConfigBlob where id = ?1;";
constexpr const char16_t* kLayoutBlobKey =
    u"select count(*), ?5 from LayoutConfigBlob where id = ?1 and name = ?2;";

}  // namespace schema

inline constexpr ConnectionEntry kConnectionTable[] = {
    {ConnectionId::DefaultParamConfig,
     u"DefaultParamConfig.db",
     Directory::Application,
     {// DefaultParamConfig.db's form: no blank before the comma after number(4).
      {TableId::ConfigBlob, u"ParamConfigBlob",
       u"create table ParamConfigBlob (id number(4), configBlob blob,PRIMARY KEY(id));",
       schema::kKeep, schema::kClose, schema::kConfigBlobKey},
      {TableId::LayoutBlob, u"LayoutConfigBlob", schema::kLayoutBlobCreate, schema::kKeep,
       schema::kClose, schema::kLayoutBlobKey}}},
    {ConnectionId::UserParamConfig,
     u"ParamConfig.db",
     Directory::User,
     {{TableId::ConfigBlob, u"ParamConfigBlob",
       u"create table ParamConfigBlob (id number(4) , configBlob blob,PRIMARY KEY(id));",
       schema::kKeep, schema::kClose, schema::kConfigBlobKey},
      {TableId::LayoutBlob, u"LayoutConfigBlob", schema::kLayoutBlobCreate, schema::kKeep,
       schema::kClose, schema::kLayoutBlobKey},
      {TableId::Deal, u"DealTable",
       u"create table DealTable (deal_id number(8) , order_id number(8) , relate number(8)  , "
       u"time number(8)  , symbol , type , entry, volume ,price ,commission, "
       u"swap,profit,uid,comment,ext , PRIMARY KEY(deal_id));",
       schema::kKeep, schema::kKeep, u"select count(*), ?15 from DealTable where deal_id = ?1;"}}},
    {ConnectionId::Email,
     u"Email.db",
     Directory::User,
     {{TableId::Email, u"EmailTable",
       u"create table EmailTable (Id number(4), ETime number(8), ReadFlag int(4), DeleteFlag "
       u"int(4), Subject varchar(255), Sender varchar(255), Body blob, PRIMARY KEY(Id));",
       schema::kKeep, schema::kKeep, u"select count(*), ?7 from EmailTable where Id = ?1;"}}},
    {ConnectionId::News,
     u"News.db",
     Directory::Application,
     {{TableId::News, u"NewsTable", u"create table NewsTable (Id, Content, PRIMARY KEY(Id));",
       schema::kKeep, schema::kClose, u"select count(*), ?2 from NewsTable where Id = ?1;"}}},
    {ConnectionId::Account,
     u"Account.db",
     Directory::Application,
     {{TableId::Account, u"allaccount",
       u"create table allaccount (account unique,logintm,bcheck,handval);", schema::kClose,
       // Its insert binds the account alone and writes the numbers into its text.
       schema::kClose, u"select count(*) from allaccount where account = ?1;"}}},
};

constexpr const ConnectionEntry& Entry(ConnectionId connection) {
    return kConnectionTable[static_cast<std::size_t>(connection)];
}

constexpr bool IndexedById() {
    for (std::size_t place = 0; place < std::size(kConnectionTable); ++place) {
        if (static_cast<std::size_t>(kConnectionTable[place].id) != place) {
            return false;
        }
    }
    return true;
}
static_assert(IndexedById(), "the table is indexed by ConnectionId");

// The connection of a file named in the table; a name the table lacks does not compile where
// it is a constant.
constexpr ConnectionId ConnectionOfFile(const char16_t* fileName) {
    for (const ConnectionEntry& entry : kConnectionTable) {
        const char16_t* a = entry.fileName;
        const char16_t* b = fileName;
        while (*a != u'\0' && *a == *b) {
            ++a;
            ++b;
        }
        if (*a == *b) {
            return entry.id;
        }
    }
    throw "no such file in the connection table";
}

// What a connection answers for a table it does not hold (a slip that every member's own test
// would meet): no name, which the frame refuses as a failure.
inline constexpr TableSchema kNoSuchTable{
    TableId::ConfigBlob,           nullptr, nullptr, FailurePath::RollBackKeepOpen,
    FailurePath::RollBackKeepOpen, nullptr};

constexpr const TableSchema& SchemaOf(ConnectionId connection, TableId table) {
    for (const TableSchema& schema : Entry(connection).tables) {
        if (schema.name != nullptr && schema.id == table) {
            return schema;
        }
    }
    return kNoSuchTable;
}

}  // namespace vaultry

#endif  // VAULTRY_STORE_CONNECTIONTABLE_H
