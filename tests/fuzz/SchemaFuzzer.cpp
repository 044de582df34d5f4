// Another writer's schema against the rule that a member's result says what the file holds
// afterwards. The input generates what another client sharing the five files may do to them, on
// a plain connection of its own (the engine's C API, never the store): a store table it created
// first with other constraints or conflict clauses, and between the member calls triggers
// (before or after an insert, update or delete, with RAISE(ABORT), RAISE(FAIL), RAISE(IGNORE),
// RAISE(ROLLBACK) or only a write into a table of its own, a WHEN on the row's key, the table
// named in any letter case), unique and partial indexes over other columns, an added column with
// a default, and dropped triggers. Between them it makes the member catalogue's canonical calls
// (MemberCatalogue.h) from its baseline, and checks each against every table of the five files
// read before and after the call:
//   - a 1: the store model (StoreModel.h), which follows every call, says what the store's
//     tables hold, read back through the store's loads;
//   - a 0: every table, the other writer's included, is as before, but for what a member keeps
//     on purpose (SaveUserHandInfo's login time when its setting update fails; the purge
//     LoadEmails ran before its load failed);
//   - a list: a list that stops at its first refused entry keeps the entries before it, a list
//     that goes on undoes the refused entry alone, both with the writes of its triggers; its 1
//     means no entry was refused, and the intended skip holds only for a key stored before;
//   - where the schema decides (a trigger whose WHEN matches the call's row, on a table the
//     call surely writes, refuses the row or drops it with RAISE(IGNORE)), the write is not
//     stored, so the save's result is 0 and a list's entry is refused.
// An update or delete the engine drops without a word (RAISE(IGNORE), ON CONFLICT IGNORE) is to
// the store one that matched no row: a flag, a placement, a rename, a delete or the purge keeps
// its result for that, 1, and the model takes the file as it is. A member reaching another file
// must leave that file as it was, whatever its result.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <vaultry/Vaultry.h>

#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/catalogue/CatalogueBaseline.h"
#include "tests/support/catalogue/MemberCatalogue.h"
#include "tests/support/catalogue/MemberCatalogueData.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/model/StoreModel.h"
#include "tests/support/model/StoreSnapshot.h"

namespace {

using vaultry::ConnectionId;
using namespace vaultry::test;
using namespace vaultry::test::catalogue;

constexpr std::size_t kMaxSteps = 16;
constexpr int kLayoutType = kCatalogueLayoutType;
// LoadEmails' purge drops the mails before 90 days ahead of the reference.
constexpr int64_t kPurgeCutoff = int64_t{kCatalogueMailReference} - 7776000;

// ---- The store's tables as the other writer sees them -------------------------------------

enum class Event { Insert, Update, Delete };

struct Column {
    const char* name;
    const char* type;
};

// One store table in one file: its columns as the store creates them, its key, the column a
// WHEN and the other writer's log name a row by, and what the other writer's constraints and
// indexes may refer to.
struct TableInfo {
    VaultryFile file;
    const char* name;
    std::vector<Column> columns;
    // The PRIMARY KEY clause's columns; none for allaccount, whose key is its unique column.
    const char* primaryKey;
    const char* keyColumn;
    // The key column in a log row (the deal identifiers are doubles to the engine).
    const char* logKey;
    // Keys of the baseline and of the canonical calls, as SQL literals.
    std::vector<const char*> keys;
    // Columns that are not the key, for constraints and indexes.
    std::vector<const char*> others;
    // Conditions the baseline meets and some canonical write does not.
    std::vector<const char*> checks;
    // Conditions of partial indexes.
    std::vector<const char*> partial;
};

const std::vector<TableInfo>& Tables() {
    static const std::vector<Column> kConfig{{"id", "number(4)"}, {"configBlob", "blob"}};
    static const std::vector<Column> kLayout{{"id", "number(4)"},
                                             {"name", ""},
                                             {"nindex", ""},
                                             {"ndefault", ""},
                                             {"configBlob", "blob"}};
    static const std::vector<const char*> kConfigChecks{
        "id <> 2", "id <> 1 or length(configBlob) = 8", "length(configBlob) <> 8 or id = 1"};
    static const std::vector<const char*> kLayoutChecks{
        "ndefault = 0", "name <> 'probe'", "nindex < 3 or name = 'deleted'",
        "nindex <> 2 or name <> 'kept'", "name <> 'moved'"};
    static const std::vector<const char*> kLayoutKeys{"'kept'", "'probe'", "'renamed'", "'deleted'",
                                                      "'moved'"};
    static const std::vector<const char*> kLayoutPartial{"nindex > 1", "ndefault = 1",
                                                         "name <> 'kept'"};
    static const std::vector<TableInfo> kTables{
        {VAULTRY_FILE_DEFAULT_PARAM_CONFIG,
         "ParamConfigBlob",
         kConfig,
         "id",
         "id",
         "id",
         {"1", "2", "3"},
         {"configBlob"},
         kConfigChecks,
         {"id > 1"}},
        {VAULTRY_FILE_USER_PARAM_CONFIG,
         "ParamConfigBlob",
         kConfig,
         "id",
         "id",
         "id",
         {"1", "2", "3"},
         {"configBlob"},
         kConfigChecks,
         {"id > 1"}},
        {VAULTRY_FILE_DEFAULT_PARAM_CONFIG,
         "LayoutConfigBlob",
         kLayout,
         "id,name",
         "name",
         "name",
         kLayoutKeys,
         {"nindex", "ndefault", "configBlob"},
         kLayoutChecks,
         kLayoutPartial},
        {VAULTRY_FILE_USER_PARAM_CONFIG,
         "LayoutConfigBlob",
         kLayout,
         "id,name",
         "name",
         "name",
         kLayoutKeys,
         {"nindex", "ndefault", "configBlob"},
         kLayoutChecks,
         kLayoutPartial},
        {VAULTRY_FILE_USER_PARAM_CONFIG,
         "DealTable",
         {{"deal_id", "number(8)"},
          {"order_id", "number(8)"},
          {"relate", "number(8)"},
          {"time", "number(8)"},
          {"symbol", ""},
          {"type", ""},
          {"entry", ""},
          {"volume", ""},
          {"price", ""},
          {"commission", ""},
          {"swap", ""},
          {"profit", ""},
          {"uid", ""},
          {"comment", ""},
          {"ext", ""}},
         "deal_id",
         "deal_id",
         "cast(%s.deal_id as integer)",
         {"7", "8"},
         {"order_id", "symbol", "comment", "time"},
         {"deal_id <> 8", "time < 600", "comment <> 'added'"},
         {"time > 0", "deal_id > 7"}},
        {VAULTRY_FILE_EMAIL,
         "EmailTable",
         {{"Id", "number(4)"},
          {"ETime", "number(8)"},
          {"ReadFlag", "int(4)"},
          {"DeleteFlag", "int(4)"},
          {"Subject", "varchar(255)"},
          {"Sender", "varchar(255)"},
          {"Body", "blob"}},
         "Id",
         "Id",
         "Id",
         {"11", "12", "13"},
         {"Subject", "ETime", "Body"},
         {"Id <> 13", "ReadFlag = 1 or Id <> 11", "DeleteFlag = 0"},
         {"ReadFlag = 0", "Id > 11"}},
        {VAULTRY_FILE_NEWS,
         "NewsTable",
         {{"Id", ""}, {"Content", ""}},
         "Id",
         "Id",
         "Id",
         {"'plant'", "'probe'"},
         {"Content"},
         {"Id <> 'probe'"},
         {"Id <> 'plant'"}},
        {VAULTRY_FILE_ACCOUNT,
         "allaccount",
         {{"account", ""}, {"logintm", ""}, {"bcheck", ""}, {"handval", ""}},
         nullptr,
         "account",
         "account",
         {"'plant'", "'probe'"},
         {"bcheck", "handval"},
         {"account <> 'probe'", "handval < 2", "bcheck = 2"},
         {"bcheck > 0"}},
    };
    return kTables;
}

ConnectionId ConnectionOf(VaultryFile file) {
    switch (file) {
        case VAULTRY_FILE_DEFAULT_PARAM_CONFIG:
            return ConnectionId::DefaultParamConfig;
        case VAULTRY_FILE_USER_PARAM_CONFIG:
            return ConnectionId::UserParamConfig;
        case VAULTRY_FILE_EMAIL:
            return ConnectionId::Email;
        case VAULTRY_FILE_NEWS:
            return ConnectionId::News;
        case VAULTRY_FILE_ACCOUNT:
        case VAULTRY_FILE_NONE:
            break;
    }
    return ConnectionId::Account;
}

// The file's name (StoreFiles.cpp, which says it, belongs to the gtest support).
const char* NameOf(VaultryFile file) {
    for (const StoreFileInfo& info : kStoreFiles) {
        if (info.file == file) {
            return info.name;
        }
    }
    return "?";
}

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// ---- The files as rows --------------------------------------------------------------------

// A value as SQL would spell it: NULL, a number, 'text' or x'blob'.
std::string Render(sqlite3_stmt* row, int column) {
    switch (sqlite3_column_type(row, column)) {
        case SQLITE_NULL:
            return "NULL";
        case SQLITE_INTEGER:
            return std::to_string(sqlite3_column_int64(row, column));
        case SQLITE_FLOAT: {
            char number[32];
            std::snprintf(number, sizeof number, "%.17g", sqlite3_column_double(row, column));
            return number;
        }
        case SQLITE_TEXT: {
            std::string text = "'";
            const auto* units = sqlite3_column_text(row, column);
            for (int i = 0; i < sqlite3_column_bytes(row, column); ++i) {
                const char unit = static_cast<char>(units[i]);
                text += unit == '\'' ? std::string("''") : std::string(1, unit);
            }
            return text + "'";
        }
        default: {
            static const char kHex[] = "0123456789abcdef";
            std::string blob = "x'";
            const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(row, column));
            for (int i = 0; i < sqlite3_column_bytes(row, column); ++i) {
                blob += kHex[bytes[i] >> 4];
                blob += kHex[bytes[i] & 15];
            }
            return blob + "'";
        }
    }
}

using Row = std::vector<std::string>;

struct Table {
    std::vector<std::string> columns;
    // Sorted, so two reads of the same contents compare equal.
    std::vector<Row> rows;

    int ColumnIndex(const char* name) const {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (SameName(columns[i], name)) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // The first row whose column holds the literal.
    const Row* Find(const char* column, const std::string& literal) const {
        const int index = ColumnIndex(column);
        for (const Row& row : rows) {
            if (index >= 0 && row[static_cast<std::size_t>(index)] == literal) {
                return &row;
            }
        }
        return nullptr;
    }
    bool operator==(const Table& other) const {
        return columns == other.columns && rows == other.rows;
    }
    bool operator!=(const Table& other) const { return !(*this == other); }
};

// Every table of one file, by name (the engine's own tables aside).
using FileRows = std::map<std::string, Table>;
// The five files.
using FilesRows = std::map<VaultryFile, FileRows>;

std::string Describe(const Table& table) {
    std::string text;
    for (const Row& row : table.rows) {
        text += "\n      (";
        for (std::size_t i = 0; i < row.size(); ++i) {
            text += (i == 0 ? "" : ", ") + row[i];
        }
        text += ")";
    }
    return text;
}

// What differs between two reads of one file, described; empty when nothing does.
std::string Difference(const FileRows& before, const FileRows& after) {
    std::string text;
    std::set<std::string> names;
    for (const auto& item : before) {
        names.insert(item.first);
    }
    for (const auto& item : after) {
        names.insert(item.first);
    }
    for (const std::string& name : names) {
        const auto was = before.find(name);
        const auto is = after.find(name);
        if (was == before.end() || is == after.end() || was->second != is->second) {
            text +=
                "\n  table " + name + "\n    before:" +
                (was == before.end() ? std::string(" none") : Describe(was->second)) +
                "\n    after:" + (is == after.end() ? std::string(" none") : Describe(is->second));
        }
    }
    return text;
}

// ---- The other writer ----------------------------------------------------------------------

struct Trigger {
    std::string name;
    VaultryFile file;
    std::string table;  // as the CREATE TRIGGER spelt it, quotes aside
    bool before;
    Event event;
    // The WHEN: the row's key (new or old) equals the literal; no WHEN when empty.
    bool whenNew;
    std::string whenKey;
    enum Raise { None, Abort, Fail, Ignore, Rollback } raise;
};

// Its own connection to each of the five files, and what it did to them.
class OtherWriter {
public:
    OtherWriter() {
        for (const StoreFileInfo& info : kStoreFiles) {
            sqlite3* db = nullptr;
            const std::string path = vaultry::fuzz::StorePath(ConnectionOf(info.file));
            FUZZ_CHECK(
                sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                nullptr) == SQLITE_OK,
                "the other writer cannot open " + path);
            m_db[info.file] = db;
        }
    }
    ~OtherWriter() {
        for (const auto& item : m_db) {
            sqlite3_close_v2(item.second);
        }
    }
    OtherWriter(const OtherWriter&) = delete;
    OtherWriter& operator=(const OtherWriter&) = delete;

    // Runs the SQL; a statement the engine refuses (an index over duplicates) is the other
    // writer's failure, not the store's, and is left out of the record.
    bool Exec(VaultryFile file, const std::string& sql) {
        const bool done =
            sqlite3_exec(m_db[file], sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        if (done) {
            m_log += "\n  " + std::string(NameOf(file)) + ": " + sql;
        }
        return done;
    }

    void AddTrigger(const Trigger& trigger) { m_triggers.push_back(trigger); }
    // A store table made first with an ON CONFLICT IGNORE clause: the engine drops a write
    // that conflicts there without a word.
    void AddDropping(VaultryFile file, const std::string& table) {
        m_dropping.emplace(file, table);
    }
    bool Drops(VaultryFile file, const std::string& table) const {
        return m_dropping.count({file, table}) != 0;
    }
    std::vector<Trigger>& Triggers() { return m_triggers; }
    const std::vector<Trigger>& Triggers() const { return m_triggers; }
    const std::string& Log() const { return m_log; }

    FilesRows Read() {
        FilesRows files;
        for (const auto& item : m_db) {
            files[item.first] = ReadFile(item.first, item.second);
        }
        return files;
    }

private:
    static FileRows ReadFile(VaultryFile file, sqlite3* db) {
        FileRows tables;
        std::vector<std::string> names;
        Each(file, db,
             "select name from sqlite_master where type = 'table' and name not like 'sqlite%'",
             [&](sqlite3_stmt* row) {
                 names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(row, 0)));
             });
        for (const std::string& name : names) {
            Table& table = tables[name];
            Each(
                file, db, "select * from \"" + name + "\"",
                [&](sqlite3_stmt* row) {
                    Row& values = table.rows.emplace_back();
                    for (int i = 0; i < sqlite3_column_count(row); ++i) {
                        values.push_back(Render(row, i));
                    }
                },
                [&](sqlite3_stmt* statement) {
                    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                        table.columns.emplace_back(sqlite3_column_name(statement, i));
                    }
                });
            std::sort(table.rows.begin(), table.rows.end());
        }
        return tables;
    }

    template <class Visit>
    static void Each(VaultryFile file, sqlite3* db, const std::string& sql, Visit&& visit) {
        Each(file, db, sql, visit, [](sqlite3_stmt*) {});
    }

    template <class Visit, class Prepared>
    static void Each(VaultryFile file, sqlite3* db, const std::string& sql, Visit&& visit,
                     Prepared&& prepared) {
        sqlite3_stmt* statement = nullptr;
        FUZZ_CHECK(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK,
                   std::string("the other writer cannot read ") + NameOf(file) + ": " +
                       sqlite3_errmsg(db));
        prepared(statement);
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            visit(statement);
        }
        sqlite3_finalize(statement);
        // A store that kept a lock or a transaction after its call shows here.
        FUZZ_CHECK(step == SQLITE_DONE, std::string("the other writer cannot read ") +
                                            NameOf(file) +
                                            " after the call: " + sqlite3_errmsg(db));
    }

    std::map<VaultryFile, sqlite3*> m_db;
    std::vector<Trigger> m_triggers;
    std::set<std::pair<VaultryFile, std::string>> m_dropping;
    std::string m_log;
};

// ---- What the input generates ---------------------------------------------------------------

class Schema {
public:
    Schema(FuzzedDataProvider& in, OtherWriter& other) : m_in(in), m_other(other) {}

    uint8_t Pick() { return m_in.ConsumeIntegral<uint8_t>(); }
    bool More() const { return m_in.remaining_bytes() > 0; }
    template <class Item>
    const Item& OneOf(const std::vector<Item>& items) {
        return items[Pick() % items.size()];
    }

    // A store table the other writer creates before the store first opens the file, with a
    // conflict clause on its key and a constraint on another column or on the rows.
    void CreateFirst(const TableInfo& table) {
        static const std::vector<const char*> kKeyConflicts{"",
                                                            " on conflict ignore",
                                                            " on conflict replace",
                                                            " on conflict fail",
                                                            " on conflict abort",
                                                            " on conflict rollback"};
        // Not REPLACE on another column: it would delete rows the host stored, which is the
        // other writer's doing and no result of the call.
        static const std::vector<const char*> kColumnClauses{"",
                                                             " not null",
                                                             " not null on conflict ignore",
                                                             " unique on conflict ignore",
                                                             " unique on conflict fail",
                                                             " unique"};
        const char* keyConflict = OneOf(kKeyConflicts);
        const char* other = OneOf(table.others);
        std::string columnClause = OneOf(kColumnClauses);
        if (Pick() % 3 == 0) {
            columnClause += std::string(" check(") + OneOf(table.checks) + ")";
        }
        std::string sql = std::string("create table ") + table.name + " (";
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            const Column& column = table.columns[i];
            sql += std::string(i == 0 ? "" : ", ") + column.name + " " + column.type;
            if (table.primaryKey == nullptr && column.name == std::string(table.keyColumn)) {
                sql += std::string(" unique") + keyConflict;
            }
            if (column.name == std::string(other)) {
                sql += columnClause;
            }
        }
        if (table.primaryKey != nullptr) {
            sql += std::string(", PRIMARY KEY(") + table.primaryKey + ")" + keyConflict;
        }
        if (Pick() % 3 == 0) {
            sql += std::string(", check(") + OneOf(table.checks) + ")";
        }
        if (m_other.Exec(table.file, sql + ");") &&
            (std::string(keyConflict).find("ignore") != std::string::npos ||
             columnClause.find("ignore") != std::string::npos)) {
            m_other.AddDropping(table.file, table.name);
        }
    }

    // One change of the other writer between two calls.
    void Change() {
        const TableInfo& table = OneOf(Tables());
        switch (Pick() % 8) {
            case 0:
            case 1:
            case 2:
            case 3:
                AddTrigger(table);
                break;
            case 4:
            case 5:
                AddIndex(table);
                break;
            case 6:
                AddColumn(table);
                break;
            default:
                DropTrigger();
                break;
        }
    }

private:
    // The table's name in any letter case, maybe quoted.
    std::string Spelt(const char* name) {
        std::string spelt;
        for (const char* c = name; *c != '\0'; ++c) {
            const auto unit = static_cast<unsigned char>(*c);
            spelt += static_cast<char>(Pick() % 2 == 0 ? std::toupper(unit) : std::tolower(unit));
        }
        switch (Pick() % 6) {
            case 0:
                return "\"" + spelt + "\"";
            case 1:
                return "[" + spelt + "]";
            case 2:
                return "`" + spelt + "`";
            default:
                return spelt;
        }
    }

    std::string KeyOf(const TableInfo& table, const char* row) {
        char expression[64];
        std::snprintf(expression, sizeof expression, "%s.%s", row, table.keyColumn);
        if (std::string(table.logKey).find("%s") != std::string::npos) {
            std::snprintf(expression, sizeof expression, table.logKey, row);
        }
        return expression;
    }

    void AddTrigger(const TableInfo& table) {
        Trigger trigger;
        trigger.name = "other_" + std::to_string(++m_names);
        trigger.file = table.file;
        const std::string spelt = Spelt(table.name);
        trigger.table = spelt;
        if (!std::isalpha(static_cast<unsigned char>(spelt.front()))) {
            trigger.table = spelt.substr(1, spelt.size() - 2);
        }
        trigger.before = Pick() % 2 == 0;
        trigger.event = static_cast<Event>(Pick() % 3);
        trigger.whenNew =
            trigger.event == Event::Insert || (trigger.event == Event::Update && Pick() % 2 == 0);
        const char* row = trigger.whenNew ? "new" : "old";
        if (Pick() % 4 != 0) {
            trigger.whenKey = OneOf(table.keys);
        }
        trigger.raise = static_cast<Trigger::Raise>(Pick() % 5);
        static const char* const kEvents[] = {"insert", "update", "delete"};
        std::string sql = "create trigger " + trigger.name +
                          (trigger.before ? " before " : " after ") +
                          kEvents[static_cast<int>(trigger.event)] + " on " + spelt;
        if (!trigger.whenKey.empty()) {
            sql += std::string(" when ") + row + "." + table.keyColumn + " = " + trigger.whenKey;
        }
        sql += " begin ";
        const int logs = Pick() % 3;
        for (int i = 0; i < std::max(logs, trigger.raise == Trigger::None ? 1 : 0); ++i) {
            sql +=
                "insert into other_log values('" + trigger.name + "', " + KeyOf(table, row) + "); ";
        }
        static const char* const kRaises[] = {
            "", "select raise(abort, 'refused'); ", "select raise(fail, 'refused'); ",
            "select raise(ignore); ", "select raise(rollback, 'refused'); "};
        sql += std::string(kRaises[trigger.raise]) + "end;";
        m_other.Exec(table.file, "create table if not exists other_log(trigger_name, row_key);");
        if (m_other.Exec(table.file, sql)) {
            m_other.AddTrigger(trigger);
        }
    }

    void AddIndex(const TableInfo& table) {
        std::string sql = std::string(Pick() % 4 == 0 ? "create index " : "create unique index ") +
                          "other_" + std::to_string(++m_names) + " on " + Spelt(table.name) + "(" +
                          OneOf(table.others) + ")";
        if (Pick() % 2 == 0) {
            sql += std::string(" where ") + OneOf(table.partial);
        }
        m_other.Exec(table.file, sql + ";");
    }

    void AddColumn(const TableInfo& table) {
        static const std::vector<const char*> kDefaults{
            "default 0", "default 'other'", "default NULL", "default x'00'", "not null default 1"};
        m_other.Exec(table.file, std::string("alter table ") + Spelt(table.name) +
                                     " add column other_" + std::to_string(++m_names) + " " +
                                     OneOf(kDefaults) + ";");
    }

    void DropTrigger() {
        std::vector<Trigger>& triggers = m_other.Triggers();
        if (triggers.empty()) {
            return;
        }
        const std::size_t which = Pick() % triggers.size();
        if (m_other.Exec(triggers[which].file, "drop trigger " + triggers[which].name + ";")) {
            triggers.erase(triggers.begin() + static_cast<std::ptrdiff_t>(which));
        }
    }

    FuzzedDataProvider& m_in;
    OtherWriter& m_other;
    int m_names = 0;
};

// ---- What the schema decides ----------------------------------------------------------------

// A row write a call surely makes, given the rows before it.
struct RowWrite {
    VaultryFile file;
    const char* table;
    Event event;
    std::string oldKey;
    std::string newKey;
};

enum class Fate { Open, NotStored };

bool Matches(const Trigger& trigger, const RowWrite& write) {
    return trigger.file == write.file && SameName(trigger.table, write.table) &&
           trigger.event == write.event &&
           (trigger.whenKey.empty() ||
            trigger.whenKey == (trigger.whenNew ? write.newKey : write.oldKey));
}

// Whether the other writer's schema may drop the row write without a word: a trigger with
// RAISE(IGNORE), or a conflict clause ON CONFLICT IGNORE. To the engine, and so to the store, an
// update or delete so dropped is one that matched no row, whose result the members keep (a flag,
// a placement, a rename, a delete or the purge of no row is 1).
bool MayIgnore(const std::vector<RowWrite>& writes, const OtherWriter& other) {
    for (const RowWrite& write : writes) {
        if (other.Drops(write.file, write.table)) {
            return true;
        }
        for (const Trigger& trigger : other.Triggers()) {
            if (trigger.raise == Trigger::Ignore && Matches(trigger, write)) {
                return true;
            }
        }
    }
    return false;
}

// Whether the other writer's triggers surely keep the row write from being stored: a trigger
// that matches it refuses it (or, where ignoring counts, drops it with RAISE(IGNORE)) and
// no trigger that might fire first lets it through. Where firing order could decide, open.
Fate FateOf(const RowWrite& write, const std::vector<Trigger>& triggers, bool ignoreCounts) {
    bool refusedBefore = false;
    bool ignoredBefore = false;
    bool refusedAfter = false;
    bool ignoredAfter = false;
    for (const Trigger& trigger : triggers) {
        if (trigger.raise == Trigger::None || !Matches(trigger, write)) {
            continue;
        }
        const bool ignore = trigger.raise == Trigger::Ignore;
        (trigger.before ? (ignore ? ignoredBefore : refusedBefore)
                        : (ignore ? ignoredAfter : refusedAfter)) = true;
    }
    if (refusedBefore || ignoredBefore) {
        return ignoredBefore && !ignoreCounts ? Fate::Open : Fate::NotStored;
    }
    return refusedAfter && !ignoredAfter ? Fate::NotStored : Fate::Open;
}

// ---- The calls and their checks --------------------------------------------------------------

std::string Literal(const char16_t* text) {
    return "'" + std::string(text, text + std::char_traits<char16_t>::length(text)) + "'";
}

class Session {
public:
    Session(CVaultry*& store, OtherWriter& other, Schema& schema)
        : m_store(store), m_other(other), m_schema(schema), m_model(CatalogueBaselineModel()) {
        for (std::size_t i = 0; i < kMemberCount; ++i) {
            if (kMembers[i].id != MemberId::GetInstance && kMembers[i].id != MemberId::DelUserDb) {
                m_members.push_back(&kMembers[i]);
            }
        }
    }

    // The baseline as the model holds it, before any call.
    void CheckBaseline() {
        m_where = "the baseline, after the other writer's" + m_other.Log();
        CheckModel();
    }

    void Call() {
        const Member& member = *m_members[m_schema.Pick() % m_members.size()];
        m_where = std::string(member.name) + ", after the other writer's" +
                  (m_other.Log().empty() ? std::string(" nothing") : m_other.Log());
        const FilesRows before = m_other.Read();
        MemberResult result;
        result.status = member.call(*m_store, result);
        if (member.id == MemberId::ReleaseInstance) {
            m_store = CVaultry::GetInstance();
        }
        const FilesRows after = m_other.Read();
        const int status = result.status;
        m_where += "\n  result " + std::to_string(status);
        const bool writesItsFile = member.reach == Reach::File && member.access == Access::Write;
        for (const auto& [file, rows] : before) {
            if (!writesItsFile || file != member.file) {
                Unchanged(rows, after.at(file), std::string("the call changed ") + NameOf(file));
            }
        }
        if (writesItsFile) {
            Judge(member, status, before.at(member.file), after.at(member.file));
        }
        CheckModel();
    }

private:
    bool Stored(const FileRows& rows, const char* table, const char* column,
                const std::string& literal, const char* column2 = nullptr,
                const std::string& literal2 = "") const {
        const auto found = rows.find(table);
        if (found == rows.end()) {
            return false;
        }
        const int index = found->second.ColumnIndex(column);
        const int index2 = column2 == nullptr ? -1 : found->second.ColumnIndex(column2);
        for (const Row& row : found->second.rows) {
            if (index >= 0 && row[static_cast<std::size_t>(index)] == literal &&
                (index2 < 0 || row[static_cast<std::size_t>(index2)] == literal2)) {
                return true;
            }
        }
        return false;
    }

    bool LayoutStored(const FileRows& rows, const std::u16string& name) const {
        return Stored(rows, "LayoutConfigBlob", "name", Literal(name.c_str()), "id",
                      std::to_string(kLayoutType));
    }

    void Unchanged(const FileRows& before, const FileRows& after, const std::string& what) const {
        const std::string difference = Difference(before, after);
        FUZZ_CHECK(difference.empty(), what + ": " + m_where + difference);
    }

    Fate FateOf(const std::vector<RowWrite>& writes, bool ignoreCounts) const {
        for (const RowWrite& write : writes) {
            if (::FateOf(write, m_other.Triggers(), ignoreCounts) == Fate::NotStored) {
                return Fate::NotStored;
            }
        }
        return Fate::Open;
    }

    // The file without the other writer's log, which a trigger that drops a row still writes.
    static FileRows StoreTables(FileRows rows) {
        rows.erase("other_log");
        return rows;
    }

    // Whether a 1 of an update or delete wrote its rows: not when a trigger dropped them all
    // with RAISE(IGNORE) (see MayIgnore) and the file shows no change.
    bool Wrote(int status, const std::vector<RowWrite>& writes, const FileRows& before,
               const FileRows& after) const {
        return status == 1 && !(MayIgnore(writes, m_other) &&
                                Difference(StoreTables(before), StoreTables(after)).empty());
    }

    // A save by key: an update of the stored row, else an insert.
    std::vector<RowWrite> Save(VaultryFile file, const char* table, const std::string& key,
                               bool stored) const {
        return {{file, table, stored ? Event::Update : Event::Insert, key, key}};
    }

    void Judge(const Member& member, int status, const FileRows& before, const FileRows& after) {
        const bool user = member.file == VAULTRY_FILE_USER_PARAM_CONFIG;
        const VaultryFile file = member.file;
        switch (member.id) {
            case MemberId::SaveDefaultConfigParamBlobInfo:
            case MemberId::SavUserConfigParamBlobInfo: {
                const BlobWrite& write = kBlobWrites[user ? 1 : 0];
                const std::string key = std::to_string(write.type);
                Single(status, before, after,
                       FateOf(Save(file, "ParamConfigBlob", key,
                                   Stored(before, "ParamConfigBlob", "id", key)),
                              true));
                if (status == 1) {
                    m_model.SaveBlob(user, write.type, write.bytes);
                }
                return;
            }
            case MemberId::SavUserLayoutBlobInfo:
            case MemberId::SavDefaultLayoutBlobInfo: {
                const LayoutRow& row = kLayoutWrites[user ? 1 : 0];
                Single(status, before, after,
                       FateOf(Save(file, "LayoutConfigBlob", Literal(row.name),
                                   LayoutStored(before, row.name)),
                              true));
                if (status == 1) {
                    m_model.SaveLayout(user, kLayoutType, row.name, row.index, row.mark, row.bytes);
                }
                return;
            }
            case MemberId::DelUserLayoutBlobInfo:
            case MemberId::DelDefaultLayoutBlobInfo: {
                std::vector<RowWrite> writes;
                if (LayoutStored(before, kDeletedLayout)) {
                    writes.push_back({file, "LayoutConfigBlob", Event::Delete,
                                      Literal(kDeletedLayout), Literal(kDeletedLayout)});
                }
                Single(status, before, after, FateOf(writes, false));
                if (Wrote(status, writes, before, after)) {
                    m_model.DeleteLayout(user, kLayoutType, kDeletedLayout);
                }
                return;
            }
            case MemberId::ReNameUserLayoutBlobInfo:
            case MemberId::ReNameDefaultLayoutBlobInfo: {
                std::vector<RowWrite> writes;
                if (LayoutStored(before, kRenamedFrom) && !LayoutStored(before, kRenamedTo)) {
                    writes.push_back({file, "LayoutConfigBlob", Event::Update,
                                      Literal(kRenamedFrom), Literal(kRenamedTo)});
                }
                Single(status, before, after, FateOf(writes, false));
                if (Wrote(status, writes, before, after)) {
                    m_model.RenameLayout(user, kLayoutType, kRenamedFrom, kRenamedTo);
                }
                return;
            }
            case MemberId::SaveUserAllLayoutBlobInfo:
            case MemberId::SaveDefaultAllLayoutBlobInfo:
                Placements(user, status, before, after);
                return;
            case MemberId::SaveNews:
                Single(status, before, after,
                       FateOf(Save(file, "NewsTable", Literal(kSavedNews.id),
                                   Stored(before, "NewsTable", "Id", Literal(kSavedNews.id))),
                              true));
                if (status == 1) {
                    m_model.SaveNews(kSavedNews.id, kSavedNews.content);
                }
                return;
            case MemberId::SaveUserHandInfo: {
                const std::string key = Literal(kSavedHand.account);
                // A stored account's login time is updated first, with its triggers.
                const bool stored = Stored(before, "allaccount", "account", key);
                const std::vector<RowWrite> writes = Save(file, "allaccount", key, stored);
                Single(status, before, after, FateOf(writes, true), "logintm", stored);
                if (status == 1) {
                    m_model.SaveHand(kSavedHand.account, kSavedHand.check, kSavedHand.hand);
                }
                return;
            }
            case MemberId::SaveDealInfo:
                Deals(status, before, after);
                return;
            case MemberId::SaveEmail: {
                const _E_MAIL mail = SavedMail();
                const std::string key = std::to_string(mail.Id);
                std::vector<RowWrite> writes;
                if (!Stored(before, "EmailTable", "Id", key)) {
                    writes.push_back({file, "EmailTable", Event::Insert, key, key});
                }
                Single(status, before, after, FateOf(writes, true));
                if (status == 1) {
                    m_model.SaveMail(mail);
                }
                return;
            }
            case MemberId::SetEmailReadFlag:
            case MemberId::SetEmailDeleteFalg: {
                const uint64_t id = PlantedMails()[0].Id;
                const std::string key = std::to_string(id);
                std::vector<RowWrite> writes;
                if (Stored(before, "EmailTable", "Id", key)) {
                    writes.push_back({file, "EmailTable", Event::Update, key, key});
                }
                Single(status, before, after, FateOf(writes, false));
                if (!Wrote(status, writes, before, after)) {
                    return;
                }
                if (member.id == MemberId::SetEmailReadFlag) {
                    m_model.SetMailReadFlag(id, 0);
                } else {
                    m_model.SetMailDeleteFlag(id, 1);
                }
                return;
            }
            case MemberId::LoadEmailsPurging:
                Purge(status, before, after);
                return;
            default:
                // Reads and the lifecycle members write no row.
                Unchanged(before, after, "a call that writes nothing changed its file");
                return;
        }
    }

    // A write of one transaction: NotStored is a 0; a 0 leaves every table of its file as it
    // was, the column kept on purpose aside.
    void Single(int status, const FileRows& before, const FileRows& after, Fate fate,
                const char* keptOnPurpose = nullptr, bool keptWithTriggers = false) const {
        FUZZ_CHECK(fate != Fate::NotStored || status == 0,
                   "the other writer's trigger keeps the row from the file, yet the result is 1: " +
                       m_where);
        if (status == 1) {
            return;
        }
        if (keptOnPurpose == nullptr) {
            Unchanged(before, after, "a 0 left writes of the call");
            return;
        }
        // SaveUserHandInfo keeps the login time when its setting update fails, with what the
        // other writer's triggers wrote for it; nothing else of the call may stay.
        FileRows was = before;
        FileRows is = after;
        for (FileRows* rows : {&was, &is}) {
            Table& table = (*rows)["allaccount"];
            const int column = table.ColumnIndex(keptOnPurpose);
            for (Row& row : table.rows) {
                if (column >= 0) {
                    row[static_cast<std::size_t>(column)] = "kept";
                }
            }
            std::sort(table.rows.begin(), table.rows.end());
            if (keptWithTriggers) {
                rows->erase("other_log");
            }
        }
        Unchanged(was, is, "a 0 left writes of the call beyond the login time");
    }

    // The purge commits before the load: a 0 may keep it, and the writes its triggers made.
    void Purge(int status, const FileRows& before, const FileRows& after) {
        std::vector<RowWrite> writes;
        FileRows purged = before;
        Table& mails = purged["EmailTable"];
        const int time = mails.ColumnIndex("ETime");
        const int id = mails.ColumnIndex("Id");
        std::vector<Row> kept;
        for (const Row& row : mails.rows) {
            if (time >= 0 && std::stoll(row[static_cast<std::size_t>(time)]) < kPurgeCutoff) {
                writes.push_back({VAULTRY_FILE_EMAIL, "EmailTable", Event::Delete,
                                  row[static_cast<std::size_t>(id)],
                                  row[static_cast<std::size_t>(id)]});
            } else {
                kept.push_back(row);
            }
        }
        mails.rows = kept;
        FUZZ_CHECK(FateOf(writes, false) != Fate::NotStored || status == 0,
                   "the other writer's trigger refuses the purge, yet the result is 1: " + m_where);
        const bool done = after.count("EmailTable") != 0 && after.at("EmailTable") == mails;
        if (status == 0 && !done) {
            Unchanged(before, after, "a 0 whose purge failed left writes of the call");
        }
        if (done || Wrote(status, writes, before, after)) {
            m_model.PurgeMails(kCatalogueMailReference);
        }
    }

    // The deal list goes on past a refused entry. Each entry is stored (new after the call),
    // skipped (its key was stored before) or refused (not there); a 0 has a refused entry, a 1
    // none; the table changes only by the stored entries, and the other writer's log holds new
    // rows only of stored or skipped entries.
    void Deals(int status, const FileRows& before, const FileRows& after) {
        const std::vector<st_Deal_Info_S> deals = SavedDeals();
        std::set<std::string> added;
        std::set<std::string> logged;
        std::vector<st_Deal_Info_S> stored;
        bool refused = false;
        for (const st_Deal_Info_S& deal : deals) {
            const std::string key = std::to_string(deal.deal_id);
            const bool was = Stored(before, "DealTable", "deal_id", key);
            const bool is = Stored(after, "DealTable", "deal_id", key);
            FUZZ_CHECK(!was || is, "the deal list removed deal " + key + ": " + m_where);
            const Fate fate =
                ::FateOf({VAULTRY_FILE_USER_PARAM_CONFIG, "DealTable", Event::Insert, key, key},
                         m_other.Triggers(), true);
            FUZZ_CHECK(was || fate != Fate::NotStored || !is,
                       "the deal list stored deal " + key +
                           ", which the other writer's trigger refuses: " + m_where);
            if (!was && !is) {
                refused = true;
            } else {
                logged.insert(key);
            }
            if (!was && is) {
                stored.push_back(deal);
                added.insert(key);
            }
        }
        FUZZ_CHECK(status == (refused ? 0 : 1),
                   std::string(refused ? "a deal is not stored and not skipped"
                                       : "every deal is stored or skipped") +
                       ", yet the result is " + std::to_string(status) + ": " + m_where);
        FileRows was = before;
        FileRows is = after;
        DropRows(is, "DealTable", "deal_id", added);
        DropRows(is, "other_log", "row_key", logged);
        DropRows(was, "other_log", "row_key", logged);
        Unchanged(was, is, "the deal list left writes beyond its stored entries");
        m_model.SaveDeals(stored);
    }

    static void DropRows(FileRows& rows, const char* table, const char* column,
                         const std::set<std::string>& values) {
        const auto found = rows.find(table);
        if (found == rows.end()) {
            return;
        }
        const int index = found->second.ColumnIndex(column);
        auto& list = found->second.rows;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const Row& row) {
                                      return index >= 0 &&
                                             values.count(row[static_cast<std::size_t>(index)]) !=
                                                 0;
                                  }),
                   list.end());
    }

    // The save-all stops at its first refused entry: the entries before it are stored with
    // what their triggers wrote, it and those after it are not.
    void Placements(bool user, int status, const FileRows& before, const FileRows& after) {
        const std::vector<_LayoutInfo> list = SaveAllList();
        const VaultryFile file =
            user ? VAULTRY_FILE_USER_PARAM_CONFIG : VAULTRY_FILE_DEFAULT_PARAM_CONFIG;
        std::size_t firstRefused = list.size();
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (LayoutStored(before, list[i].strName) &&
                ::FateOf({file, "LayoutConfigBlob", Event::Update, Literal(list[i].strName.c_str()),
                          Literal(list[i].strName.c_str())},
                         m_other.Triggers(), false) == Fate::NotStored) {
                firstRefused = std::min(firstRefused, i);
            }
        }
        FUZZ_CHECK(
            firstRefused == list.size() || status == 0,
            "the other writer's trigger refuses a placement, yet the result is 1: " + m_where);
        std::size_t count = list.size();
        if (status == 0) {
            // The most entries whose placements, and only theirs, the file shows.
            bool found = false;
            for (std::size_t stored = 0; stored <= std::min(firstRefused, list.size() - 1);
                 ++stored) {
                if (PlacedUpTo(list, stored, before, after)) {
                    count = stored;
                    found = true;
                }
            }
            FUZZ_CHECK(found, "the placements the save-all left are no stop at a refused entry: " +
                                  m_where + Difference(before, after));
        }
        std::vector<_LayoutInfo> stored;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string key = Literal(list[i].strName.c_str());
            const std::vector<RowWrite> writes{{file, "LayoutConfigBlob", Event::Update, key, key}};
            if (status == 0 || !MayIgnore(writes, m_other) ||
                !SameLayoutRow(before, after, list[i].strName)) {
                stored.push_back(list[i]);
            }
        }
        m_model.SavePlacements(user, kLayoutType, stored);
    }

    bool SameLayoutRow(const FileRows& before, const FileRows& after,
                       const std::u16string& name) const {
        const auto row = [&](const FileRows& rows) {
            const auto table = rows.find("LayoutConfigBlob");
            const Row* found = nullptr;
            if (table != rows.end()) {
                for (const Row& each : table->second.rows) {
                    const int id = table->second.ColumnIndex("id");
                    const int column = table->second.ColumnIndex("name");
                    if (each[static_cast<std::size_t>(id)] == std::to_string(kLayoutType) &&
                        each[static_cast<std::size_t>(column)] == Literal(name.c_str())) {
                        found = &each;
                    }
                }
            }
            return found == nullptr ? Row() : *found;
        };
        return row(before) == row(after);
    }

    // Whether the file is what storing the first count entries leaves.
    bool PlacedUpTo(const std::vector<_LayoutInfo>& list, std::size_t count, const FileRows& before,
                    const FileRows& after) const {
        FileRows expected = before;
        std::set<std::string> logged;  // the log's keys of the stored entries
        Table& layouts = expected["LayoutConfigBlob"];
        const int id = layouts.ColumnIndex("id");
        const int name = layouts.ColumnIndex("name");
        const int index = layouts.ColumnIndex("nindex");
        const int mark = layouts.ColumnIndex("ndefault");
        for (std::size_t i = 0; i < count; ++i) {
            const std::string literal = Literal(list[i].strName.c_str());
            logged.insert(literal);
            for (Row& row : layouts.rows) {
                if (row[static_cast<std::size_t>(id)] == std::to_string(kLayoutType) &&
                    row[static_cast<std::size_t>(name)] == literal) {
                    row[static_cast<std::size_t>(index)] = std::to_string(list[i].nIndex);
                    row[static_cast<std::size_t>(mark)] = std::to_string(list[i].nDefault);
                }
            }
        }
        std::sort(layouts.rows.begin(), layouts.rows.end());
        FileRows is = after;
        DropRows(is, "other_log", "row_key", logged);
        DropRows(expected, "other_log", "row_key", logged);
        return Difference(expected, is).empty();
    }

    // What the store's loads give is what the model holds.
    void CheckModel() const {
        std::vector<std::string> failures;
        const SnapshotScope scope = CatalogueScope();
        const Snapshot found = ReadSnapshot(*m_store, scope, failures);
        for (const std::string& failure : failures) {
            FUZZ_CHECK(false, "the load of the " + failure + " failed: " + m_where);
        }
        std::string differences;
        for (const std::string& difference : m_model.Disallowed(found, scope)) {
            differences += "\n  " + difference;
        }
        FUZZ_CHECK(differences.empty(),
                   "the store's loads differ from the model: " + m_where + differences);
    }

    CVaultry*& m_store;
    OtherWriter& m_other;
    Schema& m_schema;
    StoreModel m_model;
    std::vector<const Member*> m_members;
    std::string m_where;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    CVaultry::ReleaseInstance();
    vaultry::fuzz::ResetAppDir();
    CVaultry* store = CVaultry::GetInstance();
    FUZZ_CHECK(store != nullptr && store->OpenDb(kCatalogueUser) == 1, "no store");
    FuzzedDataProvider in(data, size);
    {
        OtherWriter other;
        Schema schema(in, other);
        for (const TableInfo& table : Tables()) {
            if (schema.Pick() % 4 == 0) {
                schema.CreateFirst(table);
            }
        }
        // A table made first whose constraints refuse the baseline gives no call to check.
        if (StoreCatalogueBaseline(*store) == 1) {
            Session session(store, other, schema);
            session.CheckBaseline();
            for (std::size_t step = 0; step < kMaxSteps && schema.More(); ++step) {
                if (schema.Pick() % 3 == 0) {
                    schema.Change();
                } else {
                    session.Call();
                }
            }
        }
    }
    CVaultry::ReleaseInstance();
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vaultry::fuzz::AppDir();
    return 0;
}
