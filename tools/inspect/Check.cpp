/*
 * Compares the database files of an installation with what the store would make and says, for each
 * difference, what it does to the results of the store's members. Check walks the store
 * directories and the connection table in step and hands each file to CheckFile, which opens it
 * and lets CheckContent and CheckSchema fill one JSON entry. The expected tables come from running
 * the store's own CREATE texts in memory, and the sentences about effects are built from the table
 * that Uses returns. Row and Describe then turn each entry into the text listing, while the entry
 * itself goes into the JSON document.
 */
#include "tools/inspect/Check.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "store/ConnectionTable.h"
#include "tools/inspect/Installation.h"
#include "tools/inspect/Listing.h"
#include "tools/inspect/Text.h"
#include "vaultry/CppSQLite3.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace vaultry::inspect {

namespace {

using vaultry::ConnectionEntry;
using vaultry::ConnectionId;
using vaultry::TableId;
using vaultry::TableSchema;

using Members = std::vector<const char*>;

// The members that use each of the store's tables, by what they do to its rows: what another
// writer's object on a table does is said in terms of these. What a row is to the host names
// the entries in those sentences. Each updating member comes with the columns its update sets,
// since a trigger "update of" other columns or a unique index over them never meets it.
struct TableUse {
    ConnectionId connection;
    TableId table;
    const char* entries;
    Members inserts;
    Members updates;
    // Runs parallel to updates: sets[i] belongs to updates[i], and Updating indexes both with the
    // same i, so the two lists must keep the same length and order.
    std::vector<std::vector<const char*>> sets;  // for each of updates, lower-cased
    Members deletes;
    Members reads;
};

// Built once and kept for the life of the process, so the pointers UseOf hands out stay valid.
// Each named table of the connection table needs a row here, because CheckSchema dereferences what
// UseOf finds for it. The inserts must not be empty either, since the sentences use them as their
// subject.
const std::vector<TableUse>& Uses() {
    static const std::vector<TableUse> kUses = {
        {ConnectionId::DefaultParamConfig,
         TableId::ConfigBlob,
         "configuration blobs",
         {"SaveDefaultConfigParamBlobInfo"},
         {"SaveDefaultConfigParamBlobInfo"},
         {{"configblob"}},
         {},
         {"LoadDefaultConfigParamBlobInfo"}},
        {ConnectionId::DefaultParamConfig,
         TableId::LayoutBlob,
         "layouts",
         {"SavDefaultLayoutBlobInfo"},
         {"SavDefaultLayoutBlobInfo", "ReNameDefaultLayoutBlobInfo",
          "SaveDefaultAllLayoutBlobInfo"},
         {{"nindex", "ndefault", "configblob"}, {"name"}, {"nindex", "ndefault"}},
         {"DelDefaultLayoutBlobInfo"},
         {"LoadDefaultLayoutBlobInfo", "LoadDefaultAllLayoutBlobInfo"}},
        {ConnectionId::UserParamConfig,
         TableId::ConfigBlob,
         "configuration blobs",
         {"SavUserConfigParamBlobInfo"},
         {"SavUserConfigParamBlobInfo"},
         {{"configblob"}},
         {},
         {"LoadUserConfigParamBlobInfo"}},
        {ConnectionId::UserParamConfig,
         TableId::LayoutBlob,
         "layouts",
         {"SavUserLayoutBlobInfo"},
         {"SavUserLayoutBlobInfo", "ReNameUserLayoutBlobInfo", "SaveUserAllLayoutBlobInfo"},
         {{"nindex", "ndefault", "configblob"}, {"name"}, {"nindex", "ndefault"}},
         {"DelUserLayoutBlobInfo"},
         {"LoadUserLayoutBlobInfo", "LoadUserAllLayoutBlobInfo"}},
        {ConnectionId::UserParamConfig,
         TableId::Deal,
         "deals",
         {"SaveDealInfo"},
         {},
         {},
         {},
         {"LoadDealInfo", "LoadOneDealInfo"}},
        {ConnectionId::Email,
         TableId::Email,
         "mails",
         {"SaveEmail"},
         {"SetEmailReadFlag", "SetEmailDeleteFalg"},
         {{"readflag"}, {"deleteflag"}},
         {"LoadEmails (its purge)"},
         {"LoadEmails"}},
        {ConnectionId::News,
         TableId::News,
         "articles",
         {"SaveNews"},
         {"SaveNews"},
         {{"content"}},
         {},
         {"LoadNews"}},
        {ConnectionId::Account,
         TableId::Account,
         "accounts",
         {"SaveUserHandInfo"},
         {"SaveUserHandInfo"},
         {{"logintm", "bcheck", "handval"}},
         {},
         {"LoadDeaultHandInfo"}},
    };
    return kUses;
}

// Each member once, in the order first named.
Members Joined(std::initializer_list<const Members*> lists) {
    Members joined;
    for (const Members* list : lists) {
        for (const char* member : *list) {
            if (std::find_if(joined.begin(), joined.end(), [&](const char* known) {
                    // Compares the text, not the pointers: equal string literals need not share an
                    // address.
                    return std::string(known) == member;
                }) == joined.end()) {
                joined.push_back(member);
            }
        }
    }
    return joined;
}

// "A", "A and B", "A, B and C" (or "or"), followed by the verb in its number.
std::string Naming(const Members& members, const char* conjunction = " and ") {
    std::string text;
    for (std::size_t i = 0; i < members.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == members.size() ? conjunction : ", ");
        text += members[i];
    }
    return text;
}

// The plural verb comes first. One member takes the singular, so {"SaveNews"} with "return",
// "returns" gives "SaveNews returns". Callers pass at least one member, since an empty list would
// leave the verb without a subject.
std::string Do(const Members& members, const char* plural, const char* singular) {
    return Naming(members) + " " + (members.size() == 1 ? singular : plural);
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// SQL names ignore letter case, so another writer's "on dealtable" is a trigger on DealTable.
bool SameName(const std::string& a, const std::string& b) {
    return Lower(a) == Lower(b);
}

// The words of a statement's text, lower-cased, as the engine's tokenizer would split them
// outside quotes; good enough to read a trigger's timing, event and RAISE, which are keywords.
std::vector<std::string> Words(const std::string& sql) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : Lower(sql)) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up belong to multi-byte UTF-8 characters. Counting them as letters keeps
        // a name such as "größe" one word.
        if (std::isalnum(byte) != 0 || c == '_' || byte >= 0x80) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    // The last word has no separator after it when the text ends with a letter, so it is added
    // here.
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

bool Holds(const std::vector<std::string>& words, const char* word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// One row of sqlite_master.
struct SchemaObject {
    std::string type;
    std::string name;
    std::string table;
    std::string sql;
};

// The engine keeps no SQL for the indexes it makes itself for key and unique columns. The coalesce
// turns that null into an empty string, which CheckSchema later uses to recognise them.
std::vector<SchemaObject> Objects(CppSQLite3DB& db) {
    std::vector<SchemaObject> objects;
    CppSQLite3Query query = db.Query(
        u"select type, name, tbl_name, coalesce(sql, '') from sqlite_master order by "
        u"rowid;");
    for (; !query.Eof(); query.NextRow()) {
        objects.push_back({StoredText(query.ReadText(0)), StoredText(query.ReadText(1)),
                           StoredText(query.ReadText(2)), StoredText(query.ReadText(3))});
    }
    return objects;
}

// Rows of a pragma's table-valued form for one name, each row's columns joined with '|'.
std::vector<std::string> PragmaRows(CppSQLite3DB& db, const char16_t* sql, const std::string& name,
                                    int columns) {
    CppSQLite3Statement statement = db.CompileStatement(sql);
    // Binding the name means that quotes or spaces in another writer's table or index name need no
    // escaping.
    statement.BindText(1, Units(name));
    std::vector<std::string> rows;
    CppSQLite3Query query = statement.ExecuteQuery();
    for (; !query.Eof(); query.NextRow()) {
        std::string row;
        for (int column = 0; column < columns; ++column) {
            row += (column == 0 ? "" : "|") + StoredText(query.ReadText(column));
        }
        rows.push_back(row);
    }
    return rows;
}

// A table's columns as name, declared type and key position, without case.
std::vector<std::string> Shape(CppSQLite3DB& db, const std::string& table) {
    std::vector<std::string> columns =
        PragmaRows(db, u"select name, type, pk from pragma_table_info(?1) order by cid;", table, 3);
    for (std::string& column : columns) {
        column = Lower(column);
    }
    return columns;
}

// What the store makes of a table: its CREATE text as the engine keeps it in sqlite_master
// ("CREATE TABLE" upper-cased, the semicolon gone), and its columns.
struct StoreTable {
    const TableSchema* schema;
    std::string sql;
    std::vector<std::string> shape;
};

// Lets the engine run the store's CREATE text in an empty in-memory database and reads the result
// back. The text and the shape have then passed through the same engine as those of the checked
// file, so they can be compared directly. The checked file itself is not touched.
StoreTable MadeByTheStore(const TableSchema& schema) {
    CppSQLite3DB scratch;
    scratch.Open(u":memory:");
    scratch.Execute(schema.createSql);
    const std::string name = ToUtf8(schema.name);
    StoreTable made{&schema, {}, Shape(scratch, name)};
    for (const SchemaObject& object : Objects(scratch)) {
        // Indexes the engine makes for the table's key also have rows here, so only the row of
        // type table supplies the text.
        if (object.type == "table") {
            made.sql = object.sql;
        }
    }
    return made;
}

// Both parts of the key are needed: TableId::ConfigBlob, for one, occurs under DefaultParamConfig
// and under UserParamConfig, with different members.
const TableUse* UseOf(ConnectionId connection, TableId table) {
    for (const TableUse& use : Uses()) {
        if (use.connection == connection && use.table == table) {
            return &use;
        }
    }
    return nullptr;
}

// The store's table of this file that a name means, in any letter case; null for none.
const TableSchema* StoreTableNamed(const ConnectionEntry& connection, const std::string& name) {
    for (const TableSchema& schema : connection.tables) {
        // A null name marks an entry without a table, so it is tested before the name is
        // converted.
        if (schema.name != nullptr && SameName(ToUtf8(schema.name), name)) {
            return &schema;
        }
    }
    return nullptr;
}

std::string StoreName(const TableSchema& schema) {
    return ToUtf8(schema.name);
}

// A trigger's timing, event, condition and what its body does, read from its text.
struct TriggerFacts {
    // A trigger that states no timing is a BEFORE trigger in SQLite, hence the default.
    std::string timing = "before";  // "before", "after" or "instead of"
    std::string event;              // "insert", "update" or "delete"
    bool when = false;
    std::vector<std::string> of;  // "update of" these columns; empty for any update
    std::string raise;            // "ignore", "fail", "abort", "rollback", or empty
    bool writes = false;
};

// Reads the words in two parts: from "trigger" up to "begin" for the timing, event and condition,
// and from "begin" on for what the body does. For "create trigger t after update of readflag on
// email begin select raise(ignore); end" it gives timing "after", event "update", of {"readflag"}
// and raise "ignore". Text without "begin" has an empty body, and text without "trigger" leaves
// the defaults.
TriggerFacts ReadTrigger(const std::string& sql) {
    TriggerFacts facts;
    const std::vector<std::string> words = Words(sql);
    auto at = std::find(words.begin(), words.end(), "trigger");
    const auto body = std::find(at, words.end(), "begin");
    bool timed = false;
    for (; at != body; ++at) {
        // Only the first timing word counts. The flag is needed because timing already holds
        // "before" and so cannot show whether a word was seen.
        if (!timed && (*at == "before" || *at == "after" || *at == "instead")) {
            facts.timing = *at == "instead" ? "instead of" : *at;
            timed = true;
        } else if (facts.event.empty() && (*at == "insert" || *at == "update" || *at == "delete")) {
            facts.event = *at;
            if (*at == "update" && at + 1 != body && *(at + 1) == "of") {
                // Steps over "update" and "of", then takes words up to "on", which ends the column
                // list. The outer loop then moves on to the table name.
                for (at += 2; at != body && *at != "on"; ++at) {
                    facts.of.push_back(*at);
                }
                // Without this break the outer loop would step past body, miss its end condition
                // and run on.
                if (at == body) {
                    break;
                }
            }
        } else if (*at == "when") {
            facts.when = true;
        }
    }
    for (auto word = body; word != words.end(); ++word) {
        if (*word == "raise" && word + 1 != words.end()) {
            // The word after "raise" is its action. If the body holds several RAISE calls, the
            // last one read is kept.
            facts.raise = *(word + 1);
        } else if (*word == "insert" || *word == "update" || *word == "delete" ||
                   *word == "replace") {
            facts.writes = true;
        }
    }
    return facts;
}

// The members whose update sets one of the columns, lower-cased; every updating member when
// none is named.
Members Updating(const TableUse& use, const std::vector<std::string>& columns) {
    Members members;
    for (std::size_t i = 0; i < use.updates.size(); ++i) {
        const bool meets = columns.empty() ||
                           std::any_of(use.sets[i].begin(), use.sets[i].end(),
                                       [&](const char* column) { return Holds(columns, column); });
        if (meets) {
            members.push_back(use.updates[i]);
        }
    }
    return members;
}

Members MembersFor(const TableUse& use, const TriggerFacts& facts) {
    return facts.event == "insert"   ? use.inserts
           : facts.event == "update" ? Updating(use, facts.of)
                                     : use.deletes;
}

constexpr const char* kNoStoreTable =
    "a table the store does not use: it changes nothing for its members";

// The object's table by the store's name, and as the other writer spelt it where that differs.
std::string OnTable(const SchemaObject& object, const TableSchema* home) {
    if (home == nullptr || StoreName(*home) == object.table) {
        return object.table;
    }
    return StoreName(*home) + " (written " + object.table + ")";
}

// Picks one sentence by testing the strongest effect first: a table outside the store, then no
// member that fires the trigger, then RAISE, then writes of its own, then nothing. The order
// matters because a body can both write and raise, and the refusal is what changes the member's
// result. A non-null use requires a non-null home, which CheckSchema ensures by deriving use from
// home.
std::string TriggerEffect(const SchemaObject& trigger, const TableSchema* home,
                          const TableUse* use) {
    const std::string subject = "a trigger on " + OnTable(trigger, home);
    if (use == nullptr) {
        return subject + ", " + kNoStoreTable;
    }
    const TriggerFacts facts = ReadTrigger(trigger.sql);
    const Members members = MembersFor(*use, facts);
    std::string of;
    for (const std::string& column : facts.of) {
        // The first column brings the word "of" and later ones a comma, so {"nindex", "name"}
        // gives " of nindex, name". An empty list adds nothing, which reads as every update.
        of += (of.empty() ? " of " : ", ") + column;
    }
    // For an update of readflag this gives "every update of readflag", or with a WHEN clause "the
    // updates of readflag its WHEN picks".
    const std::string which = facts.when ? "the " + facts.event + "s" + of + " its WHEN picks"
                                         : "every " + facts.event + of;
    // Happens for example with a delete trigger on the News table, whose list of deleting members
    // is empty. It also keeps Do from getting an empty list further down.
    if (members.empty()) {
        return subject + " that fires on " + which + ": no member of the store does that to " +
               StoreName(*home) + ", so it changes no member's result";
    }
    const std::string entries = use->entries;
    if (facts.raise == "ignore") {
        // In an AFTER trigger the row change has already been made and RAISE(IGNORE) does not undo
        // it. In a BEFORE trigger the same call drops the row change itself, which is the case
        // below.
        if (facts.timing == "after") {
            return subject + " that ends with RAISE(IGNORE) after " + which +
                   ": the row stays as written and only the trigger's own statements after it "
                   "are skipped, so " +
                   Do(members, "keep their results", "keeps its result");
        }
        const std::string skipped = subject + " that skips " + which +
                                    " with RAISE(IGNORE), which the engine reports as no error: ";
        // An insert that changed no row is counted as stored only when its key was stored
        // before the call.
        if (facts.event == "insert") {
            return skipped + Do(members, "return", "returns") + " 0 for the " + entries +
                   " it skips, which are not stored";
        }
        return skipped + Do(members, "write", "writes") + " nothing of the " + entries +
               " it skips";
    }
    if (facts.raise == "fail" || facts.raise == "abort" || facts.raise == "rollback") {
        std::string effect = subject + " that raises " + Upper(facts.raise) + " " + facts.timing +
                             " " + which + ": " + Do(members, "return", "returns") + " 0 for the " +
                             entries + " it refuses";
        // FAIL and ABORT leave the surrounding transaction open, while ROLLBACK ends it, so only
        // that one gets the extra clause.
        if (facts.raise == "rollback") {
            effect += ", and RAISE(ROLLBACK) ends the call's whole transaction at once";
        }
        return effect;
    }
    // Reached only when no known RAISE action was found. The trigger's statements run inside the
    // member's own statement, so an error in one of them is an error of the call.
    if (facts.writes) {
        return subject + " that writes into tables of its own " + facts.timing + " " + which +
               ": each call of " + Naming(members, " or ") +
               " also runs those writes, and returns 0 when one of them fails";
    }
    return subject + " that runs " + facts.timing + " " + which +
           " and neither writes nor refuses anything: it changes no result of " + Naming(members);
}

std::string IndexEffect(CppSQLite3DB& db, const SchemaObject& index, const TableSchema* home,
                        const TableUse* use) {
    const std::string table = OnTable(index, home);
    const std::string subject = "an index on " + table;
    if (use == nullptr) {
        return subject + ", " + kNoStoreTable;
    }
    std::string columns;
    std::vector<std::string> named;  // lower-cased; empty where the index holds an expression
    bool expression = false;
    for (const std::string& column :
         PragmaRows(db, u"select coalesce(name, '') from pragma_index_info(?1) order by seqno;",
                    index.name, 1)) {
        expression = expression || column.empty();
        named.push_back(Lower(column));
        columns += (columns.empty() ? "" : ", ") + (column.empty() ? "an expression" : column);
    }
    if (expression) {
        named.clear();
    }
    bool unique = false;
    bool partial = false;
    for (const std::string& row : PragmaRows(
             db, u"select name, \"unique\", partial from pragma_index_list(?1);", index.table, 3)) {
        // A row reads "NAME|unique|partial": "ix|1|0" is unique over the whole table, and "ix|0|1"
        // is a plain index with a WHERE. The list covers all indexes of the table, so the name
        // picks the right row.
        if (row.substr(0, row.find('|')) == index.name) {
            unique = row.find("|1|") != std::string::npos;
            partial = row.back() == '1';
        }
    }
    const std::string over = partial ? " over the rows its WHERE picks" : "";
    if (!unique) {
        return subject + " (" + columns + ")" + over +
               ": every member finds the same rows and keeps its result; each write to " +
               StoreName(*home) + " also updates the index";
    }
    const Members updating = Updating(*use, named);
    // Inserting members count whatever the columns are, since a new row gets an entry in the
    // index; updating members count only if they set an indexed column. Joined keeps a member that
    // does both, such as SaveNews, from being named twice.
    const Members writers = Joined({&use->inserts, &updating});
    return "a unique index on " + table + " (" + columns + ")" + over + ": " +
           Do(writers, "return", "returns") + " 0 for the " + use->entries + " whose " + columns +
           " another stored row" + (partial ? " it covers" : "") + " holds already";
}

// What another writer's definition of a store table adds, clause by clause, in terms of the
// members that write it.
std::string ConstraintEffect(const std::string& found, const std::string& made,
                             const TableUse& use) {
    const std::vector<std::string> theirs = Words(found);
    const std::vector<std::string> ours = Words(made);
    auto added = [&](const char* word) { return Holds(theirs, word) && !Holds(ours, word); };
    const Members writers = Joined({&use.inserts, &use.updates});
    std::vector<std::string> effects;
    // This word comes with a conflict clause such as ON CONFLICT REPLACE, under which a repeated
    // key removes the older row instead of failing.
    if (added("replace")) {
        effects.push_back(Do(use.inserts, "replace", "replaces") +
                          " a stored row whose key or unique value an entry repeats, where the "
                          "store keeps the stored row");
    }
    if (added("ignore")) {
        effects.push_back(Do(writers, "store", "stores") +
                          " nothing of an entry that breaks one of its constraints, and the "
                          "engine reports no error");
    }
    if (added("check")) {
        effects.push_back(Do(writers, "return", "returns") + " 0 for a value its CHECK refuses");
    }
    if (added("null")) {
        effects.push_back(Do(writers, "return", "returns") +
                          " 0 for an entry that leaves a NOT NULL column empty");
    }
    if (added("unique")) {
        effects.push_back(Do(writers, "return", "returns") + " 0 for the " + use.entries +
                          " whose unique column another row holds already");
    }
    // Covers texts that differ in something none of these words shows, such as a COLLATE or
    // DEFAULT clause, so that the difference is never left without an effect.
    if (effects.empty()) {
        effects.push_back(Do(writers, "meet", "meets") +
                          " what its definition adds to the store's, and a save it refuses "
                          "returns 0");
    }
    std::string text;
    for (const std::string& effect : effects) {
        text += (text.empty() ? "" : "; ") + effect;
    }
    return text;
}

// The table's column names as written, from the column at place from on.
std::string Columns(CppSQLite3DB& db, const std::string& table, std::size_t from) {
    const std::vector<std::string> columns =
        PragmaRows(db, u"select name from pragma_table_info(?1) order by cid;", table, 1);
    std::string names;
    for (std::size_t i = from; i < columns.size(); ++i) {
        names += (names.empty() ? "" : ", ") + columns[i];
    }
    return names;
}

json Difference(const char* kind, const std::string& effect) {
    return {{"kind", kind}, {"effect", effect}};
}

// The kind is the type from sqlite_master, such as "trigger" or "index". For the store's own
// tables CheckSchema replaces it with a more exact kind, which Describe uses to choose its
// wording.
json ObjectDifference(const SchemaObject& object, const std::string& effect) {
    return {{"kind", object.type},
            {"name", object.name},
            {"table", object.table},
            {"sql", object.sql},
            {"effect", effect}};
}

// Every member that uses any table of the file: what a file the engine cannot read costs.
Members FileMembers(const ConnectionEntry& connection) {
    Members all;
    for (const TableUse& use : Uses()) {
        if (use.connection == connection.id) {
            // Joined builds a new list before the assignment, so all can be both an input and the
            // target.
            all = Joined({&all, &use.inserts, &use.updates, &use.deletes, &use.reads});
        }
    }
    return all;
}

// An empty optional means that no regular file of that name exists or that its size could not be
// read. A size of 0 is a value of its own: callers record such a journal but do not treat it as
// holding work.
std::optional<std::uintmax_t> SizeBeside(const fs::path& file, const char* suffix) {
    fs::path beside = file;
    // The operator += appends to the file name, giving "Account.db-journal", where /= would look
    // for a file below the database.
    beside += suffix;
    std::error_code error;
    if (!fs::is_regular_file(beside, error)) {
        return std::nullopt;
    }
    const std::uintmax_t size = fs::file_size(beside, error);
    return error ? std::nullopt : std::optional<std::uintmax_t>(size);
}

std::string Bytes(std::uintmax_t size) {
    return std::to_string(size) + (size == 1 ? " byte" : " bytes");
}

// Which of the file's triggers name a table in their body: those write into it while a member
// runs, where the member itself never does.
std::string WrittenBy(const std::vector<SchemaObject>& objects, const std::string& table) {
    std::string triggers;
    for (const SchemaObject& object : objects) {
        if (object.type != "trigger") {
            continue;
        }
        const std::vector<std::string> words = Words(object.sql);
        const auto body = std::find(words.begin(), words.end(), "begin");
        // The search starts at "begin", so the table the trigger is attached to does not count by
        // its header alone. If there is no "begin", the range is empty.
        if (std::find(body, words.end(), Lower(table)) != words.end()) {
            triggers += (triggers.empty() ? "" : ", ") + object.name;
        }
    }
    // The result continues the sentence in CheckSchema that ends "no member reads or writes it";
    // with no trigger found, that sentence stands alone.
    return triggers.empty() ? "" : " itself, though the trigger " + triggers + " does";
}

// The store's tables of the file and every object it does not make, judged against the CREATE
// texts of the connection table.
void CheckSchema(CppSQLite3DB& db, const ConnectionEntry& connection, json& entry,
                 json& differences) {
    const std::vector<SchemaObject> objects = Objects(db);
    entry["tables"] = json::array();
    for (const TableSchema& schema : connection.tables) {
        if (schema.name == nullptr) {
            continue;
        }
        const StoreTable made = MadeByTheStore(schema);
        const std::string name = StoreName(schema);
        const auto found = std::find_if(objects.begin(), objects.end(), [&](const SchemaObject& o) {
            return o.type == "table" && SameName(o.name, name);
        });
        if (found == objects.end()) {
            entry["tables"].push_back({{"name", name}, {"state", "absent"}});
            continue;
        }
        // The texts are compared exactly, so a different spelling or spacing is enough to go on to
        // the comparison of shapes below.
        if (found->sql == made.sql) {
            entry["tables"].push_back({{"name", name}, {"state", "as the store makes it"}});
            continue;
        }
        entry["tables"].push_back({{"name", name}, {"state", "differs"}, {"sql", found->sql}});
        const TableUse& use = *UseOf(connection.id, schema.id);
        const std::vector<std::string> shape = Shape(db, found->name);
        const SchemaObject& table = *found;
        // The size test comes first because this form of std::equal reads as many elements from
        // the second range as the first has. Only columns added after all of the store's own match
        // here; one inserted between them falls to the last branch.
        if (shape.size() > made.shape.size() &&
            std::equal(made.shape.begin(), made.shape.end(), shape.begin())) {
            json difference = ObjectDifference(
                table, "columns added to " + name + " (" +
                           Columns(db, found->name, made.shape.size()) +
                           "): the store's insert gives a value for each of its own columns "
                           "only, so " +
                           Do(use.inserts, "return", "returns") +
                           " 0 whenever a new entry is inserted; reads and updates work as "
                           "before");
            difference["kind"] = "added columns";
            // Same columns but different text, so what differs lies in the constraints or the
            // wording of the definition.
            differences.push_back(difference);
        } else if (shape == made.shape) {
            json difference = ObjectDifference(
                table, name +
                           " was made by another writer with other constraints than the "
                           "store's: " +
                           ConstraintEffect(found->sql, made.sql, use));
            difference["kind"] = "other constraints";
            differences.push_back(difference);
        } else {
            // Reads are counted here too, unlike in the branches above, because statements that
            // name a column the table lacks cannot be prepared.
            const Members all = Joined({&use.inserts, &use.updates, &use.deletes, &use.reads});
            json difference =
                ObjectDifference(table, name + " has other columns than the store's (" +
                                            Columns(db, found->name, 0) +
                                            "): the store's statements on it fail, so " +
                                            Do(all, "return", "returns") + " 0");
            difference["kind"] = "other columns";
            differences.push_back(difference);
        }
    }
    for (const SchemaObject& object : objects) {
        const TableSchema* home = StoreTableNamed(connection, object.table);
        // A table's own row has the same name and table name. Triggers and indexes on a store
        // table have home set as well, and the type test lets them through to be described.
        if (object.type == "table" && home != nullptr && SameName(object.name, object.table)) {
            continue;  // judged above
        }
        // The indexes the engine makes for a table's own key and unique columns come with the
        // table's definition, judged with it.
        if (object.type == "index" && object.sql.empty()) {
            continue;
        }
        // For an object on a table the store does not know, use stays null, and the effect
        // functions then answer without touching home.
        const TableUse* use = home != nullptr ? UseOf(connection.id, home->id) : nullptr;
        std::string effect;
        if (object.type == "trigger") {
            effect = TriggerEffect(object, home, use);
        } else if (object.type == "index") {
            effect = IndexEffect(db, object, home, use);
        } else if (object.type == "view") {
            effect =
                "a view over the file's tables: no member reads or writes it, so it "
                "changes nothing for them";
        } else {
            effect = "a table the store does not make: no member reads or writes it" +
                     WrittenBy(objects, object.name);
        }
        differences.push_back(ObjectDifference(object, effect));
    }
}

// The engine's own view of an opened file: encoding, integrity, journal mode, free pages.
void CheckContent(CppSQLite3DB& db, bool logged, json& entry, json& differences) {
    const std::string encoding = StoredText(db.Query(u"pragma encoding;").ReadText(0));
    entry["encoding"] = encoding;
    if (encoding != "UTF-16le") {
        differences.push_back(Difference(
            "encoding", "the text is stored in " + encoding +
                            ", not UTF-16le: another program made the file; the engine converts "
                            "every text the store writes and reads, so each costs a conversion "
                            "and a text holding a lone surrogate does not come back unit for "
                            "unit"));
    }
    std::vector<std::string> problems;
    {
        CppSQLite3Query check = db.Query(u"pragma integrity_check;");
        for (; !check.Eof(); check.NextRow()) {
            problems.push_back(StoredText(check.ReadText(0)));
        }
    }
    const bool sound = problems.size() == 1 && problems.front() == "ok";
    // A string means the check passed and an array lists the problems. Row tells the two apart by
    // this type.
    entry["integrity"] = sound ? json("ok") : json(problems);
    if (!sound) {
        differences.push_back(Difference(
            "integrity", "the engine's integrity check finds " + std::to_string(problems.size()) +
                             " problems (the first: " + problems.front() +
                             "): members that reach the damaged pages return 0 or read what "
                             "the damage left"));
    }
    // A write-ahead-log file read without its log is opened immutable, which reports the
    // rollback mode: the file's header says which mode another writer left it in.
    entry["journal_mode"] =
        logged ? std::string("wal") : StoredText(db.Query(u"pragma journal_mode;").ReadText(0));
    const int freePages = db.QueryInt(u"pragma freelist_count;");
    const int pageSize = db.QueryInt(u"pragma page_size;");
    entry["free_pages"] = freePages;
    if (freePages > 0) {
        differences.push_back(Difference(
            "free pages",
            std::to_string(freePages) + " free pages (" +
                Bytes(static_cast<std::uintmax_t>(freePages) *
                      static_cast<std::uintmax_t>(pageSize)) +
                ") inside the file: room left by deleted rows, which the engine reuses for new "
                "ones; no member's result changes, and the file keeps that size until it is "
                "vacuumed"));
    }
}

// Returns one entry for a file in whatever state it is: absent, empty, impossible to open, or
// open. Each return first stores differences in the entry, since StateOf and Check read that key
// without testing for it. A failed open or a database error becomes a difference, so one bad file
// does not stop the check of the others.
json CheckFile(const fs::path& file, const std::string& label, const ConnectionEntry& connection) {
    json entry = {{"file", label}};
    json differences = json::array();
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    entry["present"] = fs::exists(status);
    if (!fs::exists(status)) {
        entry["differences"] = differences;
        return entry;
    }
    // What lies beside the file is read from the file system before the engine opens it.
    const std::optional<std::uintmax_t> journal = SizeBeside(file, "-journal");
    const std::optional<std::uintmax_t> log = SizeBeside(file, "-wal");
    if (journal) {
        entry["journal"] = {{"size", *journal}};
    }
    if (log) {
        entry["wal"] = {{"size", *log}};
    }
    // Something else in the file's place, such as a directory, goes on to the open below, and its
    // failure is then reported as "not a file".
    if (fs::is_regular_file(status)) {
        entry["size"] = fs::file_size(file, error);
        if (entry["size"] == 0) {
            // The engine reads an empty file as a database without tables; the store makes its
            // tables in it on first use, in UTF-16.
            entry["database"] = true;
            entry["tables"] = json::array();
            entry["differences"] = differences;
            return entry;
        }
    }
    const Members all = FileMembers(connection);
    CppSQLite3DB db;
    try {
        OpenStoreFile(db, file, label);
    } catch (const InspectError& failure) {
        entry["database"] = false;
        std::string what = failure.what();
        // The message starts with the label, which Describe puts in front again. For "a.db: text"
        // the label has 4 characters, so 6 are removed. The std::min keeps the count within a
        // shorter message.
        what.erase(0, std::min(what.size(), label.size() + 2));  // "LABEL: "
        // The order of these cases matters: a journal or a log with content explains why the open
        // failed, so the file is called "not a database" only when neither is there.
        if (journal && *journal > 0) {
            // The read-only open refused to roll the journal back: no other connection holds
            // the file's write lock, so the journal is hot.
            entry["journal"]["hot"] = true;
            differences.push_back(Difference(
                "hot journal",
                "a hot journal of " + Bytes(*journal) +
                    " lies beside it: a writer was interrupted in a transaction, which the store "
                    "rolls back when it next opens the file, undoing that writer's unfinished "
                    "change; the file's other checks follow once that is done (this tool never "
                    "does it)"));
        } else if (log && *log > 0) {
            differences.push_back(
                Difference("wal", "a write-ahead log of " + Bytes(*log) + " " + what +
                                      "; the file's other checks follow once that is done"));
        } else {
            differences.push_back(
                Difference(fs::is_regular_file(status) ? "not a database" : "not a file",
                           what + ": " + Do(all, "return", "returns") + " 0"));
        }
        entry["differences"] = differences;
        return entry;
    }
    entry["database"] = true;
    if (journal) {
        // The read-only open succeeded with the journal in place, so no rollback was waiting;
        // BesideOf calls it the journal of a running transaction.
        entry["journal"]["hot"] = false;
    }
    try {
        CheckContent(db, IsWriteAheadLogFile(file), entry, differences);
        // An empty log holds no transactions. It still appears in the entry and beside the file,
        // but is not counted as a difference.
        if (log && *log > 0) {
            differences.push_back(Difference(
                "wal", "a write-ahead log of " + Bytes(*log) +
                           " lies beside it: another program put the file into WAL mode, and "
                           "the transactions it holds are not in the file yet; the store reads "
                           "them with the file, and a copy of the file without its log loses "
                           "them"));
        }
        // The schema comes after the content, so encoding and integrity are already in the entry
        // if reading the schema of a damaged file throws.
        CheckSchema(db, connection, entry, differences);
    } catch (const CppSQLite3Exception& failure) {
        differences.push_back(Difference(
            "unreadable", "the engine stopped reading it (" + EngineText(failure) + ")"));
    }
    entry["differences"] = differences;
    return entry;
}

std::string StateOf(const json& entry) {
    if (!entry["present"].get<bool>()) {
        return "absent";
    }
    const std::size_t count = entry["differences"].size();
    if (count == 0) {
        // The size is tested for presence first, because it is recorded only for regular files. An
        // empty file has no differences and gets wording of its own.
        return entry.contains("size") && entry["size"] == 0 ? "empty, as the store finds it"
                                                            : "as the store makes it";
    }
    return std::to_string(count) + (count == 1 ? " difference" : " differences");
}

// Gives for example "hot journal, 512 bytes; log, 1024 bytes", or an empty string when nothing
// lies beside the file.
std::string BesideOf(const json& entry) {
    std::string beside;
    if (entry.contains("journal")) {
        const json& journal = entry["journal"];
        const auto size = journal["size"].get<std::uintmax_t>();
        beside = size == 0                     ? "empty journal"
                 : journal.value("hot", false) ? "hot journal, " + Bytes(size)
                                               : "journal of a running transaction, " + Bytes(size);
    }
    if (entry.contains("wal")) {
        beside += (beside.empty() ? "" : "; ") + std::string("log, ") +
                  Bytes(entry["wal"]["size"].get<std::uintmax_t>());
    }
    return beside;
}

// The keys must match those in the columns that Check sets up. A key the entry lacks is left out
// of the row, as for an absent file, which has no encoding or integrity.
json Row(const json& entry) {
    json row = {{"file", entry["file"]}, {"state", StateOf(entry)}};
    for (const char* key : {"encoding", "journal_mode", "free_pages"}) {
        if (entry.contains(key)) {
            row[key] = entry[key];
        }
    }
    if (entry.contains("integrity")) {
        // The table cell only says "fails"; the first problem is in the notes and the full list in
        // the document.
        row["integrity"] = entry["integrity"].is_string() ? entry["integrity"] : json("fails");
    }
    const std::string beside = BesideOf(entry);
    if (!beside.empty()) {
        row["beside"] = beside;
    }
    return row;
}

// A difference in the text form: what it is, what it does, and its SQL.
void Describe(const std::string& label, const json& difference, std::vector<std::string>& notes) {
    const std::string kind = difference["kind"].get<std::string>();
    std::string what = kind;
    if (difference.contains("name")) {
        const std::string name = difference["name"].get<std::string>();
        const std::string table = difference["table"].get<std::string>();
        // A store table's own difference reads "table NAME: KIND"; an object "KIND NAME on T".
        what = kind == "added columns" || kind == "other constraints" || kind == "other columns"
                   ? "table " + name + ": " + kind
                   : kind + " " + name + (table == name ? "" : " on " + table);
    }
    notes.push_back(label + ": " + what);
    notes.push_back("  " + difference["effect"].get<std::string>());
    if (difference.contains("sql")) {
        std::string sql = difference["sql"].get<std::string>();
        // A CREATE text can run over several lines; joined with spaces it stays one note.
        std::replace(sql.begin(), sql.end(), '\n', ' ');
        notes.push_back("  " + sql);
    }
}

}  // namespace

int Check(const Request& request, std::ostream& out, std::ostream&) {
    if (!request.user.empty()) {
        throw InspectError(kExitUsage, "check reads every user's files; --user does not apply");
    }
    const Installation installation(request.appDir);
    Listing listing;
    listing.title = "Check of " + Narrow(installation.Root());
    listing.columns = {{"file", "file"},
                       {"state", "state"},
                       {"encoding", "encoding"},
                       {"integrity", "integrity"},
                       {"journal_mode", "journal mode"},
                       {"free_pages", "free pages"},
                       {"beside", "beside it"}};
    listing.document["app_dir"] = Narrow(installation.Root());
    listing.document["files"] = json::array();
    listing.document["users"] = json::array();
    std::size_t differences = 0;
    bool anyPresent = false;
    std::vector<std::string> notes;
    for (const StoreDirectory& directory : installation.StoreFiles()) {
        // An empty user name stands for the application directory, whose files use a different set
        // of connection entries than a user's.
        const vaultry::Directory kind =
            directory.user.empty() ? vaultry::Directory::Application : vaultry::Directory::User;
        json files = json::array();
        std::size_t place = 0;
        for (const ConnectionEntry& connection : vaultry::kConnectionTable) {
            if (connection.directory != kind) {
                continue;
            }
            // The directory's files must stand in the order of the connection entries of the same
            // kind, because place advances only for those entries. If a file is missing from the
            // list, at throws instead of pairing a file with the wrong tables.
            const fs::path& file = directory.files.at(place++);
            const std::string label = installation.Label(file);
            const json entry = CheckFile(file, label, connection);
            anyPresent = anyPresent || entry["present"].get<bool>();
            differences += entry["differences"].size();
            for (const json& difference : entry["differences"]) {
                Describe(label, difference, notes);
            }
            listing.rows.push_back(Row(entry));
            files.push_back(entry);
        }
        // The application directory fills "files" directly, while each user adds an object with
        // its name, so the document keeps the two apart.
        if (directory.user.empty()) {
            listing.document["files"] = files;
        } else {
            listing.document["users"].push_back({{"name", directory.user}, {"files", files}});
        }
    }
    // Absent files count as no difference, so without this test an unrelated directory would be
    // reported as being just as the store makes it.
    if (!anyPresent) {
        throw InspectError(kExitNoData,
                           Narrow(installation.Root()) + ": no Vaultry files in this directory");
    }
    listing.document["differences"] = differences;
    listing.notes = notes;
    listing.notes.push_back(differences == 0
                                ? std::string("Every file is as the store makes it.")
                                : std::to_string(differences) +
                                      (differences == 1 ? " difference" : " differences") +
                                      " from what the store makes.");
    listing.Print(out, request.json);
    // Differences give the same exit code as a directory without store files, but here the listing
    // has been printed first, whereas that case throws before any output.
    return differences == 0 ? kExitOk : kExitNoData;
}

}  // namespace vaultry::inspect
