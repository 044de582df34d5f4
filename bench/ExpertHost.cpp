/*
 * Saves and loads configuration blobs, layouts, deals, mails, news and account settings in five
 * SQLite files through the engine's C API. A member asks its ExpertFile for a CachedStatement;
 * that opens the connection, makes missing tables and compiles the SQL on first use. It then binds
 * under a StatementUse, steps, and turns the step code into 1 or 0. Saves with a key go through
 * UpdateOrInsert, list saves through Begin and Commit. Bind indexes and column numbers follow the
 * SQL texts in Statements, so the two must change together.
 */
#include "bench/ExpertHost.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace vaultry::bench {

namespace {

// The first value a signed 64-bit INTEGER cannot hold: 2^63 - 1 still binds as an integer, 2^63
// does not.
constexpr uint64_t kTwoTo63 = uint64_t{1} << 63;
// 90 days of 86400 seconds.
constexpr uint32_t kMailWindowSeconds = 7776000;

bool Row(int step) {
    return step == SQLITE_ROW;
}

// A text's bytes, from the length the string already knows.
int TextBytes(const std::u16string& text) {
    return static_cast<int>(text.size() * sizeof(char16_t));
}

// SQLITE_STATIC makes the engine keep the pointer instead of a copy, so the string must live
// unchanged until the statement is reset or rebound. An empty string has a non-null data(), so it
// is stored as empty text and not as NULL.
void BindText(sqlite3_stmt* statement, int index, const std::u16string& text) {
    sqlite3_bind_text16(statement, index, text.data(), TextBytes(text), SQLITE_STATIC);
}

// A deal's 64-bit field as the store writes it: an INTEGER below 2^63, the nearest REAL above.
void BindDealNumber(sqlite3_stmt* statement, int index, uint64_t value) {
    if (value < kTwoTo63) {
        sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(value));
    } else {
        sqlite3_bind_double(statement, index, static_cast<double>(value));
    }
}

// The text column into an existing string, its length from the engine.
void ReadText(sqlite3_stmt* statement, int column, std::u16string& text) {
    // The text is asked for first, because that call may convert the value to UTF-16 and the byte
    // count must be that of the converted form. A NULL column leaves the string as it was, while
    // an empty text empties it.
    const auto* units = static_cast<const char16_t*>(sqlite3_column_text16(statement, column));
    if (units != nullptr) {
        text.assign(units, static_cast<std::size_t>(sqlite3_column_bytes16(statement, column)) /
                               sizeof(char16_t));
    }
}

}  // namespace

// Columns are read by position, one below the parameter numbers SaveDealInfo binds: deal_id is
// parameter 1 there and column 0 here. A changed column order in DealTable has to be followed in
// both places.
void ReadDealRow(sqlite3_stmt* row, st_Deal_Info_S& deal) {
    deal.deal_id = static_cast<uint64_t>(sqlite3_column_int64(row, 0));
    deal.order_id = static_cast<uint64_t>(sqlite3_column_int64(row, 1));
    deal.relate = static_cast<uint64_t>(sqlite3_column_int64(row, 2));
    deal.time = static_cast<uint64_t>(sqlite3_column_int64(row, 3));
    ReadText(row, 4, deal.symbol);
    deal.type = static_cast<uint8_t>(sqlite3_column_int(row, 5));
    deal.entry = static_cast<uint8_t>(sqlite3_column_int(row, 6));
    deal.volume = sqlite3_column_double(row, 7);
    deal.price = sqlite3_column_double(row, 8);
    deal.commission = sqlite3_column_double(row, 9);
    deal.swap = sqlite3_column_double(row, 10);
    deal.profit = sqlite3_column_double(row, 11);
    ReadText(row, 12, deal.uid);
    ReadText(row, 13, deal.comment);
    ReadText(row, 14, deal.ext);
}

namespace {

// A directory that already exists counts as made, so the constructor can walk a path whose upper
// levels are there.
bool MakeDir(const std::string& dir) {
    return mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

}  // namespace

// The connection counts only until the compile succeeds; later calls return the same statement
// whatever db they pass. A CachedStatement therefore belongs to one file. A failed compile is not
// remembered, so the next call tries again.
sqlite3_stmt* CachedStatement::Get(sqlite3* db) {
    if (m_statement == nullptr && db != nullptr) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare16_v2(db, m_sql, -1, &statement, nullptr) == SQLITE_OK) {
            m_statement.reset(statement);
        }
    }
    return m_statement.get();
}

// The reset ends the statement's run and the clearing drops the pointers bound with SQLITE_STATIC.
// Its result is ignored because it only repeats the error the last step gave. The statement must
// not be null, which is why callers test Get's result before they build the guard.
StatementUse::~StatementUse() {
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

// This body runs before the members are destroyed, so the begin, commit and rollback statements
// may still be compiled here. sqlite3_close_v2 allows that and puts off the real close until they
// are finalized; sqlite3_close would refuse with SQLITE_BUSY.
ExpertFile::~ExpertFile() {
    sqlite3_close_v2(m_db);
}

// A failure leaves m_db null, so the next call starts over with a new open.
sqlite3* ExpertFile::Db() {
    if (m_db != nullptr) {
        return m_db;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(m_path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK ||
        sqlite3_busy_timeout(db, 60000) != SQLITE_OK ||
        sqlite3_exec(db,
                     "PRAGMA encoding = 'UTF-16'; PRAGMA synchronous=EXTRA; "
                     "PRAGMA journal_mode=TRUNCATE;",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
        // A failed open usually still hands back a handle that must be closed; if there is none,
        // closing null does nothing.
        sqlite3_close_v2(db);
        return nullptr;
    }
    // Set before MakeTables, which works on m_db, and taken back if the tables cannot be made, so
    // callers never get a connection without its tables.
    m_db = db;
    if (!MakeTables()) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    return m_db;
}

// One look at the schema per connection: the tables this host uses, made when missing.
bool ExpertFile::MakeTables() {
    // Starts with the tables this file needs and strikes out each one the schema names; what is
    // left gets created. With two of three tables present, one CREATE runs.
    std::vector<const TableSchema*> missing = m_tables;
    {
        // The block finalizes the schema query before the first CREATE runs on the same
        // connection.
        Statement names;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, "select name from sqlite_master where type='table'", -1,
                               &statement, nullptr) != SQLITE_OK) {
            return false;
        }
        names.reset(statement);
        int step = 0;
        while (Row(step = sqlite3_step(statement))) {
            const auto* name = static_cast<const char16_t*>(sqlite3_column_text16(statement, 0));
            for (auto it = missing.begin(); it != missing.end(); ++it) {
                // An exact, case-sensitive comparison; a table stored in other letter case would
                // stay on the missing list.
                if (name != nullptr && std::u16string((*it)->name) == name) {
                    missing.erase(it);
                    break;
                }
            }
        }
        // The loop also ends on an error. A list cut short would make present tables look missing,
        // so anything but a full run counts as failure.
        if (step != SQLITE_DONE) {
            return false;
        }
    }
    // Each CREATE commits on its own. If the second of three fails, the first table stays, and the
    // next Db() call finds it and creates just the other two.
    for (const TableSchema* table : missing) {
        Statement create;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare16_v2(m_db, table->createSql, -1, &statement, nullptr) != SQLITE_OK) {
            return false;
        }
        create.reset(statement);
        if (!Done(statement)) {
            return false;
        }
    }
    return true;
}

sqlite3_stmt* ExpertFile::Get(CachedStatement& cached) {
    return cached.Get(Db());
}

// An immediate transaction takes the write lock here, so waiting for another writer happens before
// the first row and not in the middle of a list.
bool ExpertFile::Begin() {
    sqlite3_stmt* begin = Get(m_begin);
    if (begin == nullptr) {
        return false;
    }
    const StatementUse use(begin);
    return Done(begin);
}

bool ExpertFile::Commit() {
    sqlite3_stmt* commit = Get(m_commit);
    if (commit == nullptr) {
        return false;
    }
    const StatementUse use(commit);
    if (Done(commit)) {
        return true;
    }
    // A commit that fails, for instance because a reader holds the file, can leave the transaction
    // open. Without the rollback the next Begin would fail, as SQLite does not nest transactions.
    Rollback();
    return false;
}

void ExpertFile::Rollback() {
    // Uses m_db directly, so a rollback never opens a connection. A nonzero autocommit flag means
    // no transaction is open: after errors such as a full disk the engine may have rolled back by
    // itself, and another rollback would be an error.
    if (m_db == nullptr || sqlite3_get_autocommit(m_db) != 0) {
        return;
    }
    if (sqlite3_stmt* rollback = Get(m_rollback)) {
        const StatementUse use(rollback);
        Done(rollback);
    }
}

// Building this only stores paths and schema pointers; a file is opened when a member first needs
// it. Defaults, news and accounts lie in appDir, the user's parameters and mails in userDir.
struct ExpertHost::Files {
    Files(const std::string& appDir, const std::string& userDir)
        : defaults(appDir + "DefaultParamConfig.db",
                   {&SchemaOf(ConnectionId::DefaultParamConfig, TableId::ConfigBlob),
                    &SchemaOf(ConnectionId::DefaultParamConfig, TableId::LayoutBlob)}),
          user(userDir + "ParamConfig.db",
               {&SchemaOf(ConnectionId::UserParamConfig, TableId::ConfigBlob),
                &SchemaOf(ConnectionId::UserParamConfig, TableId::LayoutBlob),
                &SchemaOf(ConnectionId::UserParamConfig, TableId::Deal)}),
          mail(userDir + "Email.db", {&SchemaOf(ConnectionId::Email, TableId::Email)}),
          news(appDir + "News.db", {&SchemaOf(ConnectionId::News, TableId::News)}),
          accounts(appDir + "Account.db", {&SchemaOf(ConnectionId::Account, TableId::Account)}) {}

    ExpertFile defaults;
    ExpertFile user;
    ExpertFile mail;
    ExpertFile news;
    ExpertFile accounts;
};

struct ExpertHost::Statements {
    CachedStatement defaultBlob{u"select configblob from ParamConfigBlob where id = ?;"};
    // The same text as defaultBlob, but a compiled statement belongs to one connection, so each
    // file needs its own.
    CachedStatement userBlob{u"select configblob from ParamConfigBlob where id = ?;"};
    CachedStatement blobUpdate{u"Update ParamConfigBlob set configBlob = ? where id = ?;"};
    CachedStatement blobInsert{u"insert into ParamConfigBlob values(?,?);"};
    CachedStatement layoutUpdate{
        u"Update LayoutConfigBlob set nindex = ?, ndefault = ?, configBlob = ? "
        u"where id = ? and name = ?;"};
    CachedStatement layoutInsert{u"insert into LayoutConfigBlob values(?,?,?,?,?);"};
    CachedStatement layoutList{
        u"select name, nIndex, nDefault from LayoutConfigBlob where id = ? order by nIndex ASC;"};
    // Leaves configBlob out, so reordering layouts does not rewrite their contents.
    CachedStatement placement{
        u"Update LayoutConfigBlob set nindex = ?, nDefault = ? where id = ? and name = ?;"};
    CachedStatement dealInsert{u"insert into DealTable values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);"};
    // LoadDealInfo relies on the ascending order: the last row carries the largest deal_id.
    CachedStatement dealsAfter{u"select * from DealTable where time > ? order by deal_id ASC;"};
    CachedStatement dealMax{u"select max(deal_id) from DealTable;"};
    CachedStatement dealOne{u"select * from DealTable where deal_id = ?;"};
    CachedStatement dealDelete{u"delete from DealTable where time <= ? and deal_id != ?;"};
    CachedStatement mailInsert{u"insert into EmailTable values(?,?,?,?,?,?,?);"};
    CachedStatement mailPurge{u"delete from EmailTable where ETime < ?;"};
    CachedStatement mails{
        u"select Id, ETime, ReadFlag, Subject, Sender, Body from EmailTable "
        u"where ETime >= ? and DeleteFlag != 1 order by ETime desc;"};
    CachedStatement newsUpdate{u"Update NewsTable set Content = ? where Id = ?;"};
    CachedStatement newsInsert{u"insert into NewsTable values(?,?);"};
    CachedStatement newsContent{u"select Content from NewsTable where Id = ?;"};
    // The hand value arrives as text and the cast makes the engine parse it into a REAL.
    CachedStatement handUpdate{
        u"update allaccount set logintm = ?, bcheck = ?, handval = cast(? as real) "
        u"where account = ?;"};
    // Touches neither bcheck nor handval, so a stored setting survives a plain login.
    CachedStatement loginUpdate{u"update allaccount set logintm = ? where account = ?;"};
    CachedStatement accountInsert{u"insert into allaccount values(?,?,?,cast(? as real));"};
    CachedStatement hand{u"select bcheck, handval from allaccount where account = ?;"};
};

ExpertHost::ExpertHost(const std::string& appDir, const std::string& userDir)
    : m_files(std::make_unique<Files>(appDir, userDir)),
      m_statements(std::make_unique<Statements>()) {
    // The user's directory, as OpenDb makes it: each level that is missing.
    for (std::size_t slash = userDir.find('/', 1); slash != std::string::npos;
         slash = userDir.find('/', slash + 1)) {
        // SQLite creates a missing file but not a missing directory, so this must happen before
        // the first open. The search starts at 1 to pass over a leading slash: "/a/b/" gives "/a"
        // and then "/a/b". A failure is not reported here but shows up when a file cannot be
        // opened.
        MakeDir(userDir.substr(0, slash));
    }
}

// Defined here because the unique_ptr members need the complete Files and Statements types.
// Members go in reverse order of declaration, so the cached statements are finalized before their
// connections close.
ExpertHost::~ExpertHost() = default;

namespace {

// Returns 1 only for a blob of at least one byte; a missing row, an empty blob and an error all
// give 0 with length 0. The function cannot see the buffer's size, so the caller must provide room
// for the whole stored blob. A null buffer gets the length alone.
int LoadBlob(ExpertFile& file, CachedStatement& cached, E_DB_CONFIG_TYPE type, void* buffer,
             int& length) {
    length = 0;
    sqlite3_stmt* select = file.Get(cached);
    if (select == nullptr) {
        return 0;
    }
    const StatementUse use(select);
    sqlite3_bind_int(select, 1, type);
    const int step = sqlite3_step(select);
    if (Row(step)) {
        const void* bytes = sqlite3_column_blob(select, 0);
        length = sqlite3_column_bytes(select, 0);
        if (buffer != nullptr && length > 0) {
            // The engine's pointer is valid only until the statement is stepped or reset, so the
            // bytes are copied before the guard leaves scope.
            std::memcpy(buffer, bytes, static_cast<std::size_t>(length));
        }
    } else if (step != SQLITE_DONE) {
        return 0;
    }
    return length > 0 ? 1 : 0;
}

// An update of the stored row and, where the key is not stored, the insert: one statement for
// the common case, the engine's own transaction around it.
template <class BindUpdate, class BindInsert>
int UpdateOrInsert(ExpertFile& file, CachedStatement& updateSql, CachedStatement& insertSql,
                   BindUpdate&& bindUpdate, BindInsert&& bindInsert) {
    sqlite3_stmt* update = file.Get(updateSql);
    if (update == nullptr) {
        return 0;
    }
    {
        // The guard's block resets the update before the insert starts.
        const StatementUse use(update);
        bindUpdate(update);
        if (!ExpertFile::Done(update)) {
            return 0;
        }
    }
    // The count covers rows the WHERE clause matched, even if their new values equal the old ones,
    // so saving the same content twice does not lead to an insert. It must be read before another
    // write runs on this connection.
    if (sqlite3_changes(file.Db()) > 0) {
        return 1;
    }
    sqlite3_stmt* insert = file.Get(insertSql);
    if (insert == nullptr) {
        return 0;
    }
    const StatementUse use(insert);
    bindInsert(insert);
    return ExpertFile::Done(insert) ? 1 : 0;
}

}  // namespace

// No member writes this file's rows. Opening it creates a missing file with empty tables, and the
// load then returns 0.
int ExpertHost::LoadDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE type, void* buffer, int& length) {
    return LoadBlob(m_files->defaults, m_statements->defaultBlob, type, buffer, length);
}

int ExpertHost::LoadUserConfigParamBlobInfo(E_DB_CONFIG_TYPE type, void* buffer, int& length) {
    return LoadBlob(m_files->user, m_statements->userBlob, type, buffer, length);
}

int ExpertHost::SavUserConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes, int length) {
    // SQLite leaves a negative blob length undefined, so it is refused before any statement is
    // touched.
    if (length < 0) {
        return 0;
    }
    return UpdateOrInsert(
        m_files->user, m_statements->blobUpdate, m_statements->blobInsert,
        [&](sqlite3_stmt* update) {
            sqlite3_bind_blob(update, 1, bytes, length, SQLITE_STATIC);
            sqlite3_bind_int(update, 2, type);
        },
        [&](sqlite3_stmt* insert) {
            // The insert takes the key first, in column order, while the update takes the key
            // last, in its WHERE clause.
            sqlite3_bind_int(insert, 1, type);
            sqlite3_bind_blob(insert, 2, bytes, length, SQLITE_STATIC);
        });
}

// A layout is found by type and name together; index, default mark and blob are replaced as one.
int ExpertHost::SavUserLayoutBlobInfo(E_DB_CONFIG_TYPE type, const std::u16string& name, int index,
                                      int isDefault, const void* bytes, int length) {
    if (length < 0) {
        return 0;
    }
    return UpdateOrInsert(
        m_files->user, m_statements->layoutUpdate, m_statements->layoutInsert,
        [&](sqlite3_stmt* update) {
            sqlite3_bind_int(update, 1, index);
            sqlite3_bind_int(update, 2, isDefault);
            sqlite3_bind_blob(update, 3, bytes, length, SQLITE_STATIC);
            sqlite3_bind_int(update, 4, type);
            BindText(update, 5, name);
        },
        [&](sqlite3_stmt* insert) {
            sqlite3_bind_int(insert, 1, type);
            BindText(insert, 2, name);
            sqlite3_bind_int(insert, 3, index);
            sqlite3_bind_int(insert, 4, isDefault);
            sqlite3_bind_blob(insert, 5, bytes, length, SQLITE_STATIC);
        });
}

// Entries are appended in ascending nIndex and the list is not cleared first. If a step fails
// midway, the entries read so far stay in it and the result is 0.
int ExpertHost::LoadUserAllLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::vector<_LayoutInfo>& list) {
    sqlite3_stmt* select = m_files->user.Get(m_statements->layoutList);
    if (select == nullptr) {
        return 0;
    }
    const StatementUse use(select);
    sqlite3_bind_int(select, 1, type);
    int step = 0;
    while (Row(step = sqlite3_step(select))) {
        _LayoutInfo& entry = list.emplace_back();
        ReadText(select, 0, entry.strName);
        entry.nIndex = sqlite3_column_int(select, 1);
        entry.nDefault = sqlite3_column_int(select, 2);
    }
    return step == SQLITE_DONE ? 1 : 0;
}

// As the library's: the first entry that fails stops the list, those before it are stored.
int ExpertHost::SaveUserAllLayoutBlobInfo(E_DB_CONFIG_TYPE type,
                                          const std::vector<_LayoutInfo>& list) {
    ExpertFile& file = m_files->user;
    sqlite3_stmt* update = file.Get(m_statements->placement);
    // The statement is fetched before Begin, so a failed compile leaves no transaction open.
    if (update == nullptr || !file.Begin()) {
        return 0;
    }
    int result = 1;
    for (const _LayoutInfo& entry : list) {
        // One guard per entry: a statement that has been stepped must be reset before it can be
        // bound again, and the last one is reset before Commit.
        const StatementUse use(update);
        sqlite3_bind_int(update, 1, entry.nIndex);
        sqlite3_bind_int(update, 2, entry.nDefault);
        sqlite3_bind_int(update, 3, type);
        BindText(update, 4, entry.strName);
        // A name that is not stored matches no row, which is still a completed update and counts
        // as success.
        if (!ExpertFile::Done(update)) {
            result = 0;
            break;
        }
    }
    // The commit also runs after a break. If the second of three entries fails, the first is
    // stored, the third is not tried, and the result is 0.
    return file.Commit() ? result : 0;
}

// As the library's: a deal whose key is taken is skipped, one the lookups could not name is
// refused and reported, and any other failure undoes the list.
int ExpertHost::SaveDealInfo(const std::vector<st_Deal_Info_S>& deals) {
    ExpertFile& file = m_files->user;
    sqlite3_stmt* insert = file.Get(m_statements->dealInsert);
    if (insert == nullptr || !file.Begin()) {
        return 0;
    }
    int result = 1;
    for (const st_Deal_Info_S& deal : deals) {
        // The other deals of the list are still stored: with a deal_id of 2^63 in the middle of
        // three, the first and third are committed and the result is 0. After this test only
        // order_id and relate can take the REAL branch of BindDealNumber.
        if (deal.deal_id >= kTwoTo63 || deal.time >= kTwoTo63) {
            result = 0;
            continue;
        }
        const StatementUse use(insert);
        BindDealNumber(insert, 1, deal.deal_id);
        BindDealNumber(insert, 2, deal.order_id);
        BindDealNumber(insert, 3, deal.relate);
        BindDealNumber(insert, 4, deal.time);
        BindText(insert, 5, deal.symbol);
        sqlite3_bind_int(insert, 6, deal.type);
        sqlite3_bind_int(insert, 7, deal.entry);
        sqlite3_bind_double(insert, 8, deal.volume);
        sqlite3_bind_double(insert, 9, deal.price);
        sqlite3_bind_double(insert, 10, deal.commission);
        sqlite3_bind_double(insert, 11, deal.swap);
        sqlite3_bind_double(insert, 12, deal.profit);
        BindText(insert, 13, deal.uid);
        BindText(insert, 14, deal.comment);
        BindText(insert, 15, deal.ext);
        // Stepped directly because Done would not tell a constraint from other errors. A
        // constraint failure undoes just this insert and leaves the transaction open for the next
        // deal.
        const int step = sqlite3_step(insert);
        if (step != SQLITE_DONE && step != SQLITE_CONSTRAINT) {
            file.Rollback();
            return 0;
        }
    }
    return file.Commit() ? result : 0;
}

// Reports the last deal id along with the deals later than afterTime. With deal 5 at time 100 and
// deal 9 at 200, afterTime 150 appends deal 9 and reports 9; afterTime 300 appends nothing and
// still reports 9, taken from the max query.
int ExpertHost::LoadDealInfo(uint64_t afterTime, uint64_t& lastDealId,
                             std::vector<st_Deal_Info_S>& deals) {
    lastDealId = 0;
    ExpertFile& file = m_files->user;
    sqlite3_stmt* select = file.Get(m_statements->dealsAfter);
    if (select == nullptr) {
        return 0;
    }
    {
        // The block releases the first query before the max query starts.
        const StatementUse use(select);
        BindDealNumber(select, 1, afterTime);
        int step = 0;
        while (Row(step = sqlite3_step(select))) {
            ReadDealRow(select, deals.emplace_back());
            lastDealId = deals.back().deal_id;
        }
        if (step != SQLITE_DONE) {
            return 0;
        }
    }
    if (lastDealId != 0) {
        return 1;
    }
    sqlite3_stmt* max = file.Get(m_statements->dealMax);
    if (max == nullptr) {
        return 0;
    }
    const StatementUse use(max);
    const int step = sqlite3_step(max);
    if (Row(step)) {
        // max() over an empty table gives one row holding NULL, which reads as 0, so an empty
        // table is a success with lastDealId 0.
        lastDealId = static_cast<uint64_t>(sqlite3_column_int64(max, 0));
    }
    return Row(step) || step == SQLITE_DONE ? 1 : 0;
}

// A missing deal and a failed query both return 0, and deal is then left untouched.
int ExpertHost::LoadOneDealInfo(uint64_t dealId, st_Deal_Info_S& deal) {
    sqlite3_stmt* select = m_files->user.Get(m_statements->dealOne);
    if (select == nullptr) {
        return 0;
    }
    const StatementUse use(select);
    BindDealNumber(select, 1, dealId);
    if (!Row(sqlite3_step(select))) {
        return 0;
    }
    ReadDealRow(select, deal);
    return 1;
}

// The limit is inclusive, the counterpart of LoadDealInfo's strict comparison: a deal exactly at
// timeLimit is deleted here and not loaded there. Deleting nothing still returns 1.
int ExpertHost::DelDealInfo(uint64_t timeLimit, uint64_t dealIdToKeep) {
    sqlite3_stmt* remove = m_files->user.Get(m_statements->dealDelete);
    if (remove == nullptr) {
        return 0;
    }
    const StatementUse use(remove);
    BindDealNumber(remove, 1, timeLimit);
    BindDealNumber(remove, 2, dealIdToKeep);
    return ExpertFile::Done(remove) ? 1 : 0;
}

// The body's units are its little-endian bytes as they lie in memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the expert host binds bodies in place");

int ExpertHost::SaveEmail(const _E_MAIL& mail) {
    sqlite3_stmt* insert = m_files->mail.Get(m_statements->mailInsert);
    if (insert == nullptr) {
        return 0;
    }
    const StatementUse use(insert);
    // Id and ETime are stored as their low 32 bits read as a signed number: 4294967295 goes in as
    // -1.
    sqlite3_bind_int(insert, 1, static_cast<int32_t>(static_cast<uint32_t>(mail.Id)));
    sqlite3_bind_int(insert, 2, static_cast<int32_t>(static_cast<uint32_t>(mail.ETime)));
    sqlite3_bind_int(insert, 3, mail.ReadFlag == 1 ? 1 : 0);
    sqlite3_bind_int(insert, 4, mail.DeleteFlag == 1 ? 1 : 0);
    BindText(insert, 5, mail.Subject);
    BindText(insert, 6, mail.Sender);
    // Bound as a blob, so the engine stores the bytes unconverted.
    sqlite3_bind_blob(insert, 7, mail.Body.data(), TextBytes(mail.Body), SQLITE_STATIC);
    const int step = sqlite3_step(insert);
    // A mail the table's constraints refuse is not stored and leaves the existing row alone, yet
    // counts as success.
    return step == SQLITE_DONE || step == SQLITE_CONSTRAINT ? 1 : 0;
}

// The query leaves DeleteFlag out: every mail it selects reads back as not deleted.
int ExpertHost::LoadEmails(std::vector<_E_MAIL>& mails, uint32_t referenceTime, int purge) {
    mails.clear();
    // The subtraction wraps in 32 bits and the result is read as signed, the same form SaveEmail
    // gives ETime. 1700000000 gives 1692224000; a reference of 0 gives -7776000, below every time
    // that is not negative.
    const auto cutoff = static_cast<int32_t>(referenceTime - kMailWindowSeconds);
    if (purge != 0) {
        sqlite3_stmt* remove = m_files->mail.Get(m_statements->mailPurge);
        if (remove == nullptr) {
            return 0;
        }
        const StatementUse use(remove);
        // Purge and query share the cutoff, one with < and one with >=, so a mail exactly at the
        // cutoff is kept and listed.
        sqlite3_bind_int(remove, 1, cutoff);
        if (!ExpertFile::Done(remove)) {
            return 0;
        }
    }
    sqlite3_stmt* select = m_files->mail.Get(m_statements->mails);
    if (select == nullptr) {
        return 0;
    }
    const StatementUse use(select);
    sqlite3_bind_int(select, 1, cutoff);
    int step = 0;
    while (Row(step = sqlite3_step(select))) {
        _E_MAIL& mail = mails.emplace_back();
        // Widened through a signed 64-bit value, so a stored -1 becomes 2^64 - 1 and not
        // 4294967295.
        mail.Id = static_cast<uint64_t>(int64_t{sqlite3_column_int(select, 0)});
        mail.ETime = sqlite3_column_int(select, 1);
        mail.ReadFlag = sqlite3_column_int(select, 2) == 1 ? 1 : 0;
        ReadText(select, 3, mail.Subject);
        ReadText(select, 4, mail.Sender);
        const auto* body = static_cast<const char16_t*>(sqlite3_column_blob(select, 5));
        // An empty blob comes back as a null pointer; the new entry's Body is then left as it was
        // built.
        if (body != nullptr) {
            mail.Body.assign(
                body, static_cast<std::size_t>(sqlite3_column_bytes(select, 5)) / sizeof(char16_t));
        }
    }
    return step == SQLITE_DONE ? 1 : 0;
}

int ExpertHost::SaveNews(const std::u16string& id, const std::u16string& content) {
    return UpdateOrInsert(
        m_files->news, m_statements->newsUpdate, m_statements->newsInsert,
        [&](sqlite3_stmt* update) {
            BindText(update, 1, content);
            BindText(update, 2, id);
        },
        [&](sqlite3_stmt* insert) {
            BindText(insert, 1, id);
            BindText(insert, 2, content);
        });
}

int ExpertHost::LoadNews(const std::u16string& id, std::u16string& content) {
    sqlite3_stmt* select = m_files->news.Get(m_statements->newsContent);
    if (select == nullptr) {
        return 0;
    }
    const StatementUse use(select);
    BindText(select, 1, id);
    const int step = sqlite3_step(select);
    // Cleared once the query has run, so an unknown id returns 1 with empty content, unlike
    // LoadOneDealInfo, where a missing row is 0. If the statement cannot be had, content keeps its
    // old value.
    content.clear();
    if (Row(step)) {
        ReadText(select, 0, content);
    }
    return Row(step) || step == SQLITE_DONE ? 1 : 0;
}

// The login time and the setting in one statement, so in one transaction. The hand value goes
// in as the store writes it, six decimals read by the engine as a REAL.
int ExpertHost::SaveUserHandInfo(const std::u16string& account, int check, float handValue) {
    // Infinity and NaN would print as words, which the engine's cast would turn into 0.
    if (!std::isfinite(handValue)) {
        return 0;
    }
    // The largest float prints 39 digits before the point, so with sign, point, six decimals and
    // terminator 48 bytes are enough.
    char hand[64];
    std::snprintf(hand, sizeof hand, "%f", double{handValue});
    // Read once, so update and insert would store the same time.
    const sqlite3_int64 loginTime = time(nullptr);
    // Check 0 with hand value 0 means no setting: an existing row only gets a new login time,
    // while a new account is inserted with both zeros.
    const bool setting = check != 0 || handValue != 0.0f;
    return UpdateOrInsert(
        m_files->accounts, setting ? m_statements->handUpdate : m_statements->loginUpdate,
        m_statements->accountInsert,
        [&](sqlite3_stmt* update) {
            sqlite3_bind_int64(update, 1, loginTime);
            // Must follow the same flag as the choice of statement, because the account is
            // parameter 4 in handUpdate but 2 in loginUpdate.
            if (setting) {
                sqlite3_bind_int(update, 2, check);
                sqlite3_bind_text(update, 3, hand, -1, SQLITE_STATIC);
                BindText(update, 4, account);
            } else {
                BindText(update, 2, account);
            }
        },
        [&](sqlite3_stmt* insert) {
            BindText(insert, 1, account);
            sqlite3_bind_int64(insert, 2, loginTime);
            sqlite3_bind_int(insert, 3, check);
            sqlite3_bind_text(insert, 4, hand, -1, SQLITE_STATIC);
        });
}

// For an account that is not stored the result is 0 and both out-parameters keep the caller's
// values. A hand value of 1.1f, stored as the REAL 1.1, narrows back to 1.1f.
int ExpertHost::LoadDeaultHandInfo(const std::u16string& account, int& check, float& handValue) {
    sqlite3_stmt* select = m_files->accounts.Get(m_statements->hand);
    if (select == nullptr) {
        return 0;
    }
    const StatementUse use(select);
    BindText(select, 1, account);
    if (!Row(sqlite3_step(select))) {
        return 0;
    }
    check = sqlite3_column_int(select, 0);
    handValue = static_cast<float>(sqlite3_column_double(select, 1));
    return 1;
}

}  // namespace vaultry::bench
