// Host threads sharing the one store: eight threads run a bounded mix of every public member
// (user switching excluded: OpenDb and DelUserDb act for the whole process) on one user.
//
// Each thread keeps a model of the keys it alone writes and checks every load of them against
// it while the others run; the keys all threads write hold only values that some thread wrote
// whole. Afterwards a fresh store reads back every acknowledged write.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/catalogue/ConfigVariants.h"
#include "tests/support/fixtures/StoreFixture.h"
#include "tests/support/model/Records.h"
#include "tests/support/model/StoreModel.h"

namespace vaultry::test {
namespace {

// Mail identifiers limit this number. The last thread's identifiers start at 8 * 100,000 and a run
// adds at most 499, so its mail times stay below kMailTimeBase + 1,000,000. A tenth thread would
// start at 1,000,000 and leave that range.
constexpr int kThreads = 8;
// A thread makes one draw per step, so this also bounds the identifiers it hands out: at most 500
// mails and 1,500 deals, far inside the blocks of 100,000 and 1,000,000 that keep the threads
// apart.
constexpr int kOperationsPerThread = 500;
const char kUser[] = "trader";

// Keys every thread writes: configuration blobs of one type, a layout blob, a news article and
// an account in both sets where there are two.
constexpr int kSharedType = 7;
// Stored under kSharedType, while the renames and deletes of the run work on each thread's own
// types. Once seeded it stays in place, so a load of it has to succeed.
const char16_t kSharedLayout[] = u"S";
const char16_t kSharedNews[] = u"shared";
const char16_t kSharedAccount[] = u"shared-account";

// The layouts whose whole order every thread rewrites with the save-all members.
constexpr int kOrderType = 999;
constexpr int kOrderNames = 5;

// Mail times lie in [kMailTimeBase, kMailTimeBase + 1,000,000); loads use a reference time after
// all of them whose 90-day cutoff lies before all of them, so a purge removes nothing.
constexpr int64_t kMailTimeBase = 1500000000;
// 90 days are 7,776,000 seconds, so the cutoff falls at kMailTimeBase - 5,776,000, well before the
// earliest mail.
constexpr uint32_t kMailReference = kMailTimeBase + 2000000;

// Loads use buffers larger than any blob written here, since another thread may store a longer
// blob between asking for the length and loading.
constexpr int kBufferBytes = 256;

// Position 3 gives P3. The name has room for one digit, so kOrderNames can be at most 10.
std::u16string OrderName(int position) {
    return u"P" + std::u16string(1, static_cast<char16_t>(u'0' + position));
}

// Every value written to a shared key, registered before the call (a load may see it from then
// on) and acknowledged after it returned 1.
class SharedValues {
public:
    // An attempted value is not taken out again, even when its save fails or another thread
    // overwrites it. A load is therefore judged by whether the value was ever offered whole, not
    // by whether it is the latest.
    void Attempt(const std::string& key, const std::string& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_attempted[key].insert(value);
    }
    // Callers pass the same key and value they gave to Attempt, so the acknowledged values of a
    // key are a subset of its attempted ones.
    void Acknowledge(const std::string& key, const std::string& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_acknowledged[key].insert(value);
    }
    bool Attempted(const std::string& key, const std::string& value) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Uses find rather than the index operator, which would add an empty entry for an unknown
        // key and is not available on a const map. An unknown key simply counts as not attempted.
        const auto found = m_attempted.find(key);
        return found != m_attempted.end() && found->second.count(value) == 1;
    }
    bool Acknowledged(const std::string& key, const std::string& value) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_acknowledged.find(key);
        return found != m_acknowledged.end() && found->second.count(value) == 1;
    }
    // Counts distinct acknowledged values, including the one from Seed. A key that no thread has
    // written successfully therefore gives 1, not 0.
    std::size_t Count(const std::string& key) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_acknowledged.find(key);
        return found == m_acknowledged.end() ? 0 : found->second.size();
    }

private:
    // One lock guards both maps, since every worker registers and looks up values while the others
    // run. It is mutable so that the const lookups can take it.
    mutable std::mutex m_mutex;
    std::map<std::string, std::set<std::string>> m_attempted;
    std::map<std::string, std::set<std::string>> m_acknowledged;
};

// The type of a thread's own layouts in each set.
int LayoutTypeBase(const ConfigVariant& variant) {
    // Thread 3 works on type 203 in the user set and 303 in the default set, clear of kSharedType
    // and kOrderType.
    return variant.user ? 200 : 300;
}

// A list of the ordered layouts as "<mark>:<index of P0>,<index of P1>,...", the form in which
// each save-all registers its order. "torn" when the entries do not carry one mark, are not
// the five names once each, or do not come in index order.
std::string OrderOf(const std::vector<_LayoutInfo>& list) {
    // The size is checked first, so the later uses of list.front() cannot meet an empty list. Five
    // entries P0=30, P1=0, P2=40, P3=10, P4=20 that carry mark 300042 become
    // "300042:30,0,40,10,20,", provided they arrive sorted by index.
    if (list.size() != static_cast<std::size_t>(kOrderNames) ||
        !std::is_sorted(list.begin(), list.end(),
                        [](const auto& a, const auto& b) { return a.nIndex < b.nIndex; })) {
        return "torn";
    }
    std::vector<int> indexes(kOrderNames, -1);
    for (const _LayoutInfo& entry : list) {
        for (int position = 0; position < kOrderNames; ++position) {
            // An entry with a foreign mark, an unknown name or a name seen before fills no slot.
            // As there are exactly five entries for five slots, one slot then stays at -1 and the
            // list is reported as torn. The value -1 is free for this because the orders written
            // here use indexes 0 to 40.
            if (entry.strName == OrderName(position) && indexes[position] == -1 &&
                entry.nDefault == list.front().nDefault) {
                indexes[position] = entry.nIndex;
            }
        }
    }
    std::string order = std::to_string(list.front().nDefault) + ":";
    for (const int index : indexes) {
        if (index == -1) {
            return "torn";
        }
        order += std::to_string(index) + ",";
    }
    return order;
}

// Step 85 of thread 2 gives "t2s85" and 85 % 40 = 5 fill characters: "t2s85#####". A tag contains
// no '#', so blobs from different tags differ whatever their length. The second argument must not
// be negative, since a negative remainder would become a huge size.
std::string Blob(const std::string& tag, int extra) {
    return tag + std::string(static_cast<std::size_t>(extra % 40), '#');
}

// One host thread: its own keys, its model of them, and the operations it mixes.
class Worker {
public:
    // The fixed seed per thread gives each worker the same sequence of random draws in every run
    // with the same standard library, while the interleaving of the threads still varies. The
    // store is kept as a pointer because VerifyStored switches to another one.
    Worker(CVaultry& store, SharedValues& shared, int thread)
        : m_store(&store), m_shared(shared), m_thread(thread), m_random(1000 + thread) {
        // The model has to stand on the same user that Seed selects in the store, or the
        // expectations for the user set would belong to someone else.
        m_model.SelectUser(kUser);
    }

    void Run(int operations) {
        // Each of the 32 entries has the same chance, so a thread runs each about 15 times in 500
        // steps. CloseDb is one of them: across eight threads about 125 closes fall between or
        // into the calls of the others, and those calls must still succeed.
        const std::vector<std::function<void()>> mix = {
            [&] { SaveConfig(kDefaultVariant); },
            [&] { SaveConfig(kUserVariant); },
            [&] { LoadConfig(kDefaultVariant); },
            [&] { LoadConfig(kUserVariant); },
            [&] { SaveLayout(kDefaultVariant); },
            [&] { SaveLayout(kUserVariant); },
            [&] { LoadLayout(kDefaultVariant); },
            [&] { LoadLayout(kUserVariant); },
            [&] { RenameLayout(kDefaultVariant); },
            [&] { RenameLayout(kUserVariant); },
            [&] { DeleteLayout(kDefaultVariant); },
            [&] { DeleteLayout(kUserVariant); },
            [&] { CheckLayoutList(kDefaultVariant); },
            [&] { CheckLayoutList(kUserVariant); },
            [&] { SaveAllLayouts(kDefaultVariant); },
            [&] { SaveAllLayouts(kUserVariant); },
            [&] { ReorderShared(kDefaultVariant); },
            [&] { ReorderShared(kUserVariant); },
            [&] { LoadSharedOrder(kDefaultVariant); },
            [&] { LoadSharedOrder(kUserVariant); },
            [&] { SaveNews(); },
            [&] { LoadNews(); },
            [&] { SaveHand(); },
            [&] { LoadHand(); },
            [&] { SaveDeals(); },
            [&] { LoadOneDeal(); },
            [&] { LoadDealsAfter(); },
            [&] { SaveMail(); },
            [&] { SetMailFlag(); },
            [&] { CheckMails(); },
            [&] { m_store->CloseDb(); },
            [&] {
                // Nothing in the mix releases the instance, so every thread must keep getting the
                // very store it was started with.
                Expect(CVaultry::GetInstance() == m_store, "GetInstance returned another store");
            },
        };
        // The step is a member because tags, unique marks and error texts are built from it. After
        // the loop it keeps the value of operations, so an error found during the read back is
        // reported as step 500.
        for (m_step = 0; m_step < operations; ++m_step) {
            mix[Pick(mix.size())]();
        }
    }

    // Reads every key of this thread back through the given store and compares it with the
    // model: the last acknowledged write of each key, and nothing that was deleted.
    void VerifyStored(CVaultry& store) {
        // The store used during the run has been released by now. All the checks below go through
        // m_store, so it must point to the new store before the first of them.
        m_store = &store;
        for (const ConfigVariant* variant : kVariants) {
            CheckConfig(*variant);
            // These are the five names that OwnLayoutName can draw. Names that were deleted,
            // renamed away or never saved are loaded too, and for those the check demands a result
            // of 0 and a length of 0.
            for (const char16_t* name : {u"L0", u"L1", u"L2", u"L3", u"L4"}) {
                CheckLayout(*variant, name);
            }
            CheckLayoutList(*variant);
        }
        for (int news = 0; news < kOwnNews; ++news) {
            CheckNews(OwnNewsId(news));
        }
        CheckHand();
        // Goes through every identifier handed out, whether or not its save succeeded; the model
        // decides whether the deal has to be there.
        for (int deal = 0; deal < m_nextDeal; ++deal) {
            CheckDeal(DealBase() + static_cast<uint64_t>(deal));
        }
        CheckMails();
    }

    const std::vector<std::string>& Errors() const { return m_errors; }
    int Writes() const { return m_writes; }

private:
    static constexpr int kOwnNews = 6;

    // The count must be at least 1, because count - 1 wraps around for 0. SetMailFlag therefore
    // returns early while there is no mail to choose from.
    std::size_t Pick(std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(m_random);
    }
    int PickInt(int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(m_random);
    }

    void Expect(bool ok, const std::string& what) {
        // Errors are collected here and turned into test failures by the main thread after the
        // join. The limit of 20 covers the run and the read back together, which keeps one broken
        // key from flooding the output.
        if (!ok && m_errors.size() < 20) {
            m_errors.push_back("thread " + std::to_string(m_thread) + " step " +
                               std::to_string(m_step) + ": " + what);
        }
    }
    void ExpectWritten(int result, const std::string& what) {
        // Counts every write call, failed ones included, so the printed figure is the number of
        // calls made and not the number acknowledged.
        ++m_writes;
        Expect(result == 1, what + " returned " + std::to_string(result));
    }

    int OwnType(int base) const { return base + m_thread; }
    int OwnConfigType() const { return OwnType(100); }
    int OwnLayoutType(const ConfigVariant& variant) const {
        return OwnType(LayoutTypeBase(variant));
    }
    std::string Tag() const {
        // The letter between the numbers keeps tags apart: thread 1 at step 23 gives t1s23, thread
        // 12 at step 3 gives t12s3. A step makes at most one save, so a tag names a single write.
        return "t" + std::to_string(m_thread) + "s" + std::to_string(m_step);
    }
    // A value unique to this write among all threads, for marks that must tell writes apart.
    int UniqueMark() const { return (m_thread + 1) * 100000 + m_step + 1; }

    // Configuration blobs: this thread's own type, or the shared one.
    void SaveConfig(const ConfigVariant& variant) {
        // About one save in three goes to the shared type. Its outcome is left out of the model,
        // because another thread may replace the blob at once; it is tracked in m_shared instead.
        const bool shared = Pick(3) == 0;
        const std::string bytes = Blob(Tag(), m_step);
        const std::string key = std::string("config/") + variant.name;
        if (shared) {
            // Must come before the save. Another thread can load the new blob before this call has
            // returned, and would report it as a value no thread wrote.
            m_shared.Attempt(key, bytes);
        }
        const int type = shared ? kSharedType : OwnConfigType();
        const int result = variant.saveBlob(*m_store, E_DB_CONFIG_TYPE{type}, bytes.data(),
                                            static_cast<int>(bytes.size()));
        ExpectWritten(result, key + " save");
        if (shared && result == 1) {
            m_shared.Acknowledge(key, bytes);
        } else if (!shared) {
            m_model.SaveBlob(variant.user, type, bytes, OutcomeOf(result));
        }
    }

    void CheckConfig(const ConfigVariant& variant) {
        std::string bytes(kBufferBytes, '\0');
        // Starting at -1 shows that the load sets the length itself, as a load of a type without a
        // blob must return 0 and leave the length at 0.
        int length = -1;
        const int result =
            variant.loadBlob(*m_store, E_DB_CONFIG_TYPE{OwnConfigType()}, bytes.data(), length);
        const std::optional<std::string> stored = m_model.Blob(variant.user, OwnConfigType());
        Expect(
            stored ? result == 1 && bytes.substr(0, length) == *stored : result == 0 && length == 0,
            std::string("config/") + variant.name + " load differs from the last save");
    }

    void LoadConfig(const ConfigVariant& variant) {
        if (Pick(3) != 0) {
            CheckConfig(variant);
            return;
        }
        const std::string key = std::string("config/") + variant.name;
        std::string bytes(kBufferBytes, '\0');
        int length = -1;
        // The order around && matters: the load fills bytes and length, which the right side then
        // reads. The check asks for an attempted value, not an acknowledged one, since the writer
        // may have stored it without having returned yet.
        Expect(
            variant.loadBlob(*m_store, E_DB_CONFIG_TYPE{kSharedType}, bytes.data(), length) == 1 &&
                m_shared.Attempted(key, bytes.substr(0, length)),
            key + " shared load saw a value no thread wrote");
    }

    // Named layouts: own names L0..L4 under this thread's type, plus the shared one.
    std::u16string OwnLayoutName() {
        // With five names, collisions are frequent: renames often hit a name already in use, one
        // in five draws the same name twice, and deletes often find nothing.
        return u"L" + std::u16string(1, static_cast<char16_t>(u'0' + Pick(5)));
    }

    void SaveLayout(const ConfigVariant& variant) {
        // The factor 7 gives layouts other lengths than configuration blobs: step 9 adds 63 % 40 =
        // 23 fill characters here, against 9 in SaveConfig.
        const std::string bytes = Blob(Tag(), m_step * 7);
        const std::string key = std::string("layout/") + variant.name;
        // Shared saves repeat the index 1 and mark 0 from Seed, so the threads compete over the
        // bytes alone.
        if (Pick(4) == 0) {
            m_shared.Attempt(key, bytes);
            const int result =
                variant.saveLayout(*m_store, E_DB_CONFIG_TYPE{kSharedType}, kSharedLayout, 1, 0,
                                   bytes.data(), static_cast<int>(bytes.size()));
            ExpectWritten(result, key + " shared save");
            if (result == 1) {
                m_shared.Acknowledge(key, bytes);
            }
            return;
        }
        const std::u16string name = OwnLayoutName();
        const int index = PickInt(-50, 50);
        const int mark = PickInt(0, 1);
        const int type = OwnLayoutType(variant);
        const int result = variant.saveLayout(*m_store, E_DB_CONFIG_TYPE{type}, name, index, mark,
                                              bytes.data(), static_cast<int>(bytes.size()));
        ExpectWritten(result, key + " save");
        m_model.SaveLayout(variant.user, type, name, index, mark, bytes, OutcomeOf(result));
    }

    // Compares just the bytes. The index and mark of the same layouts are checked by
    // CheckLayoutList, so a change to placements has to be covered there.
    void CheckLayout(const ConfigVariant& variant, const std::u16string& name) {
        std::string bytes(kBufferBytes, '\0');
        int length = -1;
        const int type = OwnLayoutType(variant);
        const int result =
            variant.loadLayout(*m_store, E_DB_CONFIG_TYPE{type}, name, bytes.data(), length);
        const std::optional<LayoutState> stored = m_model.Layout(variant.user, type, name);
        Expect(
            stored ? result == 1 && bytes.substr(0, length) == stored->bytes
                   : result == 0 && length == 0,
            std::string(variant.name) + " layout " + Narrow(name) + " differs from the last save");
    }

    void LoadLayout(const ConfigVariant& variant) {
        if (Pick(4) == 0) {
            const std::string key = std::string("layout/") + variant.name;
            std::string bytes(kBufferBytes, '\0');
            int length = -1;
            const int result = variant.loadLayout(*m_store, E_DB_CONFIG_TYPE{kSharedType},
                                                  kSharedLayout, bytes.data(), length);
            Expect(result == 1 && m_shared.Attempted(key, bytes.substr(0, length)),
                   key + " shared load saw a value no thread wrote");
            return;
        }
        CheckLayout(variant, OwnLayoutName());
    }

    void RenameLayout(const ConfigVariant& variant) {
        const std::u16string from = OwnLayoutName();
        const std::u16string to = OwnLayoutName();
        const int type = OwnLayoutType(variant);
        const int result = variant.renameLayout(*m_store, E_DB_CONFIG_TYPE{type}, from, to);
        // Counted by hand because ExpectWritten demands a result of 1, while a refused rename
        // rightly returns 0.
        ++m_writes;
        // A new name that the type holds already is refused, and both layouts stay.
        const bool refused = m_model.RenameRefused(variant.user, type, from, to);
        // The refusal was worked out from the model before the rename is applied to it below.
        // Asked afterwards, the model would already hold the new name and could report a refusal
        // for a rename that succeeded.
        Expect(result == (refused ? 0 : 1),
               std::string(variant.name) + " rename returned " + std::to_string(result));
        m_model.RenameLayout(variant.user, type, from, to, OutcomeOf(result));
    }

    void DeleteLayout(const ConfigVariant& variant) {
        const std::u16string name = OwnLayoutName();
        const int type = OwnLayoutType(variant);
        const int result = variant.deleteLayout(*m_store, E_DB_CONFIG_TYPE{type}, name);
        // The name is drawn without asking whether it is stored, so deleting a layout that does
        // not exist must return 1 as well.
        ExpectWritten(result, std::string(variant.name) + " delete");
        m_model.DeleteLayout(variant.user, type, name, OutcomeOf(result));
    }

    void CheckLayoutList(const ConfigVariant& variant) {
        const int type = OwnLayoutType(variant);
        // The list goes in with an entry of its own. The load has to append behind it, so the
        // comparison starts at index 1 and the first entry must still be there afterwards.
        std::vector<_LayoutInfo> list{{u"host entry", 1, 2}};
        const int result = variant.loadList(*m_store, E_DB_CONFIG_TYPE{type}, list);
        // Sets make the comparison independent of the order among layouts with equal indexes,
        // which random indexes from -50 to 50 can produce. The sort order is checked separately
        // below, and equal neighbours pass it.
        std::set<std::tuple<std::u16string, int, int>> loaded;
        for (std::size_t i = 1; i < list.size(); ++i) {
            loaded.insert({list[i].strName, list[i].nIndex, list[i].nDefault});
        }
        std::set<std::tuple<std::u16string, int, int>> expected;
        for (const _LayoutInfo& layout : m_model.Layouts(variant.user, type)) {
            expected.insert({layout.strName, layout.nIndex, layout.nDefault});
        }
        Expect(result == 1 && list.front().strName == u"host entry" && loaded == expected &&
                   std::is_sorted(list.begin() + 1, list.end(),
                                  [](const auto& a, const auto& b) { return a.nIndex < b.nIndex; }),
               std::string(variant.name) + " layout list differs from the saved layouts");
    }

    // Writes new indexes and marks for the stored own layouts, and one name that is not stored
    // (the save skips it).
    void SaveAllLayouts(const ConfigVariant& variant) {
        const int type = OwnLayoutType(variant);
        std::vector<_LayoutInfo> entries{{u"not stored", 5, 1}};
        for (_LayoutInfo entry : m_model.Layouts(variant.user, type)) {
            entry.nIndex = PickInt(-50, 50);
            entry.nDefault = PickInt(0, 1);
            entries.push_back(entry);
        }
        // Shuffling moves the name that is not stored to any place in the list, so skipping it
        // must not stop the entries after it. When the thread has no layouts, it is the only entry
        // and the save must still return 1.
        std::shuffle(entries.begin(), entries.end(), m_random);
        const int result = SaveAllAsHost(*m_store, variant, E_DB_CONFIG_TYPE{type}, entries);
        ExpectWritten(result, std::string(variant.name) + " save-all");
        m_model.SavePlacements(variant.user, type, entries, EntriesOutcomeOf(result));
    }

    // The shared order: every save-all writes a whole new order of P0..P4, each entry marked
    // with the save's unique mark, so a load that saw two saves at once shows mixed marks.
    void ReorderShared(const ConfigVariant& variant) {
        std::vector<int> indexes(kOrderNames);
        for (int position = 0; position < kOrderNames; ++position) {
            // The indexes are 0, 10, 20, 30 and 40 in random order, all different, so the sorted
            // order of a list is unambiguous.
            indexes[position] = position * 10;
        }
        std::shuffle(indexes.begin(), indexes.end(), m_random);
        std::vector<_LayoutInfo> entries;
        for (int position = 0; position < kOrderNames; ++position) {
            // Thread 2 at step 41 marks all five entries with 3 * 100,000 + 41 + 1 = 300042. No
            // other save uses that number as long as a run has fewer than 100,000 steps.
            entries.push_back({OrderName(position), indexes[position], UniqueMark()});
        }
        // The entries are sent in name order, but loads return them by index, and OrderOf calls a
        // list that is not sorted by index torn. The expected text is therefore built from a
        // sorted copy.
        std::vector<_LayoutInfo> sorted = entries;
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto& a, const auto& b) { return a.nIndex < b.nIndex; });
        const std::string key = std::string("order/") + variant.name;
        const std::string order = OrderOf(sorted);
        m_shared.Attempt(key, order);
        const int result = SaveAllAsHost(*m_store, variant, E_DB_CONFIG_TYPE{kOrderType}, entries);
        ExpectWritten(result, key + " save-all");
        if (result == 1) {
            m_shared.Acknowledge(key, order);
        }
    }

    void LoadSharedOrder(const ConfigVariant& variant) {
        std::vector<_LayoutInfo> list;
        const int result = variant.loadList(*m_store, E_DB_CONFIG_TYPE{kOrderType}, list);
        const std::string key = std::string("order/") + variant.name;
        const std::string order = OrderOf(list);
        // No save registers "torn", so a list that mixes two saves fails this lookup without a
        // check of its own.
        Expect(result == 1 && m_shared.Attempted(key, order),
               key + " load saw an order no save-all wrote whole: " + order);
    }

    // News: own identifiers, saved again and again, and the shared article.
    std::u16string OwnNewsId(int news) const {
        // Thread 3 uses t3n0 to t3n5. With so few identifiers most saves replace an article, so
        // the last one must win.
        return U16("t" + std::to_string(m_thread) + "n" + std::to_string(news));
    }

    void SaveNews() {
        const std::u16string content = U16("news " + Tag());
        if (Pick(3) == 0) {
            m_shared.Attempt("news", Narrow(content));
            const int result = m_store->SaveNews(kSharedNews, content);
            ExpectWritten(result, "shared news save");
            if (result == 1) {
                m_shared.Acknowledge("news", Narrow(content));
            }
            return;
        }
        const std::u16string id = OwnNewsId(static_cast<int>(Pick(kOwnNews)));
        const int result = m_store->SaveNews(id, content);
        ExpectWritten(result, "news save");
        m_model.SaveNews(id, content, OutcomeOf(result));
    }

    void CheckNews(const std::u16string& id) {
        // There is no separate case for an identifier not saved yet: the load must return 1 for it
        // too, and the content must equal what the model gives. The preset text is not one that a
        // save here writes, so a load that leaves it untouched does not pass for a saved article.
        std::u16string content = u"caller's text";
        Expect(m_store->LoadNews(id, content) == 1 && content == m_model.News(id),
               "news " + Narrow(id) + " load differs from the last save");
    }

    void LoadNews() {
        if (Pick(3) != 0) {
            CheckNews(OwnNewsId(static_cast<int>(Pick(kOwnNews))));
            return;
        }
        std::u16string content = u"caller's text";
        Expect(m_store->LoadNews(kSharedNews, content) == 1 &&
                   m_shared.Attempted("news", Narrow(content)),
               "shared news load saw a content no thread wrote");
    }

    // Accounts: one own account, whose setting a save with check 0 and hand 0 keeps, and the
    // shared one, always saved with a setting that names its writer.
    std::u16string OwnAccount() const { return U16("account-" + std::to_string(m_thread)); }

    void SaveHand() {
        if (Pick(3) == 0) {
            // The mark is at least 100,001, so a shared save does not run into the pair of check 0
            // and hand 0 that keeps the old setting, even at steps where hand is 0.
            const int check = UniqueMark();
            // Quarters from 0 to 3.75 are exact in a float, so the text form survives the round
            // trip. Step 41 of thread 2 gives 41 % 16 = 9, hand 2.25 and the registered value
            // "300042/2.250000".
            const float hand = static_cast<float>(m_step % 16) / 4;
            const std::string value = std::to_string(check) + "/" + std::to_string(hand);
            m_shared.Attempt("hand", value);
            const int result = m_store->SaveUserHandInfo(kSharedAccount, check, hand);
            ExpectWritten(result, "shared account save");
            if (result == 1) {
                m_shared.Acknowledge("hand", value);
            }
            return;
        }
        // The ranges are small on purpose of coverage: check 0 meets hand 0 in about one of twenty
        // own saves, which exercises the case where the stored setting stays.
        const int check = PickInt(-2, 2);
        const float hand = static_cast<float>(PickInt(0, 3)) / 4;
        const int result = m_store->SaveUserHandInfo(OwnAccount(), check, hand);
        ExpectWritten(result, "account save");
        m_model.SaveHand(OwnAccount(), check, hand, OutcomeOf(result));
    }

    void CheckHand() {
        // Neither preset is a value that an own save can write. When the account is not stored,
        // the load must return 0 and leave both untouched.
        int check = 12345;
        float hand = -1.5f;
        const int result = m_store->LoadDeaultHandInfo(OwnAccount(), check, hand);
        const std::optional<HandState> stored = m_model.Hand(OwnAccount());
        Expect(stored ? result == 1 && check == stored->check && hand == stored->hand
                      : result == 0 && check == 12345 && hand == -1.5f,
               "account setting differs from the last save");
    }

    void LoadHand() {
        if (Pick(3) == 0) {
            int check = 0;
            float hand = 0;
            Expect(
                m_store->LoadDeaultHandInfo(kSharedAccount, check, hand) == 1 &&
                    m_shared.Attempted("hand", std::to_string(check) + "/" + std::to_string(hand)),
                "shared account load saw a setting no thread wrote");
            return;
        }
        CheckHand();
    }

    // Deals: identifiers (thread + 1) * 1,000,000 + n, each deal's time its identifier.
    uint64_t DealBase() const { return static_cast<uint64_t>(m_thread + 1) * 1000000; }
    // Deal 3,000,007 divides to 3 and so belongs to thread 2. This holds while a thread hands out
    // fewer than 1,000,000 deals.
    bool Own(uint64_t dealId) const { return dealId / 1000000 == DealBase() / 1000000; }

    void SaveDeals() {
        std::vector<st_Deal_Info_S> deals;
        for (int i = PickInt(1, 3); i > 0; --i) {
            // The counter moves on even if the save fails, so an identifier is not offered again
            // as a new deal.
            const uint64_t id = DealBase() + static_cast<uint64_t>(m_nextDeal++);
            deals.push_back(FilledDeal(id, id));
        }
        // Before the thread's first save the model has no such deal, so a repeat can appear from
        // the second batch on. It then travels together with new deals, which must be stored
        // although the repeat is skipped.
        if (const std::optional<st_Deal_Info_S> first = m_model.Deal(DealBase());
            first && Pick(2) == 0) {
            // Saved again with other values: skipped, the stored deal stays.
            st_Deal_Info_S again = *first;
            again.price += 1;
            deals.push_back(again);
        }
        const int result = m_store->SaveDealInfo(&deals);
        ExpectWritten(result, "deal save");
        m_model.SaveDeals(deals, EntriesOutcomeOf(result));
    }

    void CheckDeal(uint64_t id) {
        st_Deal_Info_S deal;
        // When the deal is not stored, the load must leave the caller's record alone; this text
        // shows whether it did.
        deal.comment = u"caller's";
        const int result = m_store->LoadOneDealInfo(id, deal);
        const std::optional<st_Deal_Info_S> stored = m_model.Deal(id);
        Expect(stored ? result == 1 && SameDeal(deal, *stored)
                      : result == 0 && deal.comment == u"caller's",
               "deal " + std::to_string(id) + " load differs from the save");
    }

    // The upper bound is included, so the draw can hit the next identifier, which has not been
    // handed out. That covers the load of a missing deal, and it is the only case while m_nextDeal
    // is 0.
    void LoadOneDeal() { CheckDeal(DealBase() + static_cast<uint64_t>(PickInt(0, m_nextDeal))); }

    void LoadDealsAfter() {
        // For thread 2 a draw of 0 gives 2,999,999, so all its deals are later. A draw of
        // m_nextDeal gives its last identifier, so none of its own remain, though deals of
        // higher-numbered threads still can.
        const uint64_t after = DealBase() + static_cast<uint64_t>(PickInt(0, m_nextDeal)) - 1;
        uint64_t last = 12345;
        std::vector<st_Deal_Info_S> deals;
        const int result = m_store->LoadDealInfo(after, last, deals);
        bool ordered = true;
        std::vector<st_Deal_Info_S> own;
        for (std::size_t i = 0; i < deals.size(); ++i) {
            ordered = ordered && deals[i].time > after &&
                      (i == 0 || deals[i - 1].deal_id < deals[i].deal_id);
            // The list also holds deals other threads are saving at this moment, which this model
            // does not know. They take part in the order check above, but the comparison with the
            // model uses the thread's own.
            if (Own(deals[i].deal_id)) {
                own.push_back(deals[i]);
            }
        }
        const std::vector<st_Deal_Info_S> expected = m_model.DealsAfter(after);
        // Sizes are compared first because std::equal reads as many expected deals as there are
        // own ones. For an empty list, last is required to be at least the model's last identifier
        // and not equal to it, since other threads may have saved greater ones.
        Expect(result == 1 && ordered && own.size() == expected.size() &&
                   std::equal(own.begin(), own.end(), expected.begin(), SameDeal) &&
                   (deals.empty() ? last >= m_model.LastDealId() : last == deals.back().deal_id),
               "deals after " + std::to_string(after) + " not as saved");
    }

    // Mails: identifiers (thread + 1) * 100,000 + n, their flags changed by this thread only.
    void SaveMail() {
        _E_MAIL mail;
        mail.Id = static_cast<uint64_t>(m_thread + 1) * 100000 + m_nextMail++;
        // The first mail of thread 2 has identifier 300,000 and time 1,500,300,000. Different
        // identifiers give different times, so no two mails share a place in the newest-first
        // order.
        mail.ETime = kMailTimeBase + static_cast<int64_t>(mail.Id);
        mail.ReadFlag = PickInt(0, 1);
        mail.Subject = U16("subject " + Tag());
        mail.Sender = u"desk@local";
        // Quotes and a percent sign must come back unchanged, which they would not if the body
        // were pasted into a statement or used as a format.
        mail.Body = U16("body of " + Tag() + " with 'quotes' and 100%");
        const int result = m_store->SaveEmail(mail);
        ExpectWritten(result, "mail save");
        m_model.SaveMail(mail, OutcomeOf(result));
        m_mailIds.push_back(mail.Id);
    }

    void SetMailFlag() {
        if (m_mailIds.empty()) {
            return;
        }
        const uint64_t id = m_mailIds[Pick(m_mailIds.size())];
        const int flag = PickInt(0, 1);
        if (Pick(2) == 0) {
            // The cast loses nothing, as the identifiers stay below 1,000,000.
            const int result = m_store->SetEmailReadFlag(static_cast<int>(id), flag);
            ExpectWritten(result, "mail read flag");
            m_model.SetMailReadFlag(id, flag, OutcomeOf(result));
        } else {
            const int result = m_store->SetEmailDeleteFalg(static_cast<int>(id), flag);
            ExpectWritten(result, "mail delete flag");
            m_model.SetMailDeleteFlag(id, flag, OutcomeOf(result));
        }
    }

    void CheckMails() {
        std::vector<_E_MAIL> mails(2);
        // The last argument is drawn as 0 or 1, while the model is asked below without it: both
        // values must give the same mails.
        const int result = m_store->LoadEmails(mails, kMailReference, static_cast<int>(Pick(2)));
        std::map<uint64_t, _E_MAIL> own;
        bool newestFirst = true;
        for (std::size_t i = 0; i < mails.size(); ++i) {
            newestFirst = newestFirst && (i == 0 || mails[i - 1].ETime >= mails[i].ETime);
            // Mail 300,007 divides to 3 and so belongs to thread 2. Mails of other threads count
            // for the order and the greatest identifier, but are not compared with this model.
            if (mails[i].Id / 100000 == static_cast<uint64_t>(m_thread + 1)) {
                own[mails[i].Id] = mails[i];
            }
        }
        const std::vector<_E_MAIL> expected = m_model.Mails(kMailReference);
        const bool same = own.size() == expected.size() &&
                          std::all_of(expected.begin(), expected.end(), [&](const _E_MAIL& mail) {
                              const auto found = own.find(mail.Id);
                              return found != own.end() && SameMail(found->second, mail);
                          });
        // Taken over the whole loaded list, not just the own mails, because LoadLocalEmailsMaxID
        // is given that list. For an empty mailbox it has to return 0.
        int32_t greatest = 0;
        for (const _E_MAIL& mail : mails) {
            greatest = std::max(greatest, static_cast<int32_t>(mail.Id));
        }
        Expect(
            result == 1 && newestFirst && same && m_store->LoadLocalEmailsMaxID(mails) == greatest,
            "mailbox differs from the saved mails and flags");
    }

    CVaultry* m_store;
    // The one member whose data other workers change, and it locks itself. The remaining state of
    // a worker is used by its own thread during the run and by the main thread before and after,
    // so it needs no lock.
    SharedValues& m_shared;
    const int m_thread;
    std::mt19937 m_random;
    int m_step = 0;
    int m_writes = 0;
    std::vector<std::string> m_errors;

    // This thread's keys: what they should hold, and the identifiers handed out so far.
    StoreModel m_model;
    int m_nextDeal = 0;
    int m_nextMail = 0;
    std::vector<uint64_t> m_mailIds;
};

// Seed stores and registers a first value for every shared key. Without it, a load that runs
// before the first shared save would find nothing and be reported as an error.
class ThreadsTest : public StoreTest {
protected:
    // The shared keys exist before the threads start, so every load of them finds a value.
    void Seed(SharedValues& shared) {
        SelectUser(kUser);
        const std::string bytes = "seed";
        for (const ConfigVariant* set : kVariants) {
            const ConfigVariant& variant = *set;
            const std::string key = std::string("config/") + variant.name;
            shared.Attempt(key, bytes);
            shared.Acknowledge(key, bytes);
            ASSERT_EQ(variant.saveBlob(*store, E_DB_CONFIG_TYPE{kSharedType}, bytes.data(), 4), 1);
        }
        for (const ConfigVariant* set : kVariants) {
            const ConfigVariant& variant = *set;
            const std::string key = std::string("layout/") + variant.name;
            shared.Attempt(key, bytes);
            shared.Acknowledge(key, bytes);
            ASSERT_EQ(variant.saveLayout(*store, E_DB_CONFIG_TYPE{kSharedType}, kSharedLayout, 1, 0,
                                         bytes.data(), 4),
                      1);
            std::vector<_LayoutInfo> order;
            for (int position = 0; position < kOrderNames; ++position) {
                // The layouts of the order are created one by one here because a save-all skips
                // names that are not stored: without these five, ReorderShared would place
                // nothing.
                ASSERT_EQ(
                    variant.saveLayout(*store, E_DB_CONFIG_TYPE{kOrderType}, OrderName(position),
                                       position * 10, 0, bytes.data(), 4),
                    1);
                order.push_back({OrderName(position), position * 10, 0});
            }
            // The seeded order reads "0:0,10,20,30,40,". Its mark 0 cannot be taken for a thread's
            // save, whose marks start at 100,001.
            shared.Attempt(std::string("order/") + variant.name, OrderOf(order));
            shared.Acknowledge(std::string("order/") + variant.name, OrderOf(order));
        }
        shared.Attempt("news", "seed");
        shared.Acknowledge("news", "seed");
        ASSERT_EQ(store->SaveNews(kSharedNews, u"seed"), 1);
        // Formats the zero with to_string as the workers do, giving "1/0.000000". The check is 1
        // because a save with check 0 and hand 0 means keeping the old setting.
        shared.Attempt("hand", "1/" + std::to_string(0.0f));
        shared.Acknowledge("hand", "1/" + std::to_string(0.0f));
        ASSERT_EQ(store->SaveUserHandInfo(kSharedAccount, 1, 0.0f), 1);
    }
};

TEST_F(ThreadsTest, EightThreadsMixingEveryMemberKeepEveryAcknowledgedWrite) {
    SharedValues shared;
    // A failed ASSERT inside Seed leaves Seed but not the test, so the wrapper is needed to stop
    // before the threads start on missing keys.
    ASSERT_NO_FATAL_FAILURE(Seed(shared));

    std::vector<Worker> workers;
    workers.reserve(kThreads);
    for (int thread = 0; thread < kThreads; ++thread) {
        // All workers are built before the first thread starts, since each thread holds a
        // reference to its element and the vector must not move them any more.
        workers.emplace_back(*store, shared, thread);
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (Worker& worker : workers) {
        threads.emplace_back([&worker] { worker.Run(kOperationsPerThread); });
    }
    for (std::thread& thread : threads) {
        // All threads have to end before anything below runs: the error lists are read without a
        // lock, and the store they use is released.
        thread.join();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int writes = 0;
    for (const Worker& worker : workers) {
        writes += worker.Writes();
        for (const std::string& error : worker.Errors()) {
            ADD_FAILURE() << error;
        }
    }
    std::printf("[ figures  ] %d threads x %d operations (%d writes) in %.2f s\n", kThreads,
                kOperationsPerThread, writes, seconds);
    RecordProperty("threads", kThreads);
    RecordProperty("operations", kThreads * kOperationsPerThread);

    // Read back from the files through a fresh store, not from the connections that wrote.
    CVaultry::ReleaseInstance();
    store = CVaultry::GetInstance();
    ASSERT_NE(store, nullptr);
    // The user is chosen again because this store is a new one; the checks of the user set need
    // the same user the threads wrote under.
    SelectUser(kUser);
    for (Worker& worker : workers) {
        // Errors from the run have been reported above, so just those added by the read back are
        // reported here.
        const std::size_t before = worker.Errors().size();
        worker.VerifyStored(*store);
        for (std::size_t i = before; i < worker.Errors().size(); ++i) {
            ADD_FAILURE() << "read back: " << worker.Errors()[i];
        }
    }
    for (const ConfigVariant* set : kVariants) {
        const ConfigVariant& variant = *set;
        std::string bytes(kBufferBytes, '\0');
        int length = -1;
        EXPECT_EQ(variant.loadBlob(*store, E_DB_CONFIG_TYPE{kSharedType}, bytes.data(), length), 1);
        // With no writer left, the stored value must come from a save that returned 1. That is why
        // this asks for an acknowledged value, where the loads during the run accept an attempted
        // one.
        EXPECT_TRUE(
            shared.Acknowledged(std::string("config/") + variant.name, bytes.substr(0, length)))
            << variant.name;
    }
    for (const ConfigVariant* set : kVariants) {
        const ConfigVariant& variant = *set;
        std::string bytes(kBufferBytes, '\0');
        int length = -1;
        EXPECT_EQ(variant.loadLayout(*store, E_DB_CONFIG_TYPE{kSharedType}, kSharedLayout,
                                     bytes.data(), length),
                  1);
        EXPECT_TRUE(
            shared.Acknowledged(std::string("layout/") + variant.name, bytes.substr(0, length)))
            << variant.name;
        std::vector<_LayoutInfo> list;
        EXPECT_EQ(variant.loadList(*store, E_DB_CONFIG_TYPE{kOrderType}, list), 1);
        const std::string key = std::string("order/") + variant.name;
        EXPECT_TRUE(shared.Acknowledged(key, OrderOf(list))) << key << " " << OrderOf(list);
        // The seed accounts for one value, so more than one proves that at least one thread's
        // save-all succeeded and the order check above was not passed by the seed alone.
        EXPECT_GT(shared.Count(key), 1u) << "no save-all of the shared order ran";
    }
    std::u16string content;
    EXPECT_EQ(store->LoadNews(kSharedNews, content), 1);
    EXPECT_TRUE(shared.Acknowledged("news", Narrow(content)));
    int check = 0;
    float hand = 0;
    EXPECT_EQ(store->LoadDeaultHandInfo(kSharedAccount, check, hand), 1);
    // Check and hand are looked up as one text, so a check from one save combined with the hand of
    // another is not accepted.
    EXPECT_TRUE(shared.Acknowledged("hand", std::to_string(check) + "/" + std::to_string(hand)));
}

}  // namespace
}  // namespace vaultry::test
