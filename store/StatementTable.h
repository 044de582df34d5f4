// Every SQL text the store runs, one row each, beside the tables of store/ConnectionTable.h: a
// member names its statement by its slot, and a connection keeps the statement it compiled for
// a slot in that slot's place (store/Connection.h), so no text is measured, hashed or compared
// when a member runs. A statement more is one slot and one row here.
//
// A row's kind says what the frame does with it: the own-key rule applies to an insert, a write
// that changed no row is looked up again for an update or a delete (store/OwnKeyLookup.h), a
// pragma runs once and is never kept. Each insert names its own-key lookup and each update and
// delete the lookup of the rows it is meant for; the lookups are rows too.
//
// The texts are what earlier versions ran, byte for byte (their odd spacing included): other
// readers of the files and of their journals see the statements the same way.
#ifndef VAULTRY_STORE_STATEMENTTABLE_H
#define VAULTRY_STORE_STATEMENTTABLE_H

#include <cstddef>
#include <iterator>
#include <optional>

namespace vaultry {

enum class TableId { ConfigBlob, LayoutBlob, Deal, Email, News, Account };

// In the order of the rows below.
enum class Slot : unsigned char {
    // The frame's own.
    Begin,
    BeginImmediate,
    Commit,
    RollBack,
    Savepoint,
    RollBackToSavepoint,
    ReleaseSavepoint,
    TriggerLookup,
    ComputedColumnLookup,
    RowsChanged,
    SynchronousExtra,
    JournalMode,
    JournalTruncate,
    JournalDelete,
    // ParamConfigBlob.
    ConfigBlobSelect,
    ConfigBlobInsert,
    ConfigBlobUpdate,
    ConfigBlobOwnKey,
    ConfigBlobUpdateMatch,
    // LayoutConfigBlob.
    LayoutSelect,
    LayoutList,
    LayoutInsert,
    LayoutUpdate,
    LayoutPlacement,
    LayoutRename,
    LayoutDelete,
    LayoutOwnKey,
    LayoutUpdateMatch,
    LayoutPlacementMatch,
    LayoutRenameMatch,
    LayoutDeleteMatch,
    // DealTable.
    DealInsert,
    DealCount,
    DealById,
    DealByIdDecimal,
    DealMaxId,
    DealsAfter,
    DealsAfterDecimal,
    DealDelete,
    DealDeleteDecimal,
    DealOwnKey,
    DealDeleteMatch,
    DealDeleteDecimalMatch,
    // EmailTable.
    MailInsert,
    MailReadFlag,
    MailDeleteFlag,
    MailPurge,
    MailLoad,
    MailOwnKey,
    MailFlagMatch,
    MailPurgeMatch,
    // NewsTable.
    NewsContent,
    NewsArticle,
    NewsInsert,
    NewsUpdate,
    NewsUpdateReadingRow,
    NewsOwnKey,
    NewsUpdateMatch,
    NewsUpdateReadingRowMatch,
    // allaccount.
    AccountSelect,
    AccountInsert,
    AccountLoginTime,
    AccountSetting,
    AccountSave,
    AccountSaveLoginTime,
    AccountOwnKey,
    AccountLoginTimeMatch,
    AccountSettingMatch,
    AccountSaveMatch,
    AccountSaveLoginTimeMatch,
};

enum class StatementKind {
    // A read, kept.
    Select,
    // Writes, kept. An insert's refusal may be the intended skip of an entry stored before; an
    // update or a delete that changed no row may have met a row another writer's trigger kept.
    Insert,
    Update,
    Delete,
    // The count of the rows an insert's key or a write's WHERE clause meets, bound with the
    // write's own bindings (store/OwnKeyLookup.h). Compiled by the lookup for its own use.
    Lookup,
    // A transaction's or a savepoint's begin and end, kept; the failure path's rollback runs
    // once the statements are forgotten, compiled for its one use.
    Transaction,
    // A setting of the connection, run once where it is needed and never kept: it changes the
    // connection, not the file's rows.
    Pragma,
    // A text with numbers formatted into it through the frame's scratch (OperationFrame::Sql),
    // compiled for one use. No member needs one while every number is bound.
    Pattern,
};

struct StatementRow {
    Slot slot;
    StatementKind kind;
    // The table it reads or writes; none for the frame's own rows.
    std::optional<TableId> table;
    const char16_t* sql;
    // An insert's own-key lookup, an update's or a delete's lookup of the rows it is meant for.
    std::optional<Slot> lookup{};
};

namespace statements {

using K = StatementKind;
using T = TableId;
constexpr std::optional<TableId> kFrame{};

inline constexpr StatementRow kRows[] = {
    // The frame's: where a write is undone alone, whether a table has triggers (the engine
    // matches names without regard to letter case, and keeps tbl_name as CREATE TRIGGER spelt
    // it), and the journal's settings (store/Connection.cpp says why).
    {Slot::Begin, K::Transaction, kFrame, u"begin transaction;"},
    {Slot::BeginImmediate, K::Transaction, kFrame, u"begin immediate transaction;"},
    {Slot::Commit, K::Transaction, kFrame, u"commit transaction;"},
    {Slot::RollBack, K::Transaction, kFrame, u"rollback transaction;"},
    {Slot::Savepoint, K::Transaction, kFrame, u"savepoint vaultry_write;"},
    {Slot::RollBackToSavepoint, K::Transaction, kFrame, u"rollback to vaultry_write;"},
    {Slot::ReleaseSavepoint, K::Transaction, kFrame, u"release vaultry_write;"},
    {Slot::TriggerLookup, K::Select, kFrame,
     u"select count(*) from sqlite_master where type = 'trigger' and tbl_name = ? collate "
     u"nocase;"},
    // Whether another writer gave the table a column computed as it is read (hidden = 2), which
    // only a statement that reads the row computes.
    {Slot::ComputedColumnLookup, K::Select, kFrame,
     u"select count(*) from pragma_table_xinfo(?) where hidden = 2;"},
    {Slot::RowsChanged, K::Select, kFrame, u"select changes();"},
    {Slot::SynchronousExtra, K::Pragma, kFrame, u"PRAGMA synchronous=EXTRA;"},
    {Slot::JournalMode, K::Pragma, kFrame, u"PRAGMA journal_mode;"},
    {Slot::JournalTruncate, K::Pragma, kFrame, u"PRAGMA journal_mode=TRUNCATE;"},
    {Slot::JournalDelete, K::Pragma, kFrame, u"PRAGMA journal_mode=DELETE;"},

    // ParamConfigBlob: the type is bound as the integer its decimal in the text was.
    {Slot::ConfigBlobSelect, K::Select, T::ConfigBlob,
     u"select configblob from ParamConfigBlob where id = ?;"},
    {Slot::ConfigBlobInsert, K::Insert, T::ConfigBlob, u"insert into ParamConfigBlob values(?,?);",
     Slot::ConfigBlobOwnKey},
    {Slot::ConfigBlobUpdate, K::Update, T::ConfigBlob,
     u"Update ParamConfigBlob set configBlob=(?) where id = (?);", Slot::ConfigBlobUpdateMatch},
    {Slot::ConfigBlobOwnKey, K::Lookup, T::ConfigBlob,
     u"select count(*), ?2 from ParamConfigBlob where id = ?1;"},
    {Slot::ConfigBlobUpdateMatch, K::Lookup, T::ConfigBlob,
     u"select count(*), ?1 from ParamConfigBlob where id = (?);"},

    // LayoutConfigBlob: names are always bound. The placement is the partial update's and the
    // save-alls' statement alike.
    {Slot::LayoutSelect, K::Select, T::LayoutBlob,
     u"select configBlob from LayoutConfigBlob where id = (?) and name = (?);"},
    {Slot::LayoutList, K::Select, T::LayoutBlob,
     u"select name , nIndex , nDefault from LayoutConfigBlob where id = ? order by nIndex ASC;"},
    {Slot::LayoutInsert, K::Insert, T::LayoutBlob,
     u"insert into LayoutConfigBlob values(?,?,?,?,?);", Slot::LayoutOwnKey},
    {Slot::LayoutUpdate, K::Update, T::LayoutBlob,
     u"Update LayoutConfigBlob set nindex = (?) ,ndefault=(?) ,configBlob=(?)   "
     u"where id = (?) and name = (?);",
     Slot::LayoutUpdateMatch},
    {Slot::LayoutPlacement, K::Update, T::LayoutBlob,
     u"Update LayoutConfigBlob set nindex = (?) ,nDefault=(?)    where id = (?) and name = (?);",
     Slot::LayoutPlacementMatch},
    {Slot::LayoutRename, K::Update, T::LayoutBlob,
     u"Update LayoutConfigBlob set name = (?)  where id = (?) and name = (?);",
     Slot::LayoutRenameMatch},
    {Slot::LayoutDelete, K::Delete, T::LayoutBlob,
     u"delete from LayoutConfigBlob where id = (?) and name = (?);", Slot::LayoutDeleteMatch},
    {Slot::LayoutOwnKey, K::Lookup, T::LayoutBlob,
     u"select count(*), ?5 from LayoutConfigBlob where id = ?1 and name = ?2;"},
    {Slot::LayoutUpdateMatch, K::Lookup, T::LayoutBlob,
     u"select count(*), ?1, ?2, ?3 from LayoutConfigBlob where id = (?) and name = (?);"},
    {Slot::LayoutPlacementMatch, K::Lookup, T::LayoutBlob,
     u"select count(*), ?1, ?2 from LayoutConfigBlob where id = (?) and name = (?);"},
    {Slot::LayoutRenameMatch, K::Lookup, T::LayoutBlob,
     u"select count(*), ?1 from LayoutConfigBlob where id = (?) and name = (?);"},
    {Slot::LayoutDeleteMatch, K::Lookup, T::LayoutBlob,
     u"select count(*) from LayoutConfigBlob where id = (?) and name = (?);"},

    // DealTable. Thresholds and identifiers come in two forms (data/Deals.cpp): bound as 64-bit
    // integers below 2^63, else each as its decimal through cast(? as numeric).
    {Slot::DealInsert, K::Insert, T::Deal,
     u"insert into DealTable values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);", Slot::DealOwnKey},
    {Slot::DealCount, K::Select, T::Deal, u"select count(*) from DealTable;"},
    {Slot::DealById, K::Select, T::Deal, u"select * from DealTable where deal_id = ?;"},
    {Slot::DealByIdDecimal, K::Select, T::Deal,
     u"select * from DealTable where deal_id = cast(? as numeric);"},
    {Slot::DealMaxId, K::Select, T::Deal, u"select max(deal_id)  from DealTable ;"},
    {Slot::DealsAfter, K::Select, T::Deal,
     u"select * from DealTable where time > ? order by deal_id ASC ;"},
    {Slot::DealsAfterDecimal, K::Select, T::Deal,
     u"select * from DealTable where time > cast(? as numeric) order by deal_id ASC ;"},
    {Slot::DealDelete, K::Delete, T::Deal,
     u"delete from DealTable where time <= ? and deal_id != ?", Slot::DealDeleteMatch},
    {Slot::DealDeleteDecimal, K::Delete, T::Deal,
     u"delete from DealTable where time <= cast(? as numeric) and deal_id != cast(? as numeric)",
     Slot::DealDeleteDecimalMatch},
    {Slot::DealOwnKey, K::Lookup, T::Deal,
     u"select count(*), ?15 from DealTable where deal_id = ?1;"},
    {Slot::DealDeleteMatch, K::Lookup, T::Deal,
     u"select count(*) from DealTable where time <= ? and deal_id != ?"},
    {Slot::DealDeleteDecimalMatch, K::Lookup, T::Deal,
     u"select count(*) from DealTable where time <= cast(? as numeric) and deal_id != cast(? as "
     u"numeric)"},

    // EmailTable: flags, identifiers and the cutoff are bound as the integers their decimals in
    // the text were.
    {Slot::MailInsert, K::Insert, T::Email, u"insert into EmailTable values(?,?,?,?,?,?,?);",
     Slot::MailOwnKey},
    {Slot::MailReadFlag, K::Update, T::Email, u"Update EmailTable set ReadFlag = ? where Id = ?;",
     Slot::MailFlagMatch},
    {Slot::MailDeleteFlag, K::Update, T::Email,
     u"Update EmailTable set DeleteFlag = ? where Id = ?;", Slot::MailFlagMatch},
    {Slot::MailPurge, K::Delete, T::Email, u"delete from EmailTable where ETime < ?",
     Slot::MailPurgeMatch},
    {Slot::MailLoad, K::Select, T::Email,
     u"select Id,ETime,ReadFlag,DeleteFlag,Subject,Sender,Body from EmailTable "
     u"where ETime >= ? and  DeleteFlag != 1 order by ETime desc;"},
    {Slot::MailOwnKey, K::Lookup, T::Email, u"select count(*), ?7 from EmailTable where Id = ?1;"},
    {Slot::MailFlagMatch, K::Lookup, T::Email,
     u"select count(*), ?1 from EmailTable where Id = ?;"},
    {Slot::MailPurgeMatch, K::Lookup, T::Email, u"select count(*) from EmailTable where ETime < ?"},

    // NewsTable: the identifier and the content are always bound.
    {Slot::NewsContent, K::Select, T::News, u"select Content from NewsTable where Id = ?;"},
    {Slot::NewsArticle, K::Select, T::News, u"select * from NewsTable where Id = ?;"},
    {Slot::NewsInsert, K::Insert, T::News, u"insert into NewsTable values(?,?);", Slot::NewsOwnKey},
    {Slot::NewsUpdate, K::Update, T::News, u"Update NewsTable set Content = (?) where Id = (?);",
     Slot::NewsUpdateMatch},
    // The update of a save that reads the stored content whole before it writes: coalesce()
    // loads the value, where length() and typeof() would not.
    {Slot::NewsUpdateReadingRow, K::Update, T::News,
     u"Update NewsTable set Content = ?1 where Id = ?2 and coalesce(Content, 0) not null;",
     Slot::NewsUpdateReadingRowMatch},
    {Slot::NewsOwnKey, K::Lookup, T::News, u"select count(*), ?2 from NewsTable where Id = ?1;"},
    {Slot::NewsUpdateMatch, K::Lookup, T::News,
     u"select count(*), ?1 from NewsTable where Id = (?);"},
    {Slot::NewsUpdateReadingRowMatch, K::Lookup, T::News,
     u"select count(*), ?1 from NewsTable where Id = ?2 and coalesce(Content, 0) not null;"},

    // allaccount: the hand value is bound as its "%f" text through cast(? as real)
    // (data/Accounts.cpp says why).
    {Slot::AccountSelect, K::Select, T::Account, u"select * from allaccount where account = ?;"},
    {Slot::AccountInsert, K::Insert, T::Account,
     u"insert into allaccount values(?,?,?,cast(? as real));", Slot::AccountOwnKey},
    {Slot::AccountLoginTime, K::Update, T::Account,
     u"update allaccount set logintm = ? where account = ?;", Slot::AccountLoginTimeMatch},
    {Slot::AccountSetting, K::Update, T::Account,
     u"update allaccount set bcheck = ?, handval = cast(? as real) where account = ?;",
     Slot::AccountSettingMatch},
    // A save of a stored account in one statement, the login time with the setting or alone:
    // each reads the stored row whole before it writes (the sum loads every value the update
    // replaces; the update reads the others itself).
    {Slot::AccountSave, K::Update, T::Account,
     u"update allaccount set logintm = ?, bcheck = ?, handval = cast(? as real) where account = ? "
     u"and coalesce(logintm + bcheck + handval, 0) not null;",
     Slot::AccountSaveMatch},
    {Slot::AccountSaveLoginTime, K::Update, T::Account,
     u"update allaccount set logintm = ? where account = ? and coalesce(logintm + bcheck + "
     u"handval, 0) not null;",
     Slot::AccountSaveLoginTimeMatch},
    {Slot::AccountOwnKey, K::Lookup, T::Account,
     u"select count(*), ?4 from allaccount where account = ?1;"},
    {Slot::AccountLoginTimeMatch, K::Lookup, T::Account,
     u"select count(*), ?1 from allaccount where account = ?;"},
    {Slot::AccountSettingMatch, K::Lookup, T::Account,
     u"select count(*), ?1, ?2 from allaccount where account = ?;"},
    {Slot::AccountSaveMatch, K::Lookup, T::Account,
     u"select count(*), ?1, ?2, ?3 from allaccount where account = ? and coalesce(logintm + "
     u"bcheck + handval, 0) not null;"},
    {Slot::AccountSaveLoginTimeMatch, K::Lookup, T::Account,
     u"select count(*), ?1 from allaccount where account = ? and coalesce(logintm + bcheck + "
     u"handval, 0) not null;"},
};

}  // namespace statements

inline constexpr const auto& kStatementTable = statements::kRows;
inline constexpr std::size_t kSlotCount = std::size(kStatementTable);

constexpr const StatementRow& RowOf(Slot slot) {
    return kStatementTable[static_cast<std::size_t>(slot)];
}

constexpr const char16_t* SqlOf(Slot slot) {
    return RowOf(slot).sql;
}

namespace statements {

constexpr bool IndexedBySlot() {
    for (std::size_t place = 0; place < kSlotCount; ++place) {
        if (static_cast<std::size_t>(kStatementTable[place].slot) != place) {
            return false;
        }
    }
    return true;
}

// An insert, an update and a delete each name a lookup of their own table, and nothing else
// names one.
constexpr bool LookupsInPlace() {
    for (const StatementRow& row : kStatementTable) {
        const bool write = row.kind == K::Insert || row.kind == K::Update || row.kind == K::Delete;
        if (write != row.lookup.has_value()) {
            return false;
        }
        if (write && (RowOf(*row.lookup).kind != K::Lookup ||
                      RowOf(*row.lookup).table != row.table || !row.table.has_value())) {
            return false;
        }
    }
    return true;
}

}  // namespace statements

static_assert(statements::IndexedBySlot(), "the rows are in the order of their slots");
static_assert(statements::LookupsInPlace(), "every write names a lookup of its own table");

}  // namespace vaultry

#endif  // VAULTRY_STORE_STATEMENTTABLE_H
