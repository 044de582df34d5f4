// The scaling run's measurements. Every size gets files of its own (a user of its own for the
// library, a directory of its own for the expert host), filled in one transaction through the
// engine with the rows the store would write: the first check below compares the stored forms
// of a few rows written by each member with those of the fill, so a history of 10^6 deals
// takes seconds to build and still is what the store would have made of 10^6 saves.
//
// Each operation runs once on each side untimed (which also compiles what each side keeps), the
// two answers are compared, and then both sides take turns, repetition by repetition, so a
// burst of another process's work on this shared machine meets both. An operation that changes
// the file (a save, a delete, a purge) is undone after each call, untimed, so every call finds
// the same history. The figures are the median time per call and the largest peak of heap and
// engine memory above what both held before the call.
#include "bench/Scaling.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ExpertHost.h"
#include "bench/Fixtures.h"

namespace vaultry::bench {

namespace {

// DelDealInfo is private and no public member calls it; an explicit instantiation may name a
// private member, which hands the run its address.
using DelDealInfoMember = int (CVaultry::*)(const uint64_t&, const uint64_t);
// Constant initialization sets this nullptr before any dynamic initializer runs, so it cannot
// overwrite the address that ExposeDelDealInfo stores. LibraryHost::DelDealInfo calls through it.
DelDealInfoMember g_delDealInfo = nullptr;
template <DelDealInfoMember Member>
struct ExposeDelDealInfo {
    // The comma expression stores the template argument as a side effect and yields true for the
    // flag, so initializing exposed is what fills the pointer.
    static inline const bool exposed = (g_delDealInfo = Member, true);
};
// Nothing reads exposed, so without this explicit instantiation its initializer would not run and
// the pointer would stay null.
template struct ExposeDelDealInfo<&CVaultry::DelDealInfo>;

using Clock = std::chrono::steady_clock;

constexpr uint64_t kDealTime0 = 1500000000;
// 100 deals a day: 10^6 deals are some 27 years of a busy account.
constexpr uint64_t kDealSpacing = 864;
constexpr uint64_t kDay = 86400;
// The workload name deal.save.100 repeats this figure; change the two together.
constexpr int kNewDeals = 100;
constexpr uint32_t kMailReference = 1710000000;
// 90 days of 86400 seconds, which puts the cutoff at 1710000000 - 7776000 = 1702224000.
constexpr uint32_t kMailWindow = 7776000;
constexpr int kLayoutBlobBytes = 1024;
constexpr int kNewsUnits = 500;
// Each repetition of a quick call runs it often enough to take about this long.
constexpr double kRepetitionSeconds = 0.02;
// Without this cap a call of 0.1 us would run 200000 times in each repetition.
constexpr int kMostCalls = 20000;

std::ofstream g_out;
// Set by Require and not cleared again, so one failed check makes RunScaling return 1 after the
// rest has run.
bool g_failed = false;

// Reports a failed condition and goes on, where Die would end the process. The timed calls pass
// through here as well, so building the what string is part of the time on both sides alike.
void Require(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "scaling: %s\n", what.c_str());
        g_failed = true;
    }
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Gives -1 for a file that cannot be examined, and that goes into the results as it is.
long long FileBytes(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

void MakeDir(const std::string& dir) {
    // A directory left by an earlier run is accepted; the files in it stay until something
    // overwrites them.
    Require(mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST, "mkdir " + dir);
}

void CopyBytes(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    // Inserting a stream buffer that yields no byte sets the fail bit, so a source that is missing
    // or empty is reported too.
    out << in.rdbuf();
    Require(static_cast<bool>(out), "copy " + from);
}

void RemoveDir(const std::string& dir) {
    Require(std::system(("rm -rf '" + dir + "'").c_str()) == 0, "remove " + dir);
}

// One tab-separated line of the results. The first field tells the kinds apart: fact here, file
// from FileRow, op from Measure. The value must therefore hold no tab or line break.
void Fact(const std::string& name, long long size, const std::string& value) {
    g_out << "fact\t" << name << '\t' << size << '\t' << value << '\n';
}

void FileRow(const char* family, const std::string& side, long long size, long long bytes) {
    g_out << "file\t" << family << '\t' << side << '\t' << size << '\t' << bytes << '\n';
}

// ---- The library's members with the expert host's signatures -----------------------------

class LibraryHost {
public:
    // The class keeps no state: each member forwards to Store(), so for the tables kept per user
    // the measured file belongs to the user SelectUser opened last.
    int LoadDealInfo(uint64_t afterTime, uint64_t& lastDealId, std::vector<st_Deal_Info_S>& deals) {
        return Store().LoadDealInfo(afterTime, lastDealId, deals);
    }
    int LoadOneDealInfo(uint64_t dealId, st_Deal_Info_S& deal) {
        return Store().LoadOneDealInfo(dealId, deal);
    }
    int SaveDealInfo(const std::vector<st_Deal_Info_S>& deals) {
        return Store().SaveDealInfo(&deals);
    }
    int DelDealInfo(uint64_t timeLimit, uint64_t dealIdToKeep) {
        // The inner parentheses are needed because a call binds more tightly than the .* operator.
        return (Store().*g_delDealInfo)(timeLimit, dealIdToKeep);
    }
    int LoadEmails(std::vector<_E_MAIL>& mails, uint32_t referenceTime, int purge) {
        return Store().LoadEmails(mails, referenceTime, purge);
    }
    int LoadUserAllLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::vector<_LayoutInfo>& list) {
        return Store().LoadUserAllLayoutBlobInfo(type, list);
    }
    int SaveUserAllLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::vector<_LayoutInfo>& list) {
        return Store().SaveUserAllLayoutBlobInfo(type, &list);
    }
    int SaveNews(const std::u16string& id, const std::u16string& content) {
        return Store().SaveNews(id, content);
    }
    int LoadNews(const std::u16string& id, std::u16string& content) {
        return Store().LoadNews(id, content);
    }
};

// ---- Measuring -----------------------------------------------------------------------------

// One side of an operation. answer runs right after a call, before restore, and describes what
// the call gave or left in the file, to be compared with the other side's.
struct Side {
    // The only timed part. Without a restore it runs many times in a row, so it must then leave
    // the file fit for the next call.
    std::function<void()> call;
    std::function<std::string()> answer;
    // Empty for an operation that can be repeated as it stands. When it is set, Measure makes a
    // single call per repetition and runs this after it.
    std::function<void()> restore;
};

struct Figure {
    std::vector<double> nanoseconds;
    // The largest over the repetitions, whereas the times are kept one per repetition for the
    // median.
    double peakBytes = 0;
};

// Takes a copy because sorting reorders it. Of 5 values it returns the third smallest, of 3 the
// second; the list must not be empty.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Reads the clock only around the whole loop, so its cost is spread over the calls. The result is
// the total, which Measure divides by calls.
double TimeCalls(const Side& side, int calls) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        side.call();
    }
    return SecondsSince(start);
}

// Measures one operation on both sides (names[i] for sides[i]) and writes a line for each:
// workload, side, size, median ns per call, peak bytes, and the records the call handles.
void Measure(const char* workload, long long size, long long records,
             const std::array<std::string, 2>& names, const std::array<Side, 2>& sides) {
    std::array<std::string, 2> answers;
    std::array<int, 2> calls{1, 1};
    double slowest = 0;
    for (std::size_t s = 0; s < 2; ++s) {
        // This first time only decides the number of repetitions below. The answer is taken
        // straight after it, so on both sides it describes the file after exactly one call.
        slowest = std::max(slowest, TimeCalls(sides[s], 1));
        answers[s] = sides[s].answer();
        if (sides[s].restore) {
            sides[s].restore();
        } else {
            // Timed anew because the first call includes one-off work. A call of 3 ms gives 6
            // calls per repetition; one of 50 ms gives 0.4, which is cut to 0 and raised to 1. The
            // floor of 1e-7 keeps the divisor above zero. Sides with a restore stay at one call,
            // since a second would find the file already changed.
            const double one = TimeCalls(sides[s], 1);
            calls[s] = std::clamp(static_cast<int>(kRepetitionSeconds / std::max(one, 1e-7)), 1,
                                  kMostCalls);
        }
    }
    // Differing answers fail the run, but the figures are still taken and written.
    Require(answers[0] == answers[1], std::string(workload) + " at " + std::to_string(size) +
                                          ": the expert host answered differently");
    // If the first call took over 0.3 s on either side, three repetitions must do. Both counts are
    // odd, so the median is the middle value measured.
    const int repetitions = slowest > 0.3 ? 3 : 5;
    std::array<Figure, 2> figures;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        for (std::size_t turn = 0; turn < 2; ++turn) {
            // Swaps who goes first: repetition 0 runs side 0 then 1, repetition 1 runs side 1 then
            // 0.
            const std::size_t s = (static_cast<std::size_t>(repetition) + turn) % 2;
            // Both peaks restart at the level held now: ResetHeapPeak returns that level, and
            // sqlite3_memory_highwater(1) lowers the engine's mark to it. The differences below
            // are therefore what the calls added, and neither falls under zero.
            const std::size_t heapBefore = ResetHeapPeak();
            const sqlite3_int64 engineBefore = sqlite3_memory_used();
            sqlite3_memory_highwater(1);
            const double seconds = TimeCalls(sides[s], calls[s]);
            // The two peaks need not fall at the same moment, so their sum is an upper bound on
            // what was held at once.
            const double peak = static_cast<double>(HeapPeak() - heapBefore) +
                                static_cast<double>(sqlite3_memory_highwater(0) - engineBefore);
            figures[s].nanoseconds.push_back(seconds * 1e9 / calls[s]);
            figures[s].peakBytes = std::max(figures[s].peakBytes, peak);
            // Runs after the time and the peak have been read, so undoing counts in neither
            // figure.
            if (sides[s].restore) {
                sides[s].restore();
            }
        }
    }
    for (std::size_t s = 0; s < 2; ++s) {
        g_out << "op\t" << workload << '\t' << names[s] << '\t' << size << '\t'
              << Median(figures[s].nanoseconds) << '\t' << figures[s].peakBytes << '\t' << records
              << '\n';
        std::fprintf(stderr, "  %-18s %-14s %8lld  %12.1f us  peak %8.2f MiB\n", workload,
                     names[s].c_str(), size, Median(figures[s].nanoseconds) / 1e3,
                     figures[s].peakBytes / (1 << 20));
    }
    // Lets a long run be followed in the file, and keeps the finished lines should the process be
    // killed.
    g_out.flush();
}

// Joins the return code and the sums into one text, such as "1 5 15" for result 1 and sums 5 and
// 15. Seventeen significant digits tell any two different doubles apart, so equal texts mean equal
// sums.
std::string Digest(int result, const std::vector<double>& sums) {
    std::string text = std::to_string(result);
    for (const double sum : sums) {
        char number[40];
        std::snprintf(number, sizeof number, " %.17g", sum);
        text += number;
    }
    return text;
}

// What a table holds, summed: enough to tell two files' rows apart after a write.
std::string TableDigest(const std::string& path, const char16_t* sql) {
    // A connection of its own sees only what has been committed to the file, not what a host might
    // still hold in an open transaction.
    RawDb db(U16(path));
    Statement query = db.Prepare(sql);
    std::vector<double> sums;
    if (sqlite3_step(query.get()) == SQLITE_ROW) {
        for (int column = 0; column < sqlite3_column_count(query.get()); ++column) {
            sums.push_back(sqlite3_column_double(query.get(), column));
        }
    }
    return Digest(1, sums);
}

// Must name the place where the library keeps this user's files: the run fills, copies and removes
// them by this path, while the store opens them by user name.
std::string UserDir(const std::string& user) {
    return AppDir() + "UserData/" + user + "/";
}

// Moves the library to another user. The measurements switch back to "scaling" before they remove
// a user's directory, so the store is no longer working in it.
void SelectUser(const std::string& user) {
    Require(Store().OpenDb(U16(user).c_str()) == 1, "OpenDb " + user);
}

// Rows first .. first + count - 1 into the file's table in one transaction, bind(insert, i)
// binding row i of the insert sql.
template <class Bind>
void Fill(const std::string& path, const TableSchema& table, const char16_t* sql, long long first,
          long long count, Bind&& bind) {
    RawDb db(U16(path));
    db.EnsureTable(table.name, table.createSql);
    // Takes the write lock here instead of at the first insert, so any wait for another connection
    // comes before the rows.
    db.Exec(u"begin immediate transaction;");
    {
        // The inner scope finalizes the insert before the commit.
        Statement insert = db.Prepare(sql);
        for (long long i = first; i < first + count; ++i) {
            bind(insert.get(), i);
            // The reset inside keeps the bindings, so bind has to set every parameter for each
            // row. The result is not looked at: a row whose key is taken is left out and the fill
            // goes on.
            db.StepWrite(insert.get());
        }
    }
    db.Exec(u"commit transaction;");
}

// ---- Deals ---------------------------------------------------------------------------------

st_Deal_Info_S ScaledDeal(long long i) {
    st_Deal_Info_S deal = MakeDeal(static_cast<int>(i));
    // The same formula as DealTime, from which the loads and the delete take their limits; if the
    // two differ, the limits no longer cut the history where the record counts say.
    deal.time = kDealTime0 + static_cast<uint64_t>(i) * kDealSpacing;
    return deal;
}

// Times rise with the position, so a time limit cuts the history at a known deal. Deal 100 lies
// 86400 seconds, one day, after deal 0.
uint64_t DealTime(long long i) {
    return kDealTime0 + static_cast<uint64_t>(i) * kDealSpacing;
}

// Deals first .. first + count - 1 into the file.
void InsertDeals(const std::string& path, long long first, long long count) {
    // Each deal is made when its row is bound, so a large history is not held in memory as a
    // whole.
    Fill(path, kDealTable, kInsertDeal, first, count,
         [](sqlite3_stmt* insert, long long i) { BindDeal(insert, ScaledDeal(i)); });
}

std::string DealsDigest(int result, uint64_t last, const std::vector<st_Deal_Info_S>& deals) {
    // Sums of whole numbers stay exact in a double up to 2^53, about 9e15. The times of 10^6
    // deals, between 1.5e9 and 2.4e9 each, add up to about 2e15.
    double ids = 0, times = 0, prices = 0, units = 0;
    for (const st_Deal_Info_S& deal : deals) {
        ids += static_cast<double>(deal.deal_id);
        times += static_cast<double>(deal.time);
        prices += deal.price + deal.profit + deal.volume;
        units += static_cast<double>(deal.symbol.size() + deal.uid.size() + deal.comment.size());
    }
    return Digest(result, {static_cast<double>(deals.size()), static_cast<double>(last), ids, times,
                           prices, units});
}

// total() gives 0.0 for an empty table, where sum() would give NULL, and it does not fail on
// integer overflow.
const char16_t kDealSums[] =
    u"select count(*), total(deal_id), total(time), total(price), total(length(comment)) from "
    u"DealTable;";

// The five deal operations on one side, on the history 0 .. n - 1 in path.
template <class Host>
Side DealLoadSide(Host& host, uint64_t after) {
    // The host is held by reference, so it must outlive the Side and its copies.
    return Side{[&host, after] {
                    std::vector<st_Deal_Info_S> deals;
                    uint64_t last = 0;
                    Require(host.LoadDealInfo(after, last, deals) == 1, "LoadDealInfo");
                    // Keeps the optimizer from treating the loaded list as unused.
                    benchmark::DoNotOptimize(deals.data());
                },
                [&host, after] {
                    // call keeps nothing of what it loaded, so the answer comes from a load of its
                    // own, untimed.
                    std::vector<st_Deal_Info_S> deals;
                    uint64_t last = 0;
                    const int result = host.LoadDealInfo(after, last, deals);
                    return DealsDigest(result, last, deals);
                },
                nullptr};
}

template <class Host>
std::array<Side, 5> DealSides(Host& host, const std::string& path, long long n) {
    auto load = [&host](uint64_t after) { return DealLoadSide(host, after); };
    // Each side seeds its own generator alike, so both ask for the same sequence of ids. It is
    // held by shared pointer because the Side is copied on its way to Measure, and the copies must
    // go on with one sequence.
    auto random = std::make_shared<std::mt19937_64>(11);
    // Ids run from 1 to n: with n = 1000 the remainder is 0 to 999, and 1 is added.
    Side one{[&host, random, n] {
                 st_Deal_Info_S deal;
                 Require(
                     host.LoadOneDealInfo((*random)() % static_cast<uint64_t>(n) + 1, deal) == 1,
                     "LoadOneDealInfo");
             },
             [&host, n] {
                 st_Deal_Info_S deal;
                 // A fixed id from the middle, so both sides answer for the same deal however far
                 // their generators have run.
                 const int result = host.LoadOneDealInfo(static_cast<uint64_t>(n / 2 + 1), deal);
                 return DealsDigest(result, 0, {deal});
             },
             nullptr};
    // Made ahead, so call times the save alone. These deals continue the history at position n.
    auto added = std::make_shared<std::vector<st_Deal_Info_S>>();
    for (long long i = n; i < n + kNewDeals; ++i) {
        added->push_back(ScaledDeal(i));
    }
    Side save{[&host, added] { Require(host.SaveDealInfo(*added) == 1, "SaveDealInfo"); },
              [path] { return TableDigest(path, kDealSums); },
              [path, n] {
                  RawDb db(U16(path));
                  // Takes off just the added deals. This rests on the history using the ids 1 to n
                  // and the new deals the ids above.
                  db.Exec(u"delete from DealTable where deal_id > " + Number(n) + u";");
              }};
    // The time of the last deal in the oldest tenth. With n = 1000 that is deal 99, so deals 0 to
    // 99 go and the restore below puts the same 100 back. The 0 passed as the id to keep matches
    // no deal, since ids start at 1.
    const uint64_t limit = DealTime(n / 10 - 1);
    Side remove{[&host, limit] { Require(host.DelDealInfo(limit, 0) == 1, "DelDealInfo"); },
                [path] { return TableDigest(path, kDealSums); },
                [path, n] { InsertDeals(path, 0, n / 10); }};
    // The second load covers the last day. With n = 1000 its limit is the time of deal 899, which
    // "time > ?" leaves out, so deals 900 to 999 come back. The order here must match the
    // workloads in MeasureDeals.
    return {load(0), load(DealTime(n - 1) - kDay), one, save, remove};
}

void MeasureDeals(long long n, const std::string& suffix, const std::string& libraryFile,
                  const std::string& expertDir) {
    // The hosts are declared before the sides that refer to them. The expert host ends with this
    // function, before the callers remove its directory.
    LibraryHost library;
    ExpertHost expert(expertDir, expertDir);
    const std::array<Side, 5> ours = DealSides(library, libraryFile, n);
    const std::array<Side, 5> theirs = DealSides(expert, expertDir + "ParamConfig.db", n);
    const std::array<std::string, 2> names{"library" + suffix, "expert" + suffix};
    const char* workloads[] = {"deal.load.all", "deal.load.day", "deal.load.one", "deal.save.100",
                               "deal.del.tenth"};
    // Parallel to workloads, one entry per operation. A day holds 86400 / 864 = 100 deals, or all
    // of them if the history is shorter.
    const long long records[] = {n, std::min<long long>(n, kDay / kDealSpacing), 1, kNewDeals,
                                 n / 10};
    for (std::size_t i = 0; i < ours.size(); ++i) {
        Measure(workloads[i], n, records[i], names, {ours[i], theirs[i]});
    }
}

// The query plans of the deal loads, as the engine explains them for this file.
std::string Plan(RawDb& db, const std::u16string& sql) {
    // The parameters can stay unbound because the statement is only explained, not run.
    Statement explain = db.Prepare(u"explain query plan " + sql);
    std::string plan;
    while (sqlite3_step(explain.get()) == SQLITE_ROW) {
        // Column 3 holds the text of a plan step. The steps are joined with "; " so that the plan
        // fits in one field of a results line.
        const auto* detail = reinterpret_cast<const char*>(sqlite3_column_text(explain.get(), 3));
        plan += (plan.empty() ? "" : "; ") + std::string(detail != nullptr ? detail : "");
    }
    return plan;
}

// The store's load, and the same load with "+deal_id": that keeps the planner from walking the
// key's index for the order, so it reads the table (or the time index, where there is one) and
// sorts what it selected.
const char16_t kDealLoad[] = u"select * from DealTable where time > ? order by deal_id ASC ;";
const char16_t kSortingDealLoad[] =
    u"select * from DealTable where time > ? order by +deal_id ASC ;";

// The suffix becomes part of each fact's name, as in plan.load+index, and keeps the two variants
// of a history apart.
void Plans(const std::string& path, long long n, const std::string& suffix) {
    RawDb db(U16(path));
    Fact("plan.load" + suffix, n, Plan(db, kDealLoad));
    Fact("plan.load.sorting" + suffix, n, Plan(db, kSortingDealLoad));
    Fact("plan.del" + suffix, n,
         Plan(db, u"delete from DealTable where time <= ? and deal_id != ?"));
}

// The deal load on the engine with the sorting form above, read as the expert host reads it.
class SortingDealLoad {
public:
    explicit SortingDealLoad(const std::string& path)
        : m_db(U16(path)), m_select(m_db.Prepare(kSortingDealLoad)) {}

    // Rows come in ascending id, so lastDealId ends as the highest id loaded, or stays 0 when no
    // row matches. The deals are appended without clearing the list first. The result is 1 only if
    // the engine reached the end of the rows.
    int LoadDealInfo(uint64_t afterTime, uint64_t& lastDealId, std::vector<st_Deal_Info_S>& deals) {
        lastDealId = 0;
        sqlite3_bind_int64(m_select.get(), 1, static_cast<sqlite3_int64>(afterTime));
        int step = 0;
        while ((step = sqlite3_step(m_select.get())) == SQLITE_ROW) {
            ReadDealRow(m_select.get(), deals.emplace_back());
            lastDealId = deals.back().deal_id;
        }
        // Ends the read, so the statement holds no lock on the file between calls.
        sqlite3_reset(m_select.get());
        return step == SQLITE_DONE ? 1 : 0;
    }

private:
    // Declared before m_select, hence destroyed after it: the statement has to be finalized before
    // its connection is closed.
    RawDb m_db;
    Statement m_select;
};

// The same history with an index on time, made by another connection while the store has the
// file open: what the store then sees, what the index costs to make and to keep, and whether
// the store goes on when the index is dropped again.
void MeasureIndexed(long long n, const std::string& plainFile) {
    // A user of its own gives the indexed history a separate file, and plainFile stays without the
    // index for the comparison further down.
    const std::string user = "deal-" + std::to_string(n) + "-i";
    SelectUser(user);
    const std::string file = UserDir(user) + "ParamConfig.db";
    // The stream overwrites an existing file instead of replacing it, so a handle the store
    // already has still refers to this file.
    CopyBytes(plainFile, file);
    const std::string expertDir = AppDir() + "expert-" + user + "/";
    MakeDir(expertDir);
    CopyBytes(plainFile, expertDir + "ParamConfig.db");

    const uint64_t after = DealTime(n - 1) - kDay;
    // Hands back the return code beside the digest, because two equal digests could also come from
    // two equal failures.
    auto lastDay = [after](int& result) {
        std::vector<st_Deal_Info_S> deals;
        uint64_t last = 0;
        result = Store().LoadDealInfo(after, last, deals);
        return DealsDigest(result, last, deals);
    };
    int result = 0;
    // The answer without the index, which the loads after its creation and after its removal must
    // repeat.
    const std::string before = lastDay(result);
    {
        RawDb other(U16(file));
        // Starts after the connection is open, so the fact covers the CREATE INDEX alone.
        const Clock::time_point start = Clock::now();
        other.Exec(u"create index DealTableTime on DealTable(time);");
        Fact("index.create_seconds", n, std::to_string(SecondsSince(start)));
    }
    const std::string seen = lastDay(result);
    Fact("index.store_open_while_made", n,
         result == 1 && seen == before ? "same answer" : "differs");
    Require(result == 1 && seen == before,
            "the store's load after another connection made the index");
    {
        // The expert host's copy gets the same index, so that MeasureDeals compares the two sides
        // on like files.
        RawDb other(U16(expertDir + "ParamConfig.db"));
        other.Exec(u"create index DealTableTime on DealTable(time);");
    }
    FileRow("deal", "library+index", n, FileBytes(file));
    Plans(file, n, "+index");
    MeasureDeals(n, "+index", file, expertDir);
    {
        // Both sides now run the same code and differ only in the file, so the figures show what
        // the index does for the sorting form. Both files hold the full history again, since each
        // save and delete was undone.
        SortingDealLoad plain(plainFile);
        SortingDealLoad indexed(file);
        const std::array<std::string, 2> names{"sorting", "sorting+index"};
        Measure("deal.load.all", n, n, names, {DealLoadSide(plain, 0), DealLoadSide(indexed, 0)});
        Measure("deal.load.day", n, std::min<long long>(n, kDay / kDealSpacing), names,
                {DealLoadSide(plain, after), DealLoadSide(indexed, after)});
    }
    {
        RawDb check(U16(file));
        Statement integrity = check.Prepare(u"pragma integrity_check;");
        std::string verdict;
        // A sound file yields the single row "ok". Reported problems are strung together, so the
        // verdict then differs from "ok".
        while (sqlite3_step(integrity.get()) == SQLITE_ROW) {
            verdict += reinterpret_cast<const char*>(sqlite3_column_text(integrity.get(), 0));
        }
        Fact("index.integrity_after_store_writes", n, verdict);
        Require(verdict == "ok", "integrity check of the indexed file");
        check.Exec(u"drop index DealTableTime;");
    }
    const std::string dropped = lastDay(result);
    Fact("index.store_open_while_dropped", n,
         result == 1 && dropped == before ? "same answer" : "differs");
    Require(result == 1 && dropped == before, "the store's load after the index was dropped");
    SelectUser("scaling");
    RemoveDir(UserDir(user));
    RemoveDir(expertDir);
}

void DealsAt(long long n) {
    const std::string user = "deal-" + std::to_string(n);
    // Has to come before the fill: the engine creates a missing file, but not a missing directory.
    SelectUser(user);
    const std::string file = UserDir(user) + "ParamConfig.db";
    const Clock::time_point start = Clock::now();
    InsertDeals(file, 0, n);
    Fact("deal.fill_seconds", n, std::to_string(SecondsSince(start)));
    FileRow("deal", "library", n, FileBytes(file));
    const std::string expertDir = AppDir() + "expert-" + user + "/";
    MakeDir(expertDir);
    // A copy instead of a second fill, so both sides start from the same bytes.
    CopyBytes(file, expertDir + "ParamConfig.db");
    Plans(file, n, "");
    MeasureDeals(n, "", file, expertDir);
    RemoveDir(expertDir);
    // Works from the plain file, which still has its n deals, so the user's directory may go only
    // afterwards. By then MeasureIndexed has moved the store to "scaling".
    MeasureIndexed(n, file);
    RemoveDir(UserDir(user));
}

// ---- Mails ---------------------------------------------------------------------------------

// The oldest tenth lies before the 90-day window, one second apart; the rest spreads over it.
_E_MAIL ScaledMail(long long i, long long n) {
    _E_MAIL mail = MakeMail(static_cast<int>(i));
    const long long cutoff = kMailReference - kMailWindow;
    const long long old = n / 10;
    // With n = 1000, old is 100: mail 99 lies one second before the cutoff, mail 100 exactly on
    // it, and the rest follow every 7776 seconds. Mail 999 comes 899 * 7776 = 6990624 seconds
    // after the cutoff, still inside the window.
    mail.ETime = i < old ? cutoff - (old - i) : cutoff + (i - old) * (kMailWindow / n);
    return mail;
}

// n is the size of the whole mailbox, not of this insert, and it decides the times. The restore
// after a purge writes only the first n / 10 mails and must give them the times they had.
void InsertMails(const std::string& path, long long first, long long count, long long n) {
    Fill(path, kEmailTable, kInsertMail, first, count,
         [n](sqlite3_stmt* insert, long long i) { BindMail(insert, ScaledMail(i, n)); });
}

std::string MailsDigest(int result, const std::vector<_E_MAIL>& mails) {
    double ids = 0, times = 0, units = 0;
    for (const _E_MAIL& mail : mails) {
        ids += static_cast<double>(mail.Id);
        times += static_cast<double>(mail.ETime);
        units += static_cast<double>(mail.Subject.size() + mail.Sender.size() + mail.Body.size());
    }
    return Digest(result, {static_cast<double>(mails.size()), ids, times, units});
}

template <class Host>
Side MailSide(Host& host, const std::string& path, long long n, int purge) {
    auto load = [&host, purge](std::vector<_E_MAIL>& mails) {
        // The reference time is a constant and not the current time, so the same mails fall into
        // the window on any day.
        return host.LoadEmails(mails, kMailReference, purge);
    };
    return Side{
        [load] {
            std::vector<_E_MAIL> mails;
            Require(load(mails) == 1, "LoadEmails");
            benchmark::DoNotOptimize(mails.data());
        },
        [load, path] {
            std::vector<_E_MAIL> mails;
            const int result = load(mails);
            // The loaded list cannot show whether a purge took the old mails out of the file, so
            // the table's count and total of ids are added.
            return MailsDigest(result, mails) +
                   TableDigest(path, u"select count(*), total(Id) from EmailTable;");
        },
        purge == 0 ? std::function<void()>() : [path, n] { InsertMails(path, 0, n / 10, n); }};
}

void MailsAt(long long n) {
    const std::string user = "mail-" + std::to_string(n);
    SelectUser(user);
    const std::string file = UserDir(user) + "Email.db";
    InsertMails(file, 0, n, n);
    FileRow("mail", "library", n, FileBytes(file));
    {
        RawDb db(U16(file));
        Fact("plan.mail.load", n,
             Plan(db,
                  u"select Id,ETime,ReadFlag,DeleteFlag,Subject,Sender,Body from EmailTable "
                  u"where ETime >= ? and  DeleteFlag != 1 order by ETime desc;"));
        Fact("plan.mail.purge", n, Plan(db, u"delete from EmailTable where ETime < ?"));
    }
    const std::string expertDir = AppDir() + "expert-" + user + "/";
    MakeDir(expertDir);
    CopyBytes(file, expertDir + "Email.db");
    {
        // The scope ends the expert host before its directory is removed.
        LibraryHost library;
        ExpertHost expert(expertDir, expertDir);
        const std::array<std::string, 2> names{"library", "expert"};
        const std::string expertFile = expertDir + "Email.db";
        // The records are the mails from the cutoff on: 900 of 1000.
        Measure("mail.load", n, n - n / 10, names,
                {MailSide(library, file, n, 0), MailSide(expert, expertFile, n, 0)});
        Measure("mail.load.purge", n, n - n / 10, names,
                {MailSide(library, file, n, 1), MailSide(expert, expertFile, n, 1)});
    }
    SelectUser("scaling");
    RemoveDir(expertDir);
    RemoveDir(UserDir(user));
}

// ---- Layouts -------------------------------------------------------------------------------

std::vector<_LayoutInfo> ScaledLayoutList(long long n, int turn) {
    std::vector<_LayoutInfo> list;
    for (long long i = 0; i < n; ++i) {
        // Turn 0 counts down from n and turn 1 counts up from 0. With n = 10 the indexes are 10 to
        // 1 or 0 to 9, and their totals, 55 and 45, tell the lists apart.
        const int index = static_cast<int>(turn == 0 ? n - i : i);
        list.push_back(_LayoutInfo{LayoutName(static_cast<int>(i)), index, i == 1 ? 1 : 0});
    }
    return list;
}

void InsertLayouts(const std::string& path, long long n) {
    const std::vector<unsigned char> blob = Bytes(kLayoutBlobBytes);
    Fill(path, kLayoutBlobTable, u"insert into LayoutConfigBlob values(?,?,?,?,?);", 0, n,
         [&blob](sqlite3_stmt* insert, long long i) {
             const std::u16string name = LayoutName(static_cast<int>(i));
             sqlite3_bind_int(insert, 1, kType);
             // SQLITE_TRANSIENT makes the engine copy the text, which it needs because name is
             // gone when the row is stepped.
             sqlite3_bind_text16(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
             sqlite3_bind_int(insert, 3, static_cast<int>(i));
             sqlite3_bind_int(insert, 4, 0);
             sqlite3_bind_blob(insert, 5, blob.data(), kLayoutBlobBytes, SQLITE_TRANSIENT);
         });
}

template <class Host>
std::array<Side, 2> LayoutSides(Host& host, const std::string& path, long long n) {
    auto loadInto = [&host](std::vector<_LayoutInfo>& list) {
        return host.LoadUserAllLayoutBlobInfo(kType, list);
    };
    Side load{[loadInto] {
                  std::vector<_LayoutInfo> list;
                  Require(loadInto(list) == 1, "LoadUserAllLayoutBlobInfo");
                  benchmark::DoNotOptimize(list.data());
              },
              [loadInto] {
                  std::vector<_LayoutInfo> list;
                  const int result = loadInto(list);
                  double indexes = 0, units = 0;
                  for (const _LayoutInfo& entry : list) {
                      // The weight keeps the two fields from cancelling out: an index one higher
                      // with a default one lower still changes the sum by 2.
                      indexes += entry.nIndex * 3.0 + entry.nDefault;
                      units += static_cast<double>(entry.strName.size());
                  }
                  return Digest(result, {static_cast<double>(list.size()), indexes, units});
              },
              nullptr};
    // Both lists are made ahead, outside the timing. They and turn are shared, so that copies of
    // the Side go on alternating from one state.
    auto lists = std::make_shared<std::array<std::vector<_LayoutInfo>, 2>>();
    (*lists)[0] = ScaledLayoutList(n, 0);
    (*lists)[1] = ScaledLayoutList(n, 1);
    auto turn = std::make_shared<int>(0);
    // turn flips before it is used, so the first call writes list 1, the next list 0, and so on.
    // Successive saves therefore bring changed indexes and need no restore. Each side's answer is
    // taken after one call, with list 1 in the file.
    Side save{[&host, lists, turn] {
                  Require(host.SaveUserAllLayoutBlobInfo(kType, (*lists)[*turn ^= 1]) == 1,
                          "SaveUserAllLayoutBlobInfo");
              },
              [path] {
                  return TableDigest(path,
                                     u"select count(*), total(nindex), total(ndefault), "
                                     u"total(nindex * length(name)) from LayoutConfigBlob;");
              },
              nullptr};
    return {load, save};
}

void LayoutsAt(long long n) {
    const std::string user = "layout-" + std::to_string(n);
    SelectUser(user);
    const std::string file = UserDir(user) + "ParamConfig.db";
    InsertLayouts(file, n);
    FileRow("layout", "library", n, FileBytes(file));
    {
        RawDb db(U16(file));
        Fact("plan.layout.load", n,
             Plan(db,
                  u"select name , nIndex , nDefault from LayoutConfigBlob where id = ? "
                  u"order by nIndex ASC;"));
    }
    const std::string expertDir = AppDir() + "expert-" + user + "/";
    MakeDir(expertDir);
    CopyBytes(file, expertDir + "ParamConfig.db");
    {
        LibraryHost library;
        ExpertHost expert(expertDir, expertDir);
        const std::array<Side, 2> ours = LayoutSides(library, file, n);
        const std::array<Side, 2> theirs = LayoutSides(expert, expertDir + "ParamConfig.db", n);
        const std::array<std::string, 2> names{"library", "expert"};
        // The load goes first, while both files still hold the fill; the saves then leave either
        // list behind.
        Measure("layout.load", n, n, names, {ours[0], theirs[0]});
        Measure("layout.save", n, n, names, {ours[1], theirs[1]});
    }
    SelectUser("scaling");
    RemoveDir(expertDir);
    RemoveDir(UserDir(user));
}

// ---- News ----------------------------------------------------------------------------------

std::u16string NewsId(long long i) {
    return u"news-" + Number(i);
}

std::u16string NewsText(long long i, int turn) {
    // turn moves the letter by one and keeps the length: article 33 is all "h" at turn 0 and all
    // "i" at turn 1.
    return std::u16string(kNewsUnits, static_cast<char16_t>(u'a' + (i + turn) % 26));
}

// The installation's articles become 0 .. n - 1.
void InsertNews(const std::string& path, long long n) {
    {
        // News.db serves every size, and Fill only adds, so the articles of the run before are
        // cleared first. With n = 0 this leaves an empty table, which CheckStoredForms relies on.
        RawDb db(U16(path));
        db.EnsureTable(kNewsTable.name, kNewsTable.createSql);
        db.Exec(u"delete from NewsTable;");
    }
    Fill(path, kNewsTable, u"insert into NewsTable values(?,?);", 0, n,
         [](sqlite3_stmt* insert, long long i) {
             const std::u16string id = NewsId(i);
             const std::u16string content = NewsText(i, 0);
             sqlite3_bind_text16(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
             sqlite3_bind_text16(insert, 2, content.c_str(), -1, SQLITE_TRANSIENT);
         });
}

template <class Host>
std::array<Side, 2> NewsSides(Host& host, const std::string& path, long long n) {
    // Both sides draw the same sequence of articles. Their numbers start at 0, so the remainder is
    // used as it is, unlike the deal ids.
    auto random = std::make_shared<std::mt19937_64>(13);
    Side load{[&host, random, n] {
                  std::u16string content;
                  Require(host.LoadNews(NewsId(static_cast<long long>((*random)() %
                                                                      static_cast<uint64_t>(n))),
                                        content) == 1,
                          "LoadNews");
              },
              [&host, n] {
                  std::u16string content;
                  const int result = host.LoadNews(NewsId(n / 2), content);
                  // An empty article has no first unit to read, so 0 stands in for it.
                  return Digest(result, {static_cast<double>(content.size()),
                                         static_cast<double>(content.empty() ? 0 : content[0])});
              },
              nullptr};
    auto texts = std::make_shared<std::array<std::u16string, 2>>();
    (*texts)[0] = NewsText(n / 3, 0);
    (*texts)[1] = NewsText(n / 3, 1);
    auto turn = std::make_shared<int>(0);
    // Rewrites article n / 3 with the other of its two texts on each call, starting with turn 1,
    // so the content changes every time and no restore is needed.
    Side save{[&host, texts, turn, n] {
                  Require(host.SaveNews(NewsId(n / 3), (*texts)[*turn ^= 1]) == 1, "SaveNews");
              },
              [path] {
                  // The two texts have the same length, so the total of the first characters is
                  // what tells them apart: one letter further raises it by 1.
                  return TableDigest(path,
                                     u"select count(*), total(length(Content)), "
                                     u"total(unicode(Content)) from NewsTable;");
              },
              nullptr};
    return {load, save};
}

void NewsAt(long long n) {
    // This file belongs to the installation and not to a user, so no user is selected here, and
    // only the expert host's directory is removed at the end.
    const std::string file = AppDir() + "News.db";
    InsertNews(file, n);
    FileRow("news", "library", n, FileBytes(file));
    const std::string expertDir = AppDir() + "expert-news-" + std::to_string(n) + "/";
    MakeDir(expertDir);
    CopyBytes(file, expertDir + "News.db");
    {
        LibraryHost library;
        ExpertHost expert(expertDir, expertDir);
        const std::array<Side, 2> ours = NewsSides(library, file, n);
        const std::array<Side, 2> theirs = NewsSides(expert, expertDir + "News.db", n);
        const std::array<std::string, 2> names{"library", "expert"};
        Measure("news.load", n, 1, names, {ours[0], theirs[0]});
        Measure("news.save", n, 1, names, {ours[1], theirs[1]});
    }
    RemoveDir(expertDir);
}

// ---- The fill's stored forms -----------------------------------------------------------------

// A few rows written by the store's members and the same rows written by the fill must be
// stored alike, value by value and storage class by storage class.
void CheckStoredForms() {
    constexpr int kRows = 5;
    // ScaledMail spaces the mails by the mailbox's size: these are the oldest of 50.
    constexpr long long kMailbox = 50;
    SelectUser("forms-store");
    std::vector<st_Deal_Info_S> deals;
    for (int i = 0; i < kRows; ++i) {
        deals.push_back(ScaledDeal(i));
    }
    Require(Store().SaveDealInfo(&deals) == 1, "SaveDealInfo of the form check");
    const std::vector<unsigned char> blob = Bytes(kLayoutBlobBytes);
    for (int i = 0; i < kRows; ++i) {
        Require(Store().SaveEmail(ScaledMail(i, kMailbox)) == 1, "SaveEmail of the form check");
        Require(Store().SavUserLayoutBlobInfo(kType, LayoutName(i), i, 0, blob.data(),
                                              kLayoutBlobBytes) == 1,
                "SavUserLayoutBlobInfo of the form check");
    }
    const std::string newsFile = AppDir() + "News.db";
    // Empties the shared table, so that the comparison meets only the articles the store writes
    // next.
    InsertNews(newsFile, 0);
    for (int i = 0; i < kRows; ++i) {
        Require(Store().SaveNews(NewsId(i), NewsText(i, 0)) == 1, "SaveNews of the form check");
    }
    const std::string stored = UserDir("forms-store");
    const std::string filled = AppDir() + "forms-fill/";
    MakeDir(filled);
    InsertDeals(filled + "ParamConfig.db", 0, kRows);
    InsertLayouts(filled + "ParamConfig.db", kRows);
    // Takes kMailbox, not kRows, as the mailbox size; otherwise the times would differ from those
    // the store was given above.
    InsertMails(filled + "Email.db", 0, kRows, kMailbox);
    InsertNews(filled + "News.db", kRows);
    // Each query sorts by the table's ids, so the rows line up whatever order they were written
    // in. Deals and layouts share ParamConfig.db, which is why it is listed twice.
    const struct {
        const char* file;
        std::string storedPath;
        const char16_t* rows;
    } checks[] = {
        {"ParamConfig.db", stored + "ParamConfig.db", u"select * from DealTable order by deal_id;"},
        {"ParamConfig.db", stored + "ParamConfig.db",
         u"select * from LayoutConfigBlob order by id, name;"},
        {"Email.db", stored + "Email.db", u"select * from EmailTable order by Id;"},
        {"News.db", newsFile, u"select * from NewsTable order by Id;"},
    };
    bool same = true;
    for (const auto& check : checks) {
        // After the first table that differs, the remaining ones are not read.
        same = same && RowBytes(U16(check.storedPath), check.rows) ==
                           RowBytes(U16(filled + check.file), check.rows);
    }
    Fact("fill.stored_forms", kRows, same ? "as the store writes them" : "differ");
    Require(same, "the fill's stored forms differ from the store's");
    // Moves the store off the user whose directory is removed next.
    SelectUser("scaling");
    RemoveDir(stored);
    RemoveDir(filled);
}

// 1, 3, 10, 30, ... times first, up to last.
std::vector<long long> Sizes(long long first, long long last) {
    std::vector<long long> sizes;
    // From 1000 to 10000 this gives 1000, 3000 and 10000, as 30000 would exceed last. first must
    // be positive, because a decade of 0 would not grow.
    for (long long decade = first; decade <= last; decade *= 10) {
        sizes.push_back(decade);
        if (decade * 3 <= last) {
            sizes.push_back(decade * 3);
        }
    }
    return sizes;
}

}  // namespace

// Returns 0 if all checks held and the results were written, otherwise 1.
int RunScaling(const std::string& resultsPath, bool quick) {
    g_out.open(resultsPath);
    // A quick run stops deals, mails and news at 10000; the layouts go up to 10000 in either case.
    const long long most = quick ? 10000 : 1000000;
    SelectUser("scaling");
    // Comes first because the measurements rest on the filled rows being like the store's. A
    // difference is recorded and fails the run, but does not stop it.
    CheckStoredForms();
    const Clock::time_point start = Clock::now();
    const struct {
        const char* family;
        long long first;
        long long last;
        void (*at)(long long);
    } series[] = {
        {"deals", 1000, most, DealsAt},
        {"mails", 1000, std::min(most, 100000LL), MailsAt},
        {"layouts", 10, 10000, LayoutsAt},
        {"news", 100, std::min(most, 100000LL), NewsAt},
    };
    for (const auto& family : series) {
        for (const long long n : Sizes(family.first, family.last)) {
            std::fprintf(stderr, "%s: %lld\n", family.family, n);
            family.at(n);
        }
    }
    Fact("run.seconds", 0, std::to_string(SecondsSince(start)));
    // Closing writes out what is still buffered, so a late write error shows in the stream's
    // state, which the return value tests along with a failed open.
    g_out.close();
    return g_failed || !g_out ? 1 : 0;
}

}  // namespace vaultry::bench
