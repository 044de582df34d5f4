// The client's cold start: what a client does when it starts, from files an earlier run wrote,
// in a new process each repetition so neither side finds anything cached. Both sides read the
// same files in cold/ (a copy of this executable there makes it the store's application
// directory); the time and the count run from the first call to the last answer, so the
// process's own start and end are not part of either.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/ExpertHost.h"
#include "bench/Fixtures.h"
#include "bench/Workloads.h"

namespace vaultry::bench {

namespace {

constexpr int kColdTypes = 20;
constexpr int kColdNews = 20;
constexpr int kColdAccounts = 5;
// StartClient sizes its one read buffer with this too, and the load calls are given no capacity,
// so the blobs written and the buffer must keep the same size.
constexpr int kColdBlobBytes = 4096;
// The library is told this name and finds the directory itself, while PrepareColdFiles and
// RunColdStart spell out "UserData/bench". Change the three together or the sides read different
// files.
const char16_t kColdUser[] = u"bench";

// main tests this variable under the same literal name and passes its value, the side to run, to
// RunColdStart.
constexpr const char* kColdVariable = "VAULTRY_BENCH_COLD";
// Set for the repetitions that are counted, not for the first comparison.
constexpr const char* kColdCountVariable = "VAULTRY_BENCH_COLD_COUNT";

std::string ColdDir() {
    return AppDir() + "cold/";
}

// PrepareColdFiles writes its keys through this function and AccountName, and StartClient looks
// them up the same way in another process, so a change here reaches both.
std::u16string NewsId(int i) {
    return u"news-cold-" + Number(i);
}

std::u16string AccountName(int i) {
    return u"8021000" + Number(i);
}

// Shifts the loop index by one: 0 to 19 become types 1 to 20.
E_DB_CONFIG_TYPE ColdType(int i) {
    return E_DB_CONFIG_TYPE{i + 1};
}

void MakeDirOrDie(const std::string& dir) {
    // A directory left by an earlier call is accepted. mkdir creates one level at a time, so
    // callers go from the outermost directory inwards.
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        Die(nullptr, "mkdir");
    }
}

void FillBlobs(const std::u16string& path, int seed) {
    RawDb db(path);
    const TableSchema& table = SchemaOf(ConnectionId::UserParamConfig, TableId::ConfigBlob);
    std::vector<int> types;
    for (int i = 0; i < kColdTypes; ++i) {
        types.push_back(i);
    }
    SaveInOneTransaction(db, table, u"insert or replace into ParamConfigBlob values(?,?);", types,
                         [seed](sqlite3_stmt* insert, int i) {
                             std::vector<unsigned char> blob = Bytes(kColdBlobBytes);
                             // The first byte marks which database and row a blob came from. With
                             // seed 100 the defaults get 100 to 119, with seed 0 the user's get 0
                             // to 19, so an answer taken from the wrong file changes the digest.
                             blob[0] = static_cast<unsigned char>(seed + i);
                             sqlite3_bind_int(insert, 1, ColdType(i));
                             // The blob dies when the lambda returns, so SQLite has to take its
                             // own copy.
                             sqlite3_bind_blob(insert, 2, blob.data(), kColdBlobBytes,
                                               SQLITE_TRANSIENT);
                         });
}

// The files a client finds when it starts, written once per benchmark process.
void PrepareColdFiles() {
    // The initialiser of a static local runs once, so both cold start workloads and their
    // repetitions share one set of files, written before any start is timed.
    static const bool prepared = [] {
        const std::string dir = ColdDir();
        MakeDirOrDie(dir);
        MakeDirOrDie(dir + "UserData");
        MakeDirOrDie(dir + "UserData/bench");
        {
            std::ifstream in("/proc/self/exe", std::ios::binary);
            std::ofstream out(dir + "vaultry_bench", std::ios::binary);
            out << in.rdbuf();
            // Closing before the check brings out errors from the last flush. Linux also refuses
            // to execute a file that is still open for writing.
            out.close();
            if (!out || chmod((dir + "vaultry_bench").c_str(), 0755) != 0) {
                Die(nullptr, "copy to cold/");
            }
        }
        const std::string user = dir + "UserData/bench/";
        FillBlobs(U16(dir + "DefaultParamConfig.db"), 100);
        FillBlobs(U16(user + "ParamConfig.db"), 0);
        {
            // Blobs, layouts and deals share the user's ParamConfig.db. Each step opens it with a
            // handle of its own.
            RawDb db(U16(user + "ParamConfig.db"));
            const std::vector<unsigned char> blob = Bytes(1024);
            std::vector<int> layouts;
            for (int i = 0; i < kLayouts; ++i) {
                layouts.push_back(i);
            }
            SaveInOneTransaction(
                db, kLayoutBlobTable, u"insert or replace into LayoutConfigBlob values(?,?,?,?,?);",
                layouts, [&](sqlite3_stmt* insert, int i) {
                    const std::u16string name = LayoutName(i);
                    sqlite3_bind_int(insert, 1, kType);
                    sqlite3_bind_text16(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
                    // The index falls as i rises, from kLayouts for the first row to 1 for the
                    // last, so insertion order and index order are opposites. Just the row with i
                    // equal to 0 is marked as default.
                    sqlite3_bind_int(insert, 3, kLayouts - i);
                    sqlite3_bind_int(insert, 4, i == 0 ? 1 : 0);
                    // This blob is declared outside the lambda and outlives the whole save, so no
                    // copy is needed, unlike the name, which is local to one row.
                    sqlite3_bind_blob(insert, 5, blob.data(), 1024, SQLITE_STATIC);
                });
        }
        FillDeals(U16(user + "ParamConfig.db"), kDealsLoaded);
        FillMails(U16(user + "Email.db"), kMails);
        {
            RawDb db(U16(dir + "News.db"));
            std::vector<int> news;
            for (int i = 0; i < kColdNews; ++i) {
                news.push_back(i);
            }
            SaveInOneTransaction(
                db, kNewsTable, u"insert or replace into NewsTable values(?,?);", news,
                [](sqlite3_stmt* insert, int i) {
                    const std::u16string id = NewsId(i);
                    // Lengths run from 1000 characters for i = 0 to 2900 for i = 19, so no two
                    // items have the same content.
                    const std::u16string content(1000 + 100 * i, u'n');
                    sqlite3_bind_text16(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_text16(insert, 2, content.c_str(), -1, SQLITE_TRANSIENT);
                });
        }
        {
            RawDb db(U16(dir + "Account.db"));
            std::vector<int> accounts;
            for (int i = 0; i < kColdAccounts; ++i) {
                accounts.push_back(i);
            }
            SaveInOneTransaction(
                db, kAccountTable, u"insert or replace into allaccount values(?,1700000000,?,?);",
                accounts, [](sqlite3_stmt* insert, int i) {
                    const std::u16string account = AccountName(i);
                    sqlite3_bind_text16(insert, 1, account.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_int(insert, 2, i % 2);
                    // Multiples of 0.25 this small are exact in a float, so the value survives
                    // being stored as a double and read back into a float.
                    sqlite3_bind_double(insert, 3, 0.25 * i);
                });
        }
        return true;
    }();
    benchmark::DoNotOptimize(prepared);
}

// FNV-1a over everything both sides answer, in the same order.
class Digest {
public:
    void Add(const void* bytes, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) {
            m_value = (m_value ^ static_cast<const unsigned char*>(bytes)[i]) * 1099511628211ULL;
        }
    }
    // Callers cast integers to long long because a plain int would be ambiguous between this
    // overload and the double one.
    void Add(long long value) { Add(&value, sizeof value); }
    void Add(double value) { Add(&value, sizeof value); }
    void Add(const std::u16string& text) {
        // The length goes in first so that neighbouring texts cannot trade characters unnoticed:
        // "ab", "c" and "a", "bc" would otherwise hash alike.
        Add(static_cast<long long>(text.size()));
        Add(text.data(), text.size() * sizeof(char16_t));
    }
    uint64_t Value() const { return m_value; }

private:
    uint64_t m_value = 14695981039346656037ULL;
};

// The answers, digested after the clock stops.
struct Answers {
    // Return codes in call order, 68 for a full start: 40 for blobs, one each for layouts, deals
    // and mails, 20 for news and 5 for accounts.
    std::vector<int> results;
    std::vector<std::vector<unsigned char>> blobs;
    std::vector<_LayoutInfo> layouts;
    uint64_t lastDealId = 0;
    std::vector<st_Deal_Info_S> deals;
    std::vector<_E_MAIL> mails;
    std::vector<std::u16string> news;
    std::vector<std::pair<int, float>> hands;

    uint64_t Digested() const {
        Digest digest;
        for (const int result : results) {
            digest.Add(static_cast<long long>(result));
        }
        for (const auto& blob : blobs) {
            digest.Add(static_cast<long long>(blob.size()));
            digest.Add(blob.data(), blob.size());
        }
        for (const _LayoutInfo& entry : layouts) {
            digest.Add(entry.strName);
            digest.Add(static_cast<long long>(entry.nIndex));
            digest.Add(static_cast<long long>(entry.nDefault));
        }
        digest.Add(static_cast<long long>(lastDealId));
        for (const st_Deal_Info_S& deal : deals) {
            for (const uint64_t number : {deal.deal_id, deal.order_id, deal.relate, deal.time}) {
                digest.Add(static_cast<long long>(number));
            }
            for (const double amount :
                 {deal.volume, deal.price, deal.commission, deal.swap, deal.profit}) {
                digest.Add(amount);
            }
            // Packs two fields into one number: type 1 with entry 0 gives 256, type 0 with entry 1
            // gives 1.
            digest.Add(static_cast<long long>(deal.type * 256 + deal.entry));
            for (const std::u16string* text : {&deal.symbol, &deal.uid, &deal.comment, &deal.ext}) {
                digest.Add(*text);
            }
        }
        for (const _E_MAIL& mail : mails) {
            digest.Add(static_cast<long long>(mail.Id));
            digest.Add(static_cast<long long>(mail.ETime));
            digest.Add(static_cast<long long>(mail.ReadFlag) * 2 + mail.DeleteFlag);
            digest.Add(mail.Subject);
            digest.Add(mail.Sender);
            digest.Add(mail.Body);
        }
        for (const std::u16string& content : news) {
            digest.Add(content);
        }
        for (const auto& [check, hand] : hands) {
            digest.Add(static_cast<long long>(check));
            digest.Add(double{hand});
        }
        return digest.Value();
    }
};

// The client's start on either side: Host is CVaultry or ExpertHost.
template <class Host>
void StartClient(Host& host, Answers& answers) {
    std::vector<unsigned char> buffer(kColdBlobBytes);
    for (int i = 0; i < kColdTypes; ++i) {
        int length = 0;
        answers.results.push_back(
            host.LoadDefaultConfigParamBlobInfo(ColdType(i), buffer.data(), length));
        // The buffer is reused by the next load, so the bytes are copied out now. Both sides pay
        // for this copy inside the timed span.
        answers.blobs.emplace_back(buffer.begin(), buffer.begin() + length);
        answers.results.push_back(
            host.LoadUserConfigParamBlobInfo(ColdType(i), buffer.data(), length));
        answers.blobs.emplace_back(buffer.begin(), buffer.begin() + length);
    }
    answers.results.push_back(host.LoadUserAllLayoutBlobInfo(kType, answers.layouts));
    answers.results.push_back(host.LoadDealInfo(0, answers.lastDealId, answers.deals));
    answers.results.push_back(host.LoadEmails(answers.mails, kMailReference));
    for (int i = 0; i < kColdNews; ++i) {
        // The slot is added before the load fills it, so a failed load still leaves an entry and
        // later items keep their positions.
        answers.results.push_back(host.LoadNews(NewsId(i), answers.news.emplace_back()));
    }
    for (int i = 0; i < kColdAccounts; ++i) {
        // The new pair starts as 0 and 0.0f, and the bindings refer to the stored element, so the
        // load writes straight into the answers.
        auto& [check, hand] = answers.hands.emplace_back();
        answers.results.push_back(host.LoadDeaultHandInfo(AccountName(i), check, hand));
    }
}

// The library's members under the names the expert host's take.
struct LibraryClient {
    CVaultry& store;
    int LoadDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE type, void* buffer, int& length) {
        return store.LoadDefaultConfigParamBlobInfo(type, buffer, length);
    }
    int LoadUserConfigParamBlobInfo(E_DB_CONFIG_TYPE type, void* buffer, int& length) {
        return store.LoadUserConfigParamBlobInfo(type, buffer, length);
    }
    int LoadUserAllLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::vector<_LayoutInfo>& list) {
        return store.LoadUserAllLayoutBlobInfo(type, list);
    }
    int LoadDealInfo(uint64_t afterTime, uint64_t& last, std::vector<st_Deal_Info_S>& deals) {
        return store.LoadDealInfo(afterTime, last, deals);
    }
    int LoadEmails(std::vector<_E_MAIL>& mails, uint32_t reference) {
        // The library takes a third argument that StartClient does not pass. Fixing it here lets
        // one template drive both sides.
        return store.LoadEmails(mails, reference, 0);
    }
    int LoadNews(const std::u16string& id, std::u16string& content) {
        return store.LoadNews(id, content);
    }
    int LoadDeaultHandInfo(const std::u16string& account, int& check, float& hand) {
        return store.LoadDeaultHandInfo(account, check, hand);
    }
};

struct ColdRun {
    double nanoseconds = 0;
    uint64_t digest = 0;
};

// One repetition in a new process started from cold/.
bool RunColdProcess(const char* side, bool counted, ColdRun& run) {
    // The pipe carries the child's standard output, on which RunColdStart prints its time and
    // digest.
    int channel[2];
    if (pipe(channel) != 0) {
        return false;
    }
    const std::string program = ColdDir() + "vaultry_bench";
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        if (dup2(channel[1], STDOUT_FILENO) < 0 || chdir(ColdDir().c_str()) != 0) {
            _exit(127);
        }
        // Set after the fork, so the parent's environment stays as it was. The child may also
        // inherit VAULTRY_BENCH_RESULTS, but main tests this variable earlier and so runs one cold
        // start instead of the workloads.
        setenv(kColdVariable, side, 1);
        if (counted) {
            setenv(kColdCountVariable, "1", 1);
        } else {
            // Clears an inherited setting, which would otherwise turn counting on for the
            // comparison runs.
            unsetenv(kColdCountVariable);
        }
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        // Reached when execl fails. _exit skips the stdio buffers copied from the parent, which
        // exit would write a second time.
        _exit(127);
    }
    // While the parent holds a write end, read cannot report end of file and the loop below would
    // never finish.
    close(channel[1]);
    std::string output;
    char chunk[256];
    for (ssize_t got; (got = read(channel[0], chunk, sizeof chunk)) != 0;) {
        if (got < 0 && errno != EINTR) {
            break;
        }
        // An interrupted read appends nothing and is tried again.
        output.append(chunk, static_cast<std::size_t>(got > 0 ? got : 0));
    }
    close(channel[0]);
    int status = 0;
    // The child is reaped after its output has been drained, so it cannot block on a full pipe
    // while the parent waits. A failed fork ends here as well.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return false;
    }
    // sscanf's %llx needs an unsigned long long, which need not be the same type as uint64_t.
    unsigned long long digest = 0;
    if (std::sscanf(output.c_str(), "%lf %llx", &run.nanoseconds, &digest) != 2) {
        return false;
    }
    run.digest = digest;
    return true;
}

void ColdStart(benchmark::State& state, const char* side) {
    PrepareColdFiles();
    // Whichever side runs first compares the two digests, once per process and without counting,
    // so the timed loop does not repeat that work.
    static bool checked = false;
    ColdRun library, expert;
    if (!checked) {
        checked = true;
        if (!RunColdProcess("library", false, library) ||
            !RunColdProcess("expert", false, expert) || library.digest != expert.digest) {
            state.SkipWithError("the cold start's answers differ or a start failed");
            return;
        }
    }
    for (auto _ : state) {
        ColdRun run;
        if (!RunColdProcess(side, CountingMode(), run)) {
            state.SkipWithError("a cold start failed");
            break;
        }
        // Reports the span the child measured, in seconds: 2500000 ns becomes 0.0025. Forking,
        // loading the program and reading the pipe stay out of it.
        state.SetIterationTime(run.nanoseconds / 1e9);
    }
}

void LibraryColdStart(benchmark::State& state) {
    ColdStart(state, "library");
}

void ExpertColdStart(benchmark::State& state) {
    ColdStart(state, "expert");
}

}  // namespace

const std::vector<Workload>& ColdStartWorkloads() {
    // PrintTable finds results by family key, slash and side, so these names must keep that shape.
    static const std::vector<Workload> workloads = {
        {"cold.start/library", LibraryColdStart, true},
        {"cold.start/expert", ExpertColdStart, true},
    };
    return workloads;
}

int RunColdStart(const std::string& side) {
    const char* count = std::getenv(kColdCountVariable);
    const bool counted = count != nullptr && std::string(count) == "1";
    Answers answers;
    // Declared outside the branch so that the host is destroyed after the clock has stopped, as
    // the answers are.
    std::unique_ptr<ExpertHost> expert;
    if (counted) {
        StartCounting();
    }
    const auto start = std::chrono::steady_clock::now();
    if (side == "library") {
        CVaultry* store = CVaultry::GetInstance();
        // OpenDb reports success as 1. Leaving early prints nothing, and the non-zero exit status
        // makes RunColdProcess return false.
        if (store == nullptr || store->OpenDb(kColdUser) != 1) {
            return 1;
        }
        LibraryClient client{*store};
        StartClient(client, answers);
    } else {
        // Any side other than "library" comes here. This process runs from cold/, so AppDir()
        // already names that directory, and constructing the host counts as part of the start.
        expert = std::make_unique<ExpertHost>(AppDir(), AppDir() + "UserData/bench/");
        StartClient(*expert, answers);
    }
    const auto end = std::chrono::steady_clock::now();
    // Does nothing when counting was never started, so it needs no test of its own.
    StopCounting();
    // The digest is computed here, after the end time was taken. RunColdProcess parses the output
    // from its beginning, so nothing else may be printed to standard output before this line.
    std::printf("%.0f %" PRIx64 "\n", std::chrono::duration<double, std::nano>(end - start).count(),
                answers.Digested());
    return 0;
}

}  // namespace vaultry::bench
