// The expert host's workloads (bench/ExpertHost.h), on files of the same names and rows in
// expert/. Before its first timed loop in a process, each workload gives the library and the
// expert host the same call on files in the same state and compares what they return or store;
// a difference fails the workload, so no figure compares different work.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/ExpertHost.h"
#include "bench/Fixtures.h"
#include "bench/Workloads.h"

namespace vaultry::bench {

namespace {

// Built on the first call and shared by all workloads here, so connections and compiled statements
// stay warm from one workload to the next. Both directories are the same, which puts the five
// files side by side.
ExpertHost& Expert() {
    static ExpertHost host(AppDir() + "expert/", AppDir() + "expert/");
    return host;
}

// One side's answers and stored rows, as bytes to compare with the other side's.
class Answer {
public:
    // Integers are widened to one type, so the same number gives the same bytes whichever integer
    // type a side returns.
    Answer& operator<<(int value) { return *this << static_cast<long long>(value); }
    Answer& operator<<(long long value) { return Add(&value, sizeof value); }
    // Compared by bits and not by value: 0.0 and -0.0 count as different.
    Answer& operator<<(double value) { return Add(&value, sizeof value); }
    // The length goes in first, so neighbouring texts cannot run together: "ab", "c" and "a", "bc"
    // give different bytes.
    Answer& operator<<(const std::u16string& text) {
        *this << static_cast<long long>(text.size());
        return Add(text.data(), text.size() * sizeof(char16_t));
    }
    // Fields are added one by one because the record holds strings, whose raw bytes would be
    // pointers, and may contain padding. A new field is compared only once it is added here.
    Answer& operator<<(const st_Deal_Info_S& deal) {
        *this << static_cast<long long>(deal.deal_id) << static_cast<long long>(deal.order_id)
              << static_cast<long long>(deal.relate) << static_cast<long long>(deal.time)
              << deal.symbol << static_cast<long long>(deal.type)
              << static_cast<long long>(deal.entry) << deal.volume << deal.price << deal.commission
              << deal.swap << deal.profit;
        return *this << deal.uid << deal.comment << deal.ext;
    }
    // Includes DeleteFlag, which the expert host's query does not select, so its default in a
    // loaded mail has to match the library's too.
    Answer& operator<<(const _E_MAIL& mail) {
        *this << static_cast<long long>(mail.Id) << static_cast<long long>(mail.ETime)
              << static_cast<long long>(mail.ReadFlag) << static_cast<long long>(mail.DeleteFlag);
        return *this << mail.Subject << mail.Sender << mail.Body;
    }
    Answer& operator<<(const _LayoutInfo& entry) {
        return *this << entry.strName << static_cast<long long>(entry.nIndex)
                     << static_cast<long long>(entry.nDefault);
    }
    // The count in front keeps an empty list from looking like no answer at all.
    template <class Record>
    Answer& operator<<(const std::vector<Record>& list) {
        *this << static_cast<long long>(list.size());
        for (const Record& record : list) {
            *this << record;
        }
        return *this;
    }
    // The rows a query gives on a file, each value with its storage class.
    void Rows(const std::u16string& path, const char16_t* sql) { m_bytes += RowBytes(path, sql); }
    const std::string& Bytes() const { return m_bytes; }

private:
    Answer& Add(const void* bytes, std::size_t length) {
        m_bytes.append(static_cast<const char*>(bytes), length);
        return *this;
    }
    std::string m_bytes;
};

// Gives both sides the same calls once per process and workload (checked is the workload's
// own flag): compare(library, expert) records each side's answers and stored rows. Returns
// false, the workload failed, when they differ.
template <class Compare>
bool CheckOnce(benchmark::State& state, bool& checked, Compare&& compare) {
    // The benchmark library may call a workload function several times while it settles the
    // iteration count; the flag keeps the comparison to the first call.
    if (checked) {
        return true;
    }
    checked = true;
    Answer library, expert;
    compare(library, expert);
    // Two empty answers are equal too, so a compare that recorded nothing is treated as a failure.
    if (library.Bytes() != expert.Bytes() || library.Bytes().empty()) {
        // This only marks the run as failed; the caller still has to return before its timed loop,
        // which is why the result is a bool.
        state.SkipWithError("the expert host's results differ from the library's");
        return false;
    }
    return true;
}

// ---- Configuration blobs and layouts -------------------------------------------------------

const char16_t kConfigRow[] = u"select * from ParamConfigBlob where id = 7;";

// Times the replacement of one stored blob, taking two blobs in turn so that consecutive saves
// pass different content.
void ExpertConfigSave(benchmark::State& state) {
    const std::vector<unsigned char> blobs[] = {Bytes(kBlobBytes, 0), Bytes(kBlobBytes, 1)};
    static bool checked = false;
    if (!CheckOnce(state, checked, [&](Answer& library, Answer& expert) {
            library << Store().SavUserConfigParamBlobInfo(kType, blobs[1].data(), kBlobBytes);
            expert << Expert().SavUserConfigParamBlobInfo(kType, blobs[1].data(), kBlobBytes);
            library.Rows(LibraryUserFile("ParamConfig.db"), kConfigRow);
            expert.Rows(ExpertFile("ParamConfig.db"), kConfigRow);
        })) {
        return;
    }
    int turn = 0;
    // An untimed save that puts blob 0 in the row, so the loop runs the update path alone, without
    // opening, compiling or inserting. The first timed turn flips 0 to 1 and therefore writes the
    // other blob.
    Check(state, Expert().SavUserConfigParamBlobInfo(kType, blobs[0].data(), kBlobBytes));
    for (auto _ : Timed(state)) {
        Check(state,
              Expert().SavUserConfigParamBlobInfo(kType, blobs[turn ^= 1].data(), kBlobBytes));
    }
}

// A template, so the very same calls run against the library's store and the expert host.
template <class Host>
void LoadConfigBlob(Host& host, Answer& answer) {
    // Filled with zeros, so bytes a load does not write compare equal on both sides.
    std::vector<unsigned char> buffer(kBlobBytes);
    int length = 0;
    // Since C++17 the left side of << is evaluated before the right, so length is read after the
    // load has set it. The other chained answers with out-parameters rely on this as well.
    answer << host.LoadUserConfigParamBlobInfo(kType, buffer.data(), length) << length;
    // Each byte becomes one char16_t, which lets the text overload record the buffer.
    answer << std::u16string(buffer.begin(), buffer.end());
}

void ExpertConfigLoad(benchmark::State& state) {
    const std::vector<unsigned char> blob = Bytes(kBlobBytes);
    // Runs at each call and not just in the check, so the row is there whenever the loop starts.
    // The library's copy is needed by the comparison alone and is saved inside it.
    Check(state, Expert().SavUserConfigParamBlobInfo(kType, blob.data(), kBlobBytes));
    static bool checked = false;
    if (!CheckOnce(state, checked, [&](Answer& library, Answer& expert) {
            Check(state, Store().SavUserConfigParamBlobInfo(kType, blob.data(), kBlobBytes));
            LoadConfigBlob(Store(), library);
            LoadConfigBlob(Expert(), expert);
        })) {
        return;
    }
    // Allocated outside the loop, so the allocation is not timed.
    std::vector<unsigned char> buffer(kBlobBytes);
    for (auto _ : Timed(state)) {
        int length = 0;
        Check(state, Expert().LoadUserConfigParamBlobInfo(kType, buffer.data(), length));
    }
}

const char16_t kLayoutRows[] = u"select * from LayoutConfigBlob where id = 7 order by name;";

// One round of the layout save: the kLayouts layouts of kType, the first marked default.
template <class Host>
int SaveLayouts(Host& host, const std::vector<unsigned char>& blob) {
    int result = 1;
    for (int i = 0; i < kLayouts; ++i) {
        // &= does not stop at a failure: all layouts are saved, and a single 0 makes the round's
        // result 0.
        result &= host.SavUserLayoutBlobInfo(kType, LayoutName(i), i, i == 0 ? 1 : 0, blob.data(),
                                             static_cast<int>(blob.size()));
    }
    return result;
}

// One iteration is a whole round of kLayouts saves, each its own transaction. The comparison has
// already stored the layouts, so the timed saves find their rows and take the update path.
void ExpertLayoutSave(benchmark::State& state) {
    const std::vector<unsigned char> blob = Bytes(1024);
    static bool checked = false;
    if (!CheckOnce(state, checked, [&](Answer& library, Answer& expert) {
            library << SaveLayouts(Store(), blob);
            expert << SaveLayouts(Expert(), blob);
            library.Rows(LibraryUserFile("ParamConfig.db"), kLayoutRows);
            expert.Rows(ExpertFile("ParamConfig.db"), kLayoutRows);
        })) {
        return;
    }
    for (auto _ : Timed(state)) {
        Check(state, SaveLayouts(Expert(), blob));
    }
}

// The expert's file holds the same layouts as the library's (StoreLayoutsOnce).
void ExpertStoreLayoutsOnce() {
    // The initializer of a local static runs once per process, at the first call. Results are not
    // looked at here; a missing layout would show in the lists and rows compared afterwards.
    static const bool stored = [] {
        const std::vector<unsigned char> blob = Bytes(1024);
        for (int i = 0; i < kLayouts; ++i) {
            Expert().SavUserLayoutBlobInfo(kType, LayoutName(i), i, 0, blob.data(), 1024);
        }
        return true;
    }();
    // Keeps the otherwise unused variable from being dropped or warned about.
    benchmark::DoNotOptimize(stored);
}

// Both files' layouts put in the order of the first list, then both lists loaded.
bool CheckLayoutLists(benchmark::State& state) {
    // Both files need their layouts first, because saving a list only updates rows that exist and
    // would otherwise succeed without storing anything.
    StoreLayoutsOnce();
    ExpertStoreLayoutsOnce();
    // The flag lives here and not in the workloads, so loading and saving the list share one
    // comparison.
    static bool checked = false;
    return CheckOnce(state, checked, [&](Answer& library, Answer& expert) {
        std::vector<_LayoutInfo> order = LayoutList(0);
        library << Store().SaveUserAllLayoutBlobInfo(kType, &order);
        // The list is saved before it is loaded, so both files have the same order and default
        // marks when the loaded lists are compared.
        expert << Expert().SaveUserAllLayoutBlobInfo(kType, order);
        std::vector<_LayoutInfo> libraryList, expertList;
        library << Store().LoadUserAllLayoutBlobInfo(kType, libraryList) << libraryList;
        expert << Expert().LoadUserAllLayoutBlobInfo(kType, expertList) << expertList;
        library.Rows(LibraryUserFile("ParamConfig.db"), kLayoutRows);
        expert.Rows(ExpertFile("ParamConfig.db"), kLayoutRows);
    });
}

void ExpertLayoutListLoad(benchmark::State& state) {
    if (!CheckLayoutLists(state)) {
        return;
    }
    for (auto _ : Timed(state)) {
        // A new list for each turn, because the load appends; a reused one would grow with each
        // iteration.
        std::vector<_LayoutInfo> list;
        Check(state, Expert().LoadUserAllLayoutBlobInfo(kType, list));
        benchmark::DoNotOptimize(list.data());
    }
}

void ExpertLayoutListSave(benchmark::State& state) {
    if (!CheckLayoutLists(state)) {
        return;
    }
    const std::vector<_LayoutInfo> lists[] = {LayoutList(0), LayoutList(1)};
    int turn = 0;
    for (auto _ : Timed(state)) {
        // The flip comes before the use, so the first timed save takes LayoutList(1), the list the
        // comparison did not store.
        Check(state, Expert().SaveUserAllLayoutBlobInfo(kType, lists[turn ^= 1]));
    }
}

// ---- Deals ---------------------------------------------------------------------------------

const char16_t kDealRows[] = u"select * from DealTable order by deal_id;";

void ExpertDealSave(benchmark::State& state) {
    const std::vector<st_Deal_Info_S> deals = MakeDeals(kDealsSaved);
    // A connection of its own, so emptying the table does not go through the host being measured.
    RawDb clearer(ExpertFile("ParamConfig.db"));
    static bool checked = false;
    if (!CheckOnce(state, checked, [&](Answer& library, Answer& expert) {
            Store().SaveDealInfo(&deals);  // creates the table before another connection clears it
            RawDb libraryClearer(LibraryUserFile("ParamConfig.db"));
            // Both tables are emptied before the recorded saves; deals left there would be skipped
            // as taken keys, and the stored rows would not show what this save wrote.
            ClearDeals(libraryClearer);
            ClearDeals(clearer);
            library << Store().SaveDealInfo(&deals);
            expert << Expert().SaveDealInfo(deals);
            library.Rows(LibraryUserFile("ParamConfig.db"), kDealRows);
            expert.Rows(ExpertFile("ParamConfig.db"), kDealRows);
        })) {
        return;
    }
    for (auto _ : Timed(state)) {
        // Clearing is kept out of the timing but is needed in each turn: SaveDealInfo skips deals
        // whose key is taken and still returns 1, so without it later turns would time refused
        // inserts unnoticed.
        Pause(state);
        ClearDeals(clearer);
        Resume(state);
        Check(state, Expert().SaveDealInfo(deals));
    }
}

template <class Host>
void LoadDeals(Host& host, Answer& answer) {
    // Starts from time 0 and records the result, the reported last id and the deals, so a
    // difference in any of the three fails the comparison.
    std::vector<st_Deal_Info_S> deals;
    uint64_t last = 0;
    answer << host.LoadDealInfo(0, last, deals) << static_cast<long long>(last) << deals;
}

// Both files hold the same kDealsLoaded deals.
bool CheckDealFiles(benchmark::State& state, bool& checked) {
    // Done at each call, because ExpertDealSave works on the same file and leaves its own deals
    // there. The library's file is filled inside the comparison, where it is needed.
    FillDeals(ExpertFile("ParamConfig.db"), kDealsLoaded);
    return CheckOnce(state, checked, [&](Answer& library, Answer& expert) {
        FillDeals(LibraryUserFile("ParamConfig.db"), kDealsLoaded);
        LoadDeals(Store(), library);
        LoadDeals(Expert(), expert);
        // The first id, one in between, the last, and one past the range ExpertDealLoadOne draws
        // from, to cover a lookup that finds nothing.
        for (const uint64_t id :
             {uint64_t{1}, uint64_t{4321}, uint64_t{kDealsLoaded}, uint64_t{kDealsLoaded + 1}}) {
            st_Deal_Info_S deal;
            library << Store().LoadOneDealInfo(id, deal) << deal;
            // A fresh record for the second side; otherwise values the library filled in would
            // pass for the expert's answer when a lookup leaves the record untouched.
            deal = st_Deal_Info_S();
            expert << Expert().LoadOneDealInfo(id, deal) << deal;
        }
    });
}

void ExpertDealLoad(benchmark::State& state) {
    static bool checked = false;
    if (!CheckDealFiles(state, checked)) {
        return;
    }
    // Takes the list from TimeListLoad; the last id is required by the call and dropped.
    auto load = [&](std::vector<st_Deal_Info_S>& deals) {
        uint64_t last = 0;
        Check(state, Expert().LoadDealInfo(0, last, deals));
    };
    TimeListLoad<st_Deal_Info_S>(state, load);
}

void ExpertDealLoadOne(benchmark::State& state) {
    static bool checked = false;
    if (!CheckDealFiles(state, checked)) {
        return;
    }
    // A fixed seed, so each run looks up the same sequence of ids.
    std::mt19937 random(11);
    for (auto _ : Timed(state)) {
        st_Deal_Info_S deal;
        // The remainder lies in 0 to kDealsLoaded - 1, and adding 1 moves it to 1 to kDealsLoaded,
        // so the draw never gives 0.
        Check(state, Expert().LoadOneDealInfo(random() % kDealsLoaded + 1, deal));
    }
}

// ---- Mails, news, accounts -----------------------------------------------------------------

const char16_t kMailRows[] = u"select * from EmailTable order by Id;";

void ExpertMailSave(benchmark::State& state) {
    static bool checked = false;
    if (!CheckOnce(state, checked, [&](Answer& library, Answer& expert) {
            FillMails(LibraryUserFile("Email.db"), kMails);
            FillMails(ExpertFile("Email.db"), kMails);
            // MakeMail(kMails) is the mail that follows the filled ones, so both sides add a new
            // one to equal files.
            library << Store().SaveEmail(MakeMail(kMails));
            expert << Expert().SaveEmail(MakeMail(kMails));
            library.Rows(LibraryUserFile("Email.db"), kMailRows);
            expert.Rows(ExpertFile("Email.db"), kMailRows);
        })) {
        return;
    }
    // Filled again for each timed run, since the comparison and earlier runs have added mails of
    // their own.
    FillMails(ExpertFile("Email.db"), kMails);
    int next = kMails;
    // An untimed save gets the connection and the compiled insert ready. It uses up the number
    // kMails, so the timed saves start at kMails + 1. The number must keep rising, because
    // SaveEmail also returns 1 for a mail the table refuses.
    Check(state, Expert().SaveEmail(MakeMail(next++)));
    for (auto _ : Timed(state)) {
        Check(state, Expert().SaveEmail(MakeMail(next++)));
    }
}

void ExpertMailLoad(benchmark::State& state) {
    FillMails(ExpertFile("Email.db"), kMails);
    static bool checked = false;
    if (!CheckOnce(state, checked, [&](Answer& library, Answer& expert) {
            FillMails(LibraryUserFile("Email.db"), kMails);
            std::vector<_E_MAIL> mails;
            library << Store().LoadEmails(mails, kMailReference, 0) << mails;
            // The same vector serves both sides; the expert's LoadEmails clears it first, so no
            // library entry can end up in its answer. Both calls run without a purge and leave the
            // files as they are.
            expert << Expert().LoadEmails(mails, kMailReference) << mails;
        })) {
        return;
    }
    auto load = [&](std::vector<_E_MAIL>& mails) {
        Check(state, Expert().LoadEmails(mails, kMailReference));
    };
    TimeListLoad<_E_MAIL>(state, load);
}

const char16_t kNewsRows[] = u"select * from NewsTable order by Id;";

// Saves the same id and content over and over. The engine counts a matched row as changed even
// when its values stay equal, so the timed saves remain updates.
void ExpertNewsSave(benchmark::State& state) {
    static bool checked = false;
    if (!CheckOnce(state, checked, [&](Answer& library, Answer& expert) {
            library << Store().SaveNews(kNewsId, kNewsContent);
            expert << Expert().SaveNews(kNewsId, kNewsContent);
            library.Rows(LibraryAppFile("News.db"), kNewsRows);
            expert.Rows(ExpertFile("News.db"), kNewsRows);
        })) {
        return;
    }
    // Makes sure that the row exists and the statement is compiled before timing starts.
    Check(state, Expert().SaveNews(kNewsId, kNewsContent));
    for (auto _ : Timed(state)) {
        Check(state, Expert().SaveNews(kNewsId, kNewsContent));
    }
}

void ExpertNewsLoad(benchmark::State& state) {
    Check(state, Expert().SaveNews(kNewsId, kNewsContent));
    static bool checked = false;
    if (!CheckOnce(state, checked, [&](Answer& library, Answer& expert) {
            Check(state, Store().SaveNews(kNewsId, kNewsContent));
            // One id that is stored and one that is not, as the two have different outcomes: both
            // return 1, but the second must leave the content empty.
            for (const std::u16string& id : {kNewsId, std::u16string(u"news-not-stored")}) {
                std::u16string content = u"left over";
                library << Store().LoadNews(id, content) << content;
                // The leftover text is put back for the second side, so a host that fails to clear
                // the content would be seen.
                content = u"left over";
                expert << Expert().LoadNews(id, content) << content;
            }
        })) {
        return;
    }
    for (auto _ : Timed(state)) {
        std::u16string content;
        Check(state, Expert().LoadNews(kNewsId, content));
    }
}

// The login time is the clock's, so only its storage class is compared.
const char16_t kAccountRows[] =
    u"select account, typeof(logintm), bcheck, handval from allaccount order by account;";

void ExpertAccountSave(benchmark::State& state) {
    static bool checked = false;
    if (!CheckOnce(state, checked, [&](Answer& library, Answer& expert) {
            // A setting, "no setting" (the stored one stays), and a hand value that is no
            // binary fraction.
            for (const auto& [check, hand] :
                 {std::pair<int, float>{1, 0.5f}, {0, 0.0f}, {0, 1.1f}}) {
                library << Store().SaveUserHandInfo(kAccount, check, hand);
                // On the expert's side an empty file gets an insert from the first pair, the
                // second pair renews the login time and keeps 1 and 0.5, and the third writes
                // check 0 and hand value 1.1.
                expert << Expert().SaveUserHandInfo(kAccount, check, hand);
            }
            library.Rows(LibraryAppFile("Account.db"), kAccountRows);
            expert.Rows(ExpertFile("Account.db"), kAccountRows);
        })) {
        return;
    }
    // Check 1 selects the update that writes the setting, and this untimed save makes sure it has
    // a row to match.
    Check(state, Expert().SaveUserHandInfo(kAccount, 1, 0.5f));
    for (auto _ : Timed(state)) {
        Check(state, Expert().SaveUserHandInfo(kAccount, 1, 0.5f));
    }
}

// Both values start at -1, so the answer for an unknown account also shows whether the call left
// its out-parameters alone.
template <class Host>
void LoadHand(Host& host, const std::u16string& account, Answer& answer) {
    int check = -1;
    float hand = -1;
    answer << host.LoadDeaultHandInfo(account, check, hand) << check << double{hand};
}

void ExpertAccountLoad(benchmark::State& state) {
    // Saved on both sides, here and in the comparison, so the known account has the same setting
    // in each file.
    Check(state, Expert().SaveUserHandInfo(kAccount, 1, 0.5f));
    static bool checked = false;
    if (!CheckOnce(state, checked, [&](Answer& library, Answer& expert) {
            Check(state, Store().SaveUserHandInfo(kAccount, 1, 0.5f));
            for (const std::u16string& account : {kAccount, std::u16string(u"no such account")}) {
                LoadHand(Store(), account, library);
                LoadHand(Expert(), account, expert);
            }
        })) {
        return;
    }
    for (auto _ : Timed(state)) {
        int check = 0;
        float hand = 0;
        Check(state, Expert().LoadDeaultHandInfo(kAccount, check, hand));
    }
}

}  // namespace

// The workload functions have internal linkage, so this table is how other code reaches them; a
// new workload has to be entered here to run. It is built on the first call, and the returned
// reference stays valid until the process ends.
const std::vector<Workload>& ExpertWorkloads() {
    static const std::vector<Workload> workloads = {
        {"config.save/expert", ExpertConfigSave},
        {"config.load/expert", ExpertConfigLoad},
        {"layout.save/expert", ExpertLayoutSave},
        {"layout.list.load/expert", ExpertLayoutListLoad},
        {"layout.list.save/expert", ExpertLayoutListSave},
        {"deal.save/expert", ExpertDealSave},
        {"deal.load/expert", ExpertDealLoad},
        {"deal.load.one/expert", ExpertDealLoadOne},
        {"mail.save/expert", ExpertMailSave},
        {"mail.load/expert", ExpertMailLoad},
        {"news.save/expert", ExpertNewsSave},
        {"news.load/expert", ExpertNewsLoad},
        {"account.save/expert", ExpertAccountSave},
        {"account.load/expert", ExpertAccountLoad},
    };
    return workloads;
}

}  // namespace vaultry::bench
