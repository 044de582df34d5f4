// Each workload prepares its file once, outside the timed loop, then times one call of the
// member (or the same statements by hand) per iteration. The library works on its own files in
// the application directory and UserData/bench/; the baseline on files of the same names and
// schema in baseline/, opened through the same UTF-16 interface.
#include "Workloads.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "HeapCounter.h"
#include "RawSqlite.h"
#include "store/ConnectionTable.h"
#include "vaultry/Vaultry.h"

namespace vaultry::bench {

namespace {

// The store's tables, with their CREATE texts, as its connection table holds them.
constexpr const TableSchema& kUserConfigBlobTable =
    SchemaOf(ConnectionId::UserParamConfig, TableId::ConfigBlob);
constexpr const TableSchema& kLayoutBlobTable =
    SchemaOf(ConnectionId::UserParamConfig, TableId::LayoutBlob);
constexpr const TableSchema& kDealTable = SchemaOf(ConnectionId::UserParamConfig, TableId::Deal);
constexpr const TableSchema& kEmailTable = SchemaOf(ConnectionId::Email, TableId::Email);
constexpr const TableSchema& kNewsTable = SchemaOf(ConnectionId::News, TableId::News);
constexpr const TableSchema& kAccountTable = SchemaOf(ConnectionId::Account, TableId::Account);

constexpr E_DB_CONFIG_TYPE kType{7};
constexpr int kBlobBytes = 4096;
constexpr int kLayouts = 50;
constexpr int kDealsSaved = 1000;
constexpr int kDealsLoaded = 100000;
constexpr int kMails = 10000;
constexpr uint32_t kMailTime0 = 1700000000;

std::string ExecutableDir() {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        Die(nullptr, "readlink");
    }
    std::string path(self, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1);
}

const std::string& AppDir() {
    static const std::string dir = ExecutableDir();
    return dir;
}

std::u16string BaselineFile(const char* name) {
    static const bool made = mkdir((AppDir() + "baseline").c_str(), 0755) == 0 || errno == EEXIST;
    if (!made) {
        Die(nullptr, "mkdir baseline");
    }
    return U16(AppDir() + "baseline/" + name);
}

CVaultry& Store() {
    static CVaultry* store = [] {
        CVaultry* instance = CVaultry::GetInstance();
        if (instance == nullptr || instance->OpenDb(u"bench") != 1) {
            Die(nullptr, "store");
        }
        return instance;
    }();
    return *store;
}

// A file of the library's user; the store makes its directory when it selects the user.
std::u16string LibraryUserFile(const char* name) {
    Store();
    return U16(AppDir() + "UserData/bench/" + name);
}

void Check(benchmark::State& state, int result) {
    if (result != 1) {
        state.SkipWithError("member returned 0");
    }
}

std::u16string Number(long long value) {
    return U16(std::to_string(value));
}

// One statement in the store's own transaction: begin, the work, commit.
template <class Work>
void InTransaction(RawDb& db, Work&& work) {
    db.Exec(u"begin transaction;");
    work();
    db.Exec(u"commit transaction;");
}

std::vector<unsigned char> Bytes(int count) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 31 + 7);
    }
    return bytes;
}

// ---- Configuration blobs -------------------------------------------------------------------

void BaselineProbeBlob(RawDb& db) {
    db.EnsureTable(kUserConfigBlobTable.name, kUserConfigBlobTable.createSql);
    InTransaction(db, [&] {
        Statement select = db.Prepare(u"select configblob from ParamConfigBlob where id = " +
                                      Number(kType) + u";");
        benchmark::DoNotOptimize(sqlite3_step(select.get()));
    });
}

// Two blobs taken in turn, so every save changes the stored bytes (the engine writes nothing
// for an update to the same bytes).
std::vector<unsigned char> Bytes(int count, int turn) {
    std::vector<unsigned char> bytes = Bytes(count);
    bytes[0] = static_cast<unsigned char>(turn & 1);
    return bytes;
}

void LibraryConfigSave(benchmark::State& state) {
    const std::vector<unsigned char> blobs[] = {Bytes(kBlobBytes, 0), Bytes(kBlobBytes, 1)};
    int turn = 0;
    Check(state, Store().SavUserConfigParamBlobInfo(kType, blobs[0].data(), kBlobBytes));
    for (auto _ : state) {
        Check(state,
              Store().SavUserConfigParamBlobInfo(kType, blobs[turn ^= 1].data(), kBlobBytes));
    }
}

void BaselineConfigSave(benchmark::State& state, Journal journal) {
    const std::vector<unsigned char> blobs[] = {Bytes(kBlobBytes, 0), Bytes(kBlobBytes, 1)};
    int turn = 0;
    RawDb db(BaselineFile("ParamConfig.db"), journal);
    db.EnsureTable(kUserConfigBlobTable.name, kUserConfigBlobTable.createSql);
    db.Exec(u"insert or ignore into ParamConfigBlob values(" + Number(kType) + u",x'00');");
    for (auto _ : state) {
        BaselineProbeBlob(db);
        db.EnsureTable(kUserConfigBlobTable.name, kUserConfigBlobTable.createSql);
        InTransaction(db, [&] {
            Statement update =
                db.Prepare(u"Update ParamConfigBlob set configBlob=(?) where id = (?);");
            sqlite3_bind_blob(update.get(), 1, blobs[turn ^= 1].data(), kBlobBytes,
                              SQLITE_TRANSIENT);
            sqlite3_bind_int(update.get(), 2, kType);
            db.StepWrite(update.get());
        });
    }
}

void BaselineConfigSaveSameJournal(benchmark::State& state) {
    BaselineConfigSave(state, Journal::Truncate);
}

void BaselineConfigSaveDefaultJournal(benchmark::State& state) {
    BaselineConfigSave(state, Journal::Delete);
}

void LibraryConfigLoad(benchmark::State& state) {
    const std::vector<unsigned char> blob = Bytes(kBlobBytes);
    Check(state, Store().SavUserConfigParamBlobInfo(kType, blob.data(), kBlobBytes));
    std::vector<unsigned char> buffer(kBlobBytes);
    for (auto _ : state) {
        int length = 0;
        Check(state, Store().LoadUserConfigParamBlobInfo(kType, buffer.data(), length));
    }
}

void BaselineConfigLoad(benchmark::State& state) {
    const std::vector<unsigned char> blob = Bytes(kBlobBytes);
    RawDb db(BaselineFile("ParamConfig.db"));
    db.EnsureTable(kUserConfigBlobTable.name, kUserConfigBlobTable.createSql);
    {
        Statement replace = db.Prepare(u"insert or replace into ParamConfigBlob values(?,?);");
        sqlite3_bind_int(replace.get(), 1, kType);
        sqlite3_bind_blob(replace.get(), 2, blob.data(), kBlobBytes, SQLITE_TRANSIENT);
        db.StepWrite(replace.get());
    }
    std::vector<unsigned char> buffer(kBlobBytes);
    for (auto _ : state) {
        db.EnsureTable(kUserConfigBlobTable.name, kUserConfigBlobTable.createSql);
        InTransaction(db, [&] {
            Statement select = db.Prepare(u"select configblob from ParamConfigBlob where id = " +
                                          Number(kType) + u";");
            if (sqlite3_step(select.get()) == SQLITE_ROW) {
                const int length = sqlite3_column_bytes(select.get(), 0);
                std::memcpy(buffer.data(), sqlite3_column_blob(select.get(), 0),
                            static_cast<std::size_t>(length));
            }
        });
    }
}

// The two baselines of a list save: the list's statement in a transaction of its own per entry,
// and the whole list through one compiled statement in one transaction.
template <class List, class Bind>
void SavePerEntry(RawDb& db, const TableSchema& table, const char16_t* sql, const List& list,
                  Bind&& bind) {
    for (const auto& entry : list) {
        db.EnsureTable(table.name, table.createSql);
        InTransaction(db, [&] {
            Statement statement = db.Prepare(sql);
            bind(statement.get(), entry);
            db.StepWrite(statement.get());
        });
    }
}

template <class List, class Bind>
void SaveInOneTransaction(RawDb& db, const TableSchema& table, const char16_t* sql,
                          const List& list, Bind&& bind) {
    db.EnsureTable(table.name, table.createSql);
    db.Exec(u"begin immediate transaction;");
    {
        Statement statement = db.Prepare(sql);
        for (const auto& entry : list) {
            bind(statement.get(), entry);
            db.StepWrite(statement.get());
        }
    }
    db.Exec(u"commit transaction;");
}

// ---- Layouts -------------------------------------------------------------------------------

std::u16string LayoutName(int i) {
    return u"Layout " + Number(i);
}

void LibraryLayoutSave(benchmark::State& state) {
    const std::vector<unsigned char> blob = Bytes(1024);
    for (auto _ : state) {
        for (int i = 0; i < kLayouts; ++i) {
            Check(state, Store().SavUserLayoutBlobInfo(kType, LayoutName(i), i, i == 0 ? 1 : 0,
                                                       blob.data(), 1024));
        }
    }
}

void BaselineLayoutSave(benchmark::State& state) {
    const std::vector<unsigned char> blob = Bytes(1024);
    RawDb db(BaselineFile("ParamConfig.db"));
    const TableSchema& table = kLayoutBlobTable;
    auto layoutStatement = [&](const char16_t* sql) {
        db.EnsureTable(table.name, table.createSql);
        db.Exec(u"begin transaction;");
        Statement statement = db.Prepare(sql);
        return statement;
    };
    for (auto _ : state) {
        for (int i = 0; i < kLayouts; ++i) {
            const std::u16string name = LayoutName(i);
            bool present = false;
            {
                Statement select = layoutStatement(
                    u"select configBlob from LayoutConfigBlob where id = (?) and name = (?);");
                sqlite3_bind_int(select.get(), 1, kType);
                sqlite3_bind_text16(select.get(), 2, name.c_str(), -1, SQLITE_TRANSIENT);
                present = sqlite3_step(select.get()) == SQLITE_ROW;
            }
            db.Exec(u"commit transaction;");
            {
                Statement write = layoutStatement(
                    present ? u"Update LayoutConfigBlob set nindex = (?) ,ndefault=(?) "
                              u",configBlob=(?)   where id = (?) and name = (?);"
                            : u"insert into LayoutConfigBlob values(?,?,?,?,?);");
                if (present) {
                    sqlite3_bind_int(write.get(), 1, i);
                    sqlite3_bind_int(write.get(), 2, i == 0 ? 1 : 0);
                    sqlite3_bind_blob(write.get(), 3, blob.data(), 1024, SQLITE_TRANSIENT);
                    sqlite3_bind_int(write.get(), 4, kType);
                    sqlite3_bind_text16(write.get(), 5, name.c_str(), -1, SQLITE_TRANSIENT);
                } else {
                    sqlite3_bind_int(write.get(), 1, kType);
                    sqlite3_bind_text16(write.get(), 2, name.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_int(write.get(), 3, i);
                    sqlite3_bind_int(write.get(), 4, i == 0 ? 1 : 0);
                    sqlite3_bind_blob(write.get(), 5, blob.data(), 1024, SQLITE_TRANSIENT);
                }
                db.StepWrite(write.get());
            }
            db.Exec(u"commit transaction;");
        }
    }
}

// Two orders taken in turn, so every save-all changes every entry's index.
std::vector<_LayoutInfo> LayoutList(int turn) {
    std::vector<_LayoutInfo> list;
    for (int i = 0; i < kLayouts; ++i) {
        list.push_back(_LayoutInfo{LayoutName(i), turn == 0 ? kLayouts - i : i, i == 1 ? 1 : 0});
    }
    return list;
}

void StoreLayoutsOnce() {
    static const bool stored = [] {
        const std::vector<unsigned char> blob = Bytes(1024);
        for (int i = 0; i < kLayouts; ++i) {
            Store().SavUserLayoutBlobInfo(kType, LayoutName(i), i, 0, blob.data(), 1024);
        }
        return true;
    }();
    benchmark::DoNotOptimize(stored);
}

void BaselineStoreLayoutsOnce(RawDb& db) {
    const std::vector<unsigned char> blob = Bytes(1024);
    db.EnsureTable(kLayoutBlobTable.name, kLayoutBlobTable.createSql);
    InTransaction(db, [&] {
        Statement insert = db.Prepare(u"insert or ignore into LayoutConfigBlob values(?,?,?,?,?);");
        for (int i = 0; i < kLayouts; ++i) {
            const std::u16string name = LayoutName(i);
            sqlite3_bind_int(insert.get(), 1, kType);
            sqlite3_bind_text16(insert.get(), 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert.get(), 3, i);
            sqlite3_bind_int(insert.get(), 4, 0);
            sqlite3_bind_blob(insert.get(), 5, blob.data(), 1024, SQLITE_TRANSIENT);
            db.StepWrite(insert.get());
        }
    });
}

std::u16string ColumnText(sqlite3_stmt* statement, int column) {
    const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(statement, column));
    if (text == nullptr) {
        return {};
    }
    return std::u16string(
        text,
        static_cast<std::size_t>(sqlite3_column_bytes16(statement, column)) / sizeof(char16_t));
}

void LibraryLayoutListLoad(benchmark::State& state) {
    StoreLayoutsOnce();
    for (auto _ : state) {
        std::vector<_LayoutInfo> list;
        Check(state, Store().LoadUserAllLayoutBlobInfo(kType, list));
        benchmark::DoNotOptimize(list.data());
    }
}

void BaselineLayoutListLoad(benchmark::State& state) {
    RawDb db(BaselineFile("ParamConfig.db"));
    BaselineStoreLayoutsOnce(db);
    for (auto _ : state) {
        std::vector<_LayoutInfo> list;
        db.EnsureTable(kLayoutBlobTable.name, kLayoutBlobTable.createSql);
        InTransaction(db, [&] {
            Statement select =
                db.Prepare(u"select name , nIndex , nDefault from LayoutConfigBlob where id = " +
                           Number(kType) + u" order by nIndex ASC;");
            while (sqlite3_step(select.get()) == SQLITE_ROW) {
                list.push_back(_LayoutInfo{ColumnText(select.get(), 0),
                                           sqlite3_column_int(select.get(), 1),
                                           sqlite3_column_int(select.get(), 2)});
            }
        });
        benchmark::DoNotOptimize(list.data());
    }
}

void LibraryLayoutListSave(benchmark::State& state) {
    StoreLayoutsOnce();
    std::vector<_LayoutInfo> lists[] = {LayoutList(0), LayoutList(1)};
    int turn = 0;
    for (auto _ : state) {
        Check(state, Store().SaveUserAllLayoutBlobInfo(kType, &lists[turn ^= 1]));
    }
}

const char16_t kLayoutIndexUpdate[] =
    u"Update LayoutConfigBlob set nindex = (?) ,nDefault=(?)    where id = (?) and name = (?);";

void BindLayoutIndex(sqlite3_stmt* update, const _LayoutInfo& entry) {
    sqlite3_bind_int(update, 1, entry.nIndex);
    sqlite3_bind_int(update, 2, entry.nDefault);
    sqlite3_bind_int(update, 3, kType);
    sqlite3_bind_text16(update, 4, entry.strName.c_str(), -1, SQLITE_TRANSIENT);
}

void BaselineLayoutListSavePerEntry(benchmark::State& state) {
    RawDb db(BaselineFile("ParamConfig.db"));
    BaselineStoreLayoutsOnce(db);
    const std::vector<_LayoutInfo> lists[] = {LayoutList(0), LayoutList(1)};
    int turn = 0;
    for (auto _ : state) {
        SavePerEntry(db, kLayoutBlobTable, kLayoutIndexUpdate, lists[turn ^= 1], BindLayoutIndex);
    }
}

void BaselineLayoutListSaveOneTransaction(benchmark::State& state) {
    RawDb db(BaselineFile("ParamConfig.db"));
    BaselineStoreLayoutsOnce(db);
    const std::vector<_LayoutInfo> lists[] = {LayoutList(0), LayoutList(1)};
    int turn = 0;
    for (auto _ : state) {
        SaveInOneTransaction(db, kLayoutBlobTable, kLayoutIndexUpdate, lists[turn ^= 1],
                             BindLayoutIndex);
    }
}

// ---- Deals ---------------------------------------------------------------------------------

st_Deal_Info_S MakeDeal(int i) {
    st_Deal_Info_S deal;
    deal.deal_id = static_cast<uint64_t>(i) + 1;
    deal.order_id = 5000000 + static_cast<uint64_t>(i);
    deal.relate = static_cast<uint64_t>(i / 2);
    deal.time = 1700000000 + static_cast<uint64_t>(i);
    deal.symbol = i % 3 == 0 ? u"EURUSD" : u"XAUUSD";
    deal.type = static_cast<uint8_t>(i % 2);
    deal.entry = static_cast<uint8_t>(i % 3);
    deal.volume = 0.01 * (i % 100 + 1);
    deal.price = 1.08 + i * 1e-5;
    deal.commission = -0.35;
    deal.swap = i % 7 == 0 ? -1.25 : 0.0;
    deal.profit = (i % 11) * 3.5 - 12.0;
    deal.uid = u"8021" + Number(i % 1000);
    deal.comment = i % 4 == 0 ? u"" : u"closed by take profit #" + Number(i);
    return deal;
}

std::vector<st_Deal_Info_S> MakeDeals(int count) {
    std::vector<st_Deal_Info_S> deals;
    deals.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        deals.push_back(MakeDeal(i));
    }
    return deals;
}

const char16_t kInsertDeal[] = u"insert into DealTable values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);";

void BindDeal(sqlite3_stmt* insert, const st_Deal_Info_S& deal) {
    sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(deal.deal_id));
    sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(deal.order_id));
    sqlite3_bind_int64(insert, 3, static_cast<sqlite3_int64>(deal.relate));
    sqlite3_bind_int64(insert, 4, static_cast<sqlite3_int64>(deal.time));
    sqlite3_bind_text16(insert, 5, deal.symbol.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 6, deal.type);
    sqlite3_bind_int(insert, 7, deal.entry);
    sqlite3_bind_double(insert, 8, deal.volume);
    sqlite3_bind_double(insert, 9, deal.price);
    sqlite3_bind_double(insert, 10, deal.commission);
    sqlite3_bind_double(insert, 11, deal.swap);
    sqlite3_bind_double(insert, 12, deal.profit);
    sqlite3_bind_text16(insert, 13, deal.uid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text16(insert, 14, deal.comment.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text16(insert, 15, deal.ext.c_str(), -1, SQLITE_TRANSIENT);
}

// Fills a file's DealTable in one transaction, as the fixture of the loads.
void ClearDeals(RawDb& db);

void FillDeals(const std::u16string& path, int count) {
    RawDb db(path);
    ClearDeals(db);
    SaveInOneTransaction(db, kDealTable, kInsertDeal, MakeDeals(count), BindDeal);
}

void ClearDeals(RawDb& db) {
    db.EnsureTable(kDealTable.name, kDealTable.createSql);
    db.Exec(u"delete from DealTable;");
}

void LibraryDealSave(benchmark::State& state) {
    const std::vector<st_Deal_Info_S> deals = MakeDeals(kDealsSaved);
    Store().SaveDealInfo(&deals);  // creates the table before the other connection clears it
    RawDb clearer(LibraryUserFile("ParamConfig.db"));
    for (auto _ : state) {
        state.PauseTiming();
        ClearDeals(clearer);
        state.ResumeTiming();
        Check(state, Store().SaveDealInfo(&deals));
    }
}

void BaselineDealSavePerDeal(benchmark::State& state) {
    const std::vector<st_Deal_Info_S> deals = MakeDeals(kDealsSaved);
    RawDb db(BaselineFile("ParamConfig.db"));
    for (auto _ : state) {
        state.PauseTiming();
        ClearDeals(db);
        state.ResumeTiming();
        SavePerEntry(db, kDealTable, kInsertDeal, deals, BindDeal);
    }
}

void BaselineDealSaveOneTransaction(benchmark::State& state) {
    const std::vector<st_Deal_Info_S> deals = MakeDeals(kDealsSaved);
    RawDb db(BaselineFile("ParamConfig.db"));
    for (auto _ : state) {
        state.PauseTiming();
        ClearDeals(db);
        state.ResumeTiming();
        SaveInOneTransaction(db, kDealTable, kInsertDeal, deals, BindDeal);
    }
}

// The hand-written reading of a "select *" row of DealTable.
st_Deal_Info_S ReadDealRow(sqlite3_stmt* row) {
    st_Deal_Info_S deal;
    deal.deal_id = static_cast<uint64_t>(sqlite3_column_int64(row, 0));
    deal.order_id = static_cast<uint64_t>(sqlite3_column_int64(row, 1));
    deal.relate = static_cast<uint64_t>(sqlite3_column_int64(row, 2));
    deal.time = static_cast<uint64_t>(sqlite3_column_int64(row, 3));
    deal.symbol = ColumnText(row, 4);
    deal.type = static_cast<uint8_t>(sqlite3_column_int(row, 5));
    deal.entry = static_cast<uint8_t>(sqlite3_column_int(row, 6));
    deal.volume = sqlite3_column_double(row, 7);
    deal.price = sqlite3_column_double(row, 8);
    deal.commission = sqlite3_column_double(row, 9);
    deal.swap = sqlite3_column_double(row, 10);
    deal.profit = sqlite3_column_double(row, 11);
    deal.uid = ColumnText(row, 12);
    deal.comment = ColumnText(row, 13);
    deal.ext = ColumnText(row, 14);
    return deal;
}

// The least heap a text needs: beyond the string's inline buffer, its units and a terminator.
// Spare capacity is not counted, so a load that over-allocates texts shows it in its ratio.
std::size_t TextHeap(const std::u16string& text) {
    return text.size() > std::u16string().capacity() ? (text.size() + 1) * sizeof(char16_t) : 0;
}

std::size_t RecordBytes(const std::vector<st_Deal_Info_S>& deals) {
    std::size_t bytes = deals.size() * sizeof(st_Deal_Info_S);
    for (const st_Deal_Info_S& deal : deals) {
        bytes += TextHeap(deal.symbol) + TextHeap(deal.uid) + TextHeap(deal.comment) +
                 TextHeap(deal.ext);
    }
    return bytes;
}

std::size_t RecordBytes(const std::vector<_E_MAIL>& mails) {
    std::size_t bytes = mails.size() * sizeof(_E_MAIL);
    for (const _E_MAIL& mail : mails) {
        bytes += TextHeap(mail.Subject) + TextHeap(mail.Sender) + TextHeap(mail.Body);
    }
    return bytes;
}

// One untimed load into an empty list, counting the peak of the heap and of the engine's own
// memory above what both held before; reported beside the records the list ends up holding.
template <class Record, class Load>
void CountPeak(benchmark::State& state, Load&& load) {
    std::vector<Record> list;
    const std::size_t heapBefore = ResetHeapPeak();
    const sqlite3_int64 engineBefore = sqlite3_memory_used();
    sqlite3_memory_highwater(1);
    load(list);
    const double peak = static_cast<double>(HeapPeak() - heapBefore) +
                        static_cast<double>(sqlite3_memory_highwater(0) - engineBefore);
    const double records = static_cast<double>(RecordBytes(list));
    state.counters["peak_MiB"] = peak / (1 << 20);
    state.counters["records_MiB"] = records / (1 << 20);
}

// Times load(list) into a fresh list per iteration, then counts its peak once.
template <class Record, class Load>
void TimeListLoad(benchmark::State& state, Load&& load) {
    for (auto _ : state) {
        std::vector<Record> list;
        load(list);
        benchmark::DoNotOptimize(list.data());
    }
    CountPeak<Record>(state, load);
}

void LibraryDealLoad(benchmark::State& state) {
    FillDeals(LibraryUserFile("ParamConfig.db"), kDealsLoaded);
    auto load = [&](std::vector<st_Deal_Info_S>& deals) {
        uint64_t last = 0;
        Check(state, Store().LoadDealInfo(0, last, deals));
    };
    TimeListLoad<st_Deal_Info_S>(state, load);
}

void BaselineDealLoad(benchmark::State& state) {
    FillDeals(BaselineFile("ParamConfig.db"), kDealsLoaded);
    RawDb db(BaselineFile("ParamConfig.db"));
    auto load = [&](std::vector<st_Deal_Info_S>& deals) {
        db.EnsureTable(kDealTable.name, kDealTable.createSql);
        InTransaction(db, [&] {
            Statement select =
                db.Prepare(u"select * from DealTable where time > 0 order by deal_id ASC ;");
            while (sqlite3_step(select.get()) == SQLITE_ROW) {
                deals.push_back(ReadDealRow(select.get()));
            }
        });
    };
    TimeListLoad<st_Deal_Info_S>(state, load);
}

void LibraryDealLoadOne(benchmark::State& state) {
    FillDeals(LibraryUserFile("ParamConfig.db"), kDealsLoaded);
    std::mt19937 random(11);
    for (auto _ : state) {
        st_Deal_Info_S deal;
        Check(state, Store().LoadOneDealInfo(random() % kDealsLoaded + 1, deal));
    }
}

void BaselineDealLoadOne(benchmark::State& state) {
    FillDeals(BaselineFile("ParamConfig.db"), kDealsLoaded);
    RawDb db(BaselineFile("ParamConfig.db"));
    std::mt19937 random(11);
    for (auto _ : state) {
        st_Deal_Info_S deal;
        db.EnsureTable(kDealTable.name, kDealTable.createSql);
        InTransaction(db, [&] {
            Statement select = db.Prepare(u"select * from DealTable where deal_id = " +
                                          Number(random() % kDealsLoaded + 1) + u";");
            if (sqlite3_step(select.get()) == SQLITE_ROW) {
                deal = ReadDealRow(select.get());
            }
        });
        benchmark::DoNotOptimize(deal.deal_id);
    }
}

// ---- Mails ---------------------------------------------------------------------------------

_E_MAIL MakeMail(int i) {
    _E_MAIL mail;
    mail.Id = static_cast<uint64_t>(i) + 1;
    mail.ETime = kMailTime0 + i;
    mail.ReadFlag = i % 2;
    mail.Subject = u"Margin call notice " + Number(i);
    mail.Sender = u"Risk desk";
    mail.Body = std::u16string(200 + i % 300, u'x') + u" regards";
    return mail;
}

std::string BodyBytes(const std::u16string& body) {
    std::string bytes;
    for (const char16_t unit : body) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

void BindMail(sqlite3_stmt* insert, const _E_MAIL& mail) {
    const std::string body = BodyBytes(mail.Body);
    sqlite3_bind_int(insert, 1, static_cast<int32_t>(mail.Id));
    sqlite3_bind_int(insert, 2, static_cast<int32_t>(mail.ETime));
    sqlite3_bind_int(insert, 3, mail.ReadFlag == 1 ? 1 : 0);
    sqlite3_bind_int(insert, 4, mail.DeleteFlag == 1 ? 1 : 0);
    sqlite3_bind_text16(insert, 5, mail.Subject.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text16(insert, 6, mail.Sender.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 7, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
}

const char16_t kInsertMail[] = u"insert into EmailTable values(?,?,?,?,?,?,?);";

void FillMails(const std::u16string& path, int count) {
    RawDb db(path);
    db.EnsureTable(kEmailTable.name, kEmailTable.createSql);
    db.Exec(u"delete from EmailTable;");
    std::vector<_E_MAIL> mails;
    for (int i = 0; i < count; ++i) {
        mails.push_back(MakeMail(i));
    }
    SaveInOneTransaction(db, kEmailTable, kInsertMail, mails, BindMail);
}

void LibraryMailSave(benchmark::State& state) {
    FillMails(LibraryUserFile("Email.db"), kMails);
    int next = kMails;
    for (auto _ : state) {
        Check(state, Store().SaveEmail(MakeMail(next++)));
    }
}

void BaselineMailSave(benchmark::State& state) {
    FillMails(BaselineFile("Email.db"), kMails);
    RawDb db(BaselineFile("Email.db"));
    int next = kMails;
    for (auto _ : state) {
        const _E_MAIL mail = MakeMail(next++);
        db.EnsureTable(kEmailTable.name, kEmailTable.createSql);
        InTransaction(db, [&] {
            Statement insert = db.Prepare(kInsertMail);
            BindMail(insert.get(), mail);
            db.StepWrite(insert.get());
        });
    }
}

const uint32_t kMailReference = kMailTime0 + kMails;

void LibraryMailLoad(benchmark::State& state) {
    FillMails(LibraryUserFile("Email.db"), kMails);
    auto load = [&](std::vector<_E_MAIL>& mails) {
        Check(state, Store().LoadEmails(mails, kMailReference, 0));
    };
    TimeListLoad<_E_MAIL>(state, load);
}

void BaselineMailLoad(benchmark::State& state) {
    FillMails(BaselineFile("Email.db"), kMails);
    RawDb db(BaselineFile("Email.db"));
    const std::u16string cutoff = Number(static_cast<int32_t>(kMailReference - 7776000u));
    auto load = [&](std::vector<_E_MAIL>& mails) {
        mails.clear();
        db.EnsureTable(kEmailTable.name, kEmailTable.createSql);
        InTransaction(db, [&] {
            Statement select = db.Prepare(
                u"select Id,ETime,ReadFlag,DeleteFlag,Subject,Sender,Body from "
                u"EmailTable where ETime >= " +
                cutoff + u" and  DeleteFlag != 1 order by ETime desc;");
            sqlite3_stmt* row = select.get();
            while (sqlite3_step(row) == SQLITE_ROW) {
                _E_MAIL mail;
                mail.Id = static_cast<uint64_t>(int64_t{sqlite3_column_int(row, 0)});
                mail.ETime = sqlite3_column_int(row, 1);
                mail.ReadFlag = sqlite3_column_int(row, 2) == 1 ? 1 : 0;
                mail.DeleteFlag = sqlite3_column_int(row, 3) == 1 ? 1 : 0;
                mail.Subject = ColumnText(row, 4);
                mail.Sender = ColumnText(row, 5);
                const auto* body = static_cast<const char16_t*>(sqlite3_column_blob(row, 6));
                if (body != nullptr) {
                    mail.Body.assign(body, static_cast<std::size_t>(sqlite3_column_bytes(row, 6)) /
                                               sizeof(char16_t));
                }
                mails.push_back(std::move(mail));
            }
        });
    };
    TimeListLoad<_E_MAIL>(state, load);
}

// ---- News and accounts ---------------------------------------------------------------------

const std::u16string kNewsId = u"news-20261224-0001";
const std::u16string kNewsContent(2000, u'n');

void LibraryNewsSave(benchmark::State& state) {
    for (auto _ : state) {
        Check(state, Store().SaveNews(kNewsId, kNewsContent));
    }
}

void BaselineNewsSave(benchmark::State& state) {
    RawDb db(BaselineFile("News.db"));
    db.EnsureTable(kNewsTable.name, kNewsTable.createSql);
    db.Exec(u"insert or ignore into NewsTable values('" + kNewsId + u"', '');");
    for (auto _ : state) {
        db.EnsureTable(kNewsTable.name, kNewsTable.createSql);
        bool present = false;
        InTransaction(db, [&] {
            Statement select = db.Prepare(u"select * from NewsTable where Id = ?;");
            sqlite3_bind_text16(select.get(), 1, kNewsId.c_str(), -1, SQLITE_TRANSIENT);
            present = sqlite3_step(select.get()) == SQLITE_ROW;
        });
        db.EnsureTable(kNewsTable.name, kNewsTable.createSql);
        InTransaction(db, [&] {
            Statement write =
                db.Prepare(present ? u"Update NewsTable set Content = (?) where Id = (?);"
                                   : u"insert into NewsTable values(?,?);");
            sqlite3_bind_text16(write.get(), present ? 1 : 2, kNewsContent.c_str(), -1,
                                SQLITE_TRANSIENT);
            sqlite3_bind_text16(write.get(), present ? 2 : 1, kNewsId.c_str(), -1,
                                SQLITE_TRANSIENT);
            db.StepWrite(write.get());
        });
    }
}

void LibraryNewsLoad(benchmark::State& state) {
    Store().SaveNews(kNewsId, kNewsContent);
    for (auto _ : state) {
        std::u16string content;
        Check(state, Store().LoadNews(kNewsId, content));
    }
}

void BaselineNewsLoad(benchmark::State& state) {
    RawDb db(BaselineFile("News.db"));
    db.EnsureTable(kNewsTable.name, kNewsTable.createSql);
    db.Exec(u"insert or replace into NewsTable values('" + kNewsId + u"', '" + kNewsContent +
            u"');");
    for (auto _ : state) {
        std::u16string content;
        db.EnsureTable(kNewsTable.name, kNewsTable.createSql);
        InTransaction(db, [&] {
            Statement select = db.Prepare(u"select Content from NewsTable where Id = ?;");
            sqlite3_bind_text16(select.get(), 1, kNewsId.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(select.get()) == SQLITE_ROW) {
                content = ColumnText(select.get(), 0);
            }
        });
        benchmark::DoNotOptimize(content.data());
    }
}

const std::u16string kAccount = u"80210001";

void LibraryAccountSave(benchmark::State& state) {
    for (auto _ : state) {
        Check(state, Store().SaveUserHandInfo(kAccount, 1, 0.5f));
    }
}

// An account that is stored: the lookup in its transaction, then the two updates, each
// committed by the engine as it runs.
void BaselineAccountSave(benchmark::State& state) {
    RawDb db(BaselineFile("Account.db"));
    db.EnsureTable(kAccountTable.name, kAccountTable.createSql);
    db.Exec(u"insert or ignore into allaccount values('" + kAccount + u"',0,0,0.0);");
    auto write = [&](const std::u16string& sql) {
        Statement update = db.Prepare(sql);
        sqlite3_bind_text16(update.get(), 1, kAccount.c_str(), -1, SQLITE_TRANSIENT);
        db.StepWrite(update.get());
    };
    for (auto _ : state) {
        db.EnsureTable(kAccountTable.name, kAccountTable.createSql);
        InTransaction(db, [&] {
            Statement select = db.Prepare(u"select * from allaccount where account = ?;");
            sqlite3_bind_text16(select.get(), 1, kAccount.c_str(), -1, SQLITE_TRANSIENT);
            benchmark::DoNotOptimize(sqlite3_step(select.get()));
        });
        write(u"update allaccount set logintm = " + Number(time(nullptr)) + u" where account = ?;");
        write(u"update allaccount set bcheck = 1, handval = 0.500000 where account = ?;");
    }
}

void LibraryAccountLoad(benchmark::State& state) {
    Store().SaveUserHandInfo(kAccount, 1, 0.5f);
    for (auto _ : state) {
        int check = 0;
        float hand = 0;
        Check(state, Store().LoadDeaultHandInfo(kAccount, check, hand));
    }
}

void BaselineAccountLoad(benchmark::State& state) {
    RawDb db(BaselineFile("Account.db"));
    db.EnsureTable(kAccountTable.name, kAccountTable.createSql);
    db.Exec(u"insert or ignore into allaccount values('" + kAccount + u"',0,1,0.5);");
    auto lookUp = [&](const std::function<void(sqlite3_stmt*)>& read) {
        InTransaction(db, [&] {
            Statement select = db.Prepare(u"select * from allaccount where account = ?;");
            sqlite3_bind_text16(select.get(), 1, kAccount.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(select.get()) == SQLITE_ROW) {
                read(select.get());
            }
        });
    };
    for (auto _ : state) {
        int check = 0;
        float hand = 0;
        db.EnsureTable(kAccountTable.name, kAccountTable.createSql);
        lookUp([](sqlite3_stmt*) {});
        lookUp([&](sqlite3_stmt* row) {
            check = sqlite3_column_int(row, 2);
            hand = static_cast<float>(sqlite3_column_double(row, 3));
        });
        benchmark::DoNotOptimize(check + hand);
    }
}

struct Workload {
    const char* name;
    void (*run)(benchmark::State&);
};

const Workload kWorkloads[] = {
    {"config.save/library", LibraryConfigSave},
    {"config.save/baseline", BaselineConfigSaveSameJournal},
    {"config.save/default-journal", BaselineConfigSaveDefaultJournal},
    {"config.load/library", LibraryConfigLoad},
    {"config.load/baseline", BaselineConfigLoad},
    {"layout.save/library", LibraryLayoutSave},
    {"layout.save/baseline", BaselineLayoutSave},
    {"layout.list.load/library", LibraryLayoutListLoad},
    {"layout.list.load/baseline", BaselineLayoutListLoad},
    {"layout.list.save/library", LibraryLayoutListSave},
    {"layout.list.save/per-entry", BaselineLayoutListSavePerEntry},
    {"layout.list.save/one-transaction", BaselineLayoutListSaveOneTransaction},
    {"deal.save/library", LibraryDealSave},
    {"deal.save/per-entry", BaselineDealSavePerDeal},
    {"deal.save/one-transaction", BaselineDealSaveOneTransaction},
    {"deal.load/library", LibraryDealLoad},
    {"deal.load/baseline", BaselineDealLoad},
    {"deal.load.one/library", LibraryDealLoadOne},
    {"deal.load.one/baseline", BaselineDealLoadOne},
    {"mail.save/library", LibraryMailSave},
    {"mail.save/baseline", BaselineMailSave},
    {"mail.load/library", LibraryMailLoad},
    {"mail.load/baseline", BaselineMailLoad},
    {"news.save/library", LibraryNewsSave},
    {"news.save/baseline", BaselineNewsSave},
    {"news.load/library", LibraryNewsLoad},
    {"news.load/baseline", BaselineNewsLoad},
    {"account.save/library", LibraryAccountSave},
    {"account.save/baseline", BaselineAccountSave},
    {"account.load/library", LibraryAccountLoad},
    {"account.load/baseline", BaselineAccountLoad},
};

}  // namespace

const std::vector<Family>& Families() {
    static const std::vector<Family> families = {
        {"config.save",
         "SavUserConfigParamBlobInfo, 4 KiB",
         {{"baseline", ""}, {"default-journal", "same, journal_mode=DELETE"}}},
        {"config.load", "LoadUserConfigParamBlobInfo, 4 KiB", {{"baseline", ""}}},
        {"layout.save", "SavUserLayoutBlobInfo x 50", {{"baseline", ""}}},
        {"layout.list.load", "LoadUserAllLayoutBlobInfo, 50", {{"baseline", ""}}},
        {"layout.list.save",
         "SaveUserAllLayoutBlobInfo, 50",
         {{"per-entry", "a commit per entry"}, {"one-transaction", "one transaction"}}},
        {"deal.save",
         "SaveDealInfo, 1,000 new deals",
         {{"per-entry", "a commit per deal"}, {"one-transaction", "one transaction"}}},
        {"deal.load", "LoadDealInfo, 100,000 deals", {{"baseline", ""}}},
        {"deal.load.one", "LoadOneDealInfo of 100,000", {{"baseline", ""}}},
        {"mail.save", "SaveEmail, one into 10,000", {{"baseline", ""}}},
        {"mail.load", "LoadEmails, 10,000 mails", {{"baseline", ""}}},
        {"news.save", "SaveNews, 4 KiB, stored", {{"baseline", ""}}},
        {"news.load", "LoadNews, 4 KiB", {{"baseline", ""}}},
        {"account.save", "SaveUserHandInfo, stored", {{"baseline", ""}}},
        {"account.load", "LoadDeaultHandInfo", {{"baseline", ""}}},
    };
    return families;
}

void RegisterWorkloads() {
    for (const Workload& workload : kWorkloads) {
        benchmark::RegisterBenchmark(workload.name, workload.run)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace vaultry::bench
