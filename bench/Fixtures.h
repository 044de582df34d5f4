// What the library's workloads and the two baselines share: the records they store and load,
// the files each side works on, and the timing of list loads. Every side's file holds the same
// rows, made by the same fixture functions, so their answers can be compared.
#ifndef VAULTRY_BENCH_FIXTURES_H
#define VAULTRY_BENCH_FIXTURES_H

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/Counting.h"
#include "bench/HeapCounter.h"
#include "bench/RawSqlite.h"
#include "store/ConnectionTable.h"
#include "vaultry/Vaultry.h"

namespace vaultry::bench {

// The store's tables, with their CREATE texts, as its connection table holds them.
inline constexpr const TableSchema& kDefaultConfigBlobTable =
    SchemaOf(ConnectionId::DefaultParamConfig, TableId::ConfigBlob);
inline constexpr const TableSchema& kDefaultLayoutBlobTable =
    SchemaOf(ConnectionId::DefaultParamConfig, TableId::LayoutBlob);
inline constexpr const TableSchema& kUserConfigBlobTable =
    SchemaOf(ConnectionId::UserParamConfig, TableId::ConfigBlob);
inline constexpr const TableSchema& kLayoutBlobTable =
    SchemaOf(ConnectionId::UserParamConfig, TableId::LayoutBlob);
inline constexpr const TableSchema& kDealTable =
    SchemaOf(ConnectionId::UserParamConfig, TableId::Deal);
inline constexpr const TableSchema& kEmailTable = SchemaOf(ConnectionId::Email, TableId::Email);
inline constexpr const TableSchema& kNewsTable = SchemaOf(ConnectionId::News, TableId::News);
inline constexpr const TableSchema& kAccountTable =
    SchemaOf(ConnectionId::Account, TableId::Account);

inline constexpr E_DB_CONFIG_TYPE kType{7};
inline constexpr int kBlobBytes = 4096;
inline constexpr int kLayouts = 50;
inline constexpr int kDealsSaved = 1000;
inline constexpr int kDealsLoaded = 100000;
inline constexpr int kMails = 10000;
inline constexpr uint32_t kMailTime0 = 1700000000;
inline constexpr uint32_t kMailReference = kMailTime0 + kMails;

inline const std::u16string kNewsId = u"news-20261224-0001";
inline const std::u16string kNewsContent(2000, u'n');
inline const std::u16string kAccount = u"80210001";

inline constexpr char16_t kInsertDeal[] =
    u"insert into DealTable values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);";
inline constexpr char16_t kInsertMail[] = u"insert into EmailTable values(?,?,?,?,?,?,?);";

// The directory of this executable, with its closing '/': the store's application directory.
const std::string& AppDir();
// A file in AppDir()/<side>/ (made on first use), for the baselines' files.
std::u16string SideFile(const char* side, const char* name);
inline std::u16string BaselineFile(const char* name) {
    return SideFile("baseline", name);
}
inline std::u16string ExpertFile(const char* name) {
    return SideFile("expert", name);
}

// The process's store, its user "bench" selected, and a file of that user.
CVaultry& Store();
std::u16string LibraryUserFile(const char* name);
std::u16string LibraryAppFile(const char* name);

// Marks the benchmark failed when a member returned 0.
void Check(benchmark::State& state, int result);
std::u16string Number(long long value);

std::vector<unsigned char> Bytes(int count);
// Two blobs taken in turn, so every save changes the stored bytes (the engine writes nothing
// for an update to the same bytes).
std::vector<unsigned char> Bytes(int count, int turn);

std::u16string LayoutName(int i);
// Two orders taken in turn, so every save-all changes every entry's index.
std::vector<_LayoutInfo> LayoutList(int turn);
// The kLayouts layouts of kType in the library's user file, stored once per process.
void StoreLayoutsOnce();

// A text column as the engine hands it over, its length taken from the engine.
std::u16string ColumnText(sqlite3_stmt* statement, int column);

st_Deal_Info_S MakeDeal(int i);
std::vector<st_Deal_Info_S> MakeDeals(int count);
void BindDeal(sqlite3_stmt* insert, const st_Deal_Info_S& deal);
// Empties a file's DealTable, or fills it with count deals in one transaction.
void ClearDeals(RawDb& db);
void FillDeals(const std::u16string& path, int count);

_E_MAIL MakeMail(int i);
std::string BodyBytes(const std::u16string& body);
void BindMail(sqlite3_stmt* insert, const _E_MAIL& mail);
void FillMails(const std::u16string& path, int count);

// The rows a query gives on a file, each value with its storage class, as bytes to compare
// with another file's.
std::string RowBytes(const std::u16string& path, const char16_t* sql);

std::size_t RecordBytes(const std::vector<st_Deal_Info_S>& deals);
std::size_t RecordBytes(const std::vector<_E_MAIL>& mails);

// One statement in the store's own transaction: begin, the work, commit.
template <class Work>
void InTransaction(RawDb& db, Work&& work) {
    db.Exec(u"begin transaction;");
    work();
    db.Exec(u"commit transaction;");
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

// Times load(list) into a fresh list per iteration, then counts its peak once. A first untimed
// load opens the file and compiles what the side compiles once, as the other workloads' first
// calls do, so neither side's figure holds its start.
template <class Record, class Load>
void TimeListLoad(benchmark::State& state, Load&& load) {
    {
        std::vector<Record> first;
        load(first);
    }
    for (auto _ : Timed(state)) {
        std::vector<Record> list;
        load(list);
        benchmark::DoNotOptimize(list.data());
    }
    CountPeak<Record>(state, load);
}
}  // namespace vaultry::bench

#endif  // VAULTRY_BENCH_FIXTURES_H
