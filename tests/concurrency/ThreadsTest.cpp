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

#include "StoreFixture.h"

namespace vaultry::test {
namespace {

constexpr int kThreads = 8;
constexpr int kOperationsPerThread = 500;
const char kUser[] = "trader";

// Keys every thread writes: configuration blobs of one type, a layout blob, a news article and
// an account in both sets where there are two.
constexpr int kSharedType = 7;
const char16_t kSharedLayout[] = u"S";
const char16_t kSharedNews[] = u"shared";
const char16_t kSharedAccount[] = u"shared-account";

// The layouts whose whole order every thread rewrites with the save-all members.
constexpr int kOrderType = 999;
constexpr int kOrderNames = 5;

// Mail times lie in [kMailTimeBase, kMailTimeBase + 1,000,000); loads use a reference time after
// all of them whose 90-day cutoff lies before all of them, so a purge removes nothing.
constexpr int64_t kMailTimeBase = 1500000000;
constexpr uint32_t kMailReference = kMailTimeBase + 2000000;

// Loads use buffers larger than any blob written here, since another thread may store a longer
// blob between asking for the length and loading.
constexpr int kBufferBytes = 256;

std::u16string OrderName(int position) {
    return u"P" + std::u16string(1, static_cast<char16_t>(u'0' + position));
}

// Every value written to a shared key, registered before the call (a load may see it from then
// on) and acknowledged after it returned 1.
class SharedValues {
public:
    void Attempt(const std::string& key, const std::string& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_attempted[key].insert(value);
    }
    void Acknowledge(const std::string& key, const std::string& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_acknowledged[key].insert(value);
    }
    bool Attempted(const std::string& key, const std::string& value) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_attempted.find(key);
        return found != m_attempted.end() && found->second.count(value) == 1;
    }
    bool Acknowledged(const std::string& key, const std::string& value) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_acknowledged.find(key);
        return found != m_acknowledged.end() && found->second.count(value) == 1;
    }
    std::size_t Count(const std::string& key) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_acknowledged.find(key);
        return found == m_acknowledged.end() ? 0 : found->second.size();
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::set<std::string>> m_attempted;
    std::map<std::string, std::set<std::string>> m_acknowledged;
};

// The default and user twins of the configuration and layout members.
struct ConfigVariant {
    const char* name;
    int (CVaultry::*save)(E_DB_CONFIG_TYPE, const void*, int);
    int (CVaultry::*load)(E_DB_CONFIG_TYPE, void*, int&);
};

struct LayoutVariant {
    const char* name;
    int typeBase;
    int (CVaultry::*save)(E_DB_CONFIG_TYPE, std::u16string, int, int, const void*, int);
    int (CVaultry::*load)(E_DB_CONFIG_TYPE, std::u16string, void*, int&);
    int (CVaultry::*remove)(E_DB_CONFIG_TYPE, std::u16string);
    int (CVaultry::*rename)(E_DB_CONFIG_TYPE, std::u16string, std::u16string);
    int (CVaultry::*loadAll)(E_DB_CONFIG_TYPE, std::vector<_LayoutInfo>&);
    int (CVaultry::*saveAll)(E_DB_CONFIG_TYPE, std::vector<_LayoutInfo>*);
    // The default save-all deletes the list after success.
    bool saveAllReleases;
};

const ConfigVariant kConfigVariants[] = {
    {"default", &CVaultry::SaveDefaultConfigParamBlobInfo,
     &CVaultry::LoadDefaultConfigParamBlobInfo},
    {"user", &CVaultry::SavUserConfigParamBlobInfo, &CVaultry::LoadUserConfigParamBlobInfo},
};

const LayoutVariant kLayoutVariants[] = {
    {"default", 300, &CVaultry::SavDefaultLayoutBlobInfo, &CVaultry::LoadDefaultLayoutBlobInfo,
     &CVaultry::DelDefaultLayoutBlobInfo, &CVaultry::ReNameDefaultLayoutBlobInfo,
     &CVaultry::LoadDefaultAllLayoutBlobInfo, &CVaultry::SaveDefaultAllLayoutBlobInfo, true},
    {"user", 200, &CVaultry::SavUserLayoutBlobInfo, &CVaultry::LoadUserLayoutBlobInfo,
     &CVaultry::DelUserLayoutBlobInfo, &CVaultry::ReNameUserLayoutBlobInfo,
     &CVaultry::LoadUserAllLayoutBlobInfo, &CVaultry::SaveUserAllLayoutBlobInfo, false},
};

// Runs a save-all as a host does: the list is made with new, and the host deletes it unless the
// member did.
int SaveAll(CVaultry& store, const LayoutVariant& variant, int type,
            const std::vector<_LayoutInfo>& entries) {
    auto* list = new std::vector<_LayoutInfo>(entries);
    const int result = std::invoke(variant.saveAll, store, E_DB_CONFIG_TYPE{type}, list);
    if (result != 1 || !variant.saveAllReleases) {
        delete list;
    }
    return result;
}

// A list of the ordered layouts as "<mark>:<index of P0>,<index of P1>,...", the form in which
// each save-all registers its order. "torn" when the entries do not carry one mark, are not
// the five names once each, or do not come in index order.
std::string OrderOf(const std::vector<_LayoutInfo>& list) {
    if (list.size() != static_cast<std::size_t>(kOrderNames) ||
        !std::is_sorted(list.begin(), list.end(),
                        [](const auto& a, const auto& b) { return a.nIndex < b.nIndex; })) {
        return "torn";
    }
    std::vector<int> indexes(kOrderNames, -1);
    for (const _LayoutInfo& entry : list) {
        for (int position = 0; position < kOrderNames; ++position) {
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

std::string Blob(const std::string& tag, int extra) {
    return tag + std::string(static_cast<std::size_t>(extra % 40), '#');
}

st_Deal_Info_S DealOf(uint64_t id) {
    const auto n = static_cast<double>(id % 1000);
    st_Deal_Info_S deal;
    deal.deal_id = id;
    deal.order_id = id * 3;
    deal.relate = id + 7;
    deal.time = id;
    deal.symbol = U16("SYM" + std::to_string(id % 13));
    deal.type = static_cast<uint8_t>(id % 256);
    deal.entry = static_cast<uint8_t>((id / 3) % 256);
    deal.volume = n / 100;
    deal.price = 1.0 + n / 8;
    deal.commission = -n / 2;
    deal.swap = n / 16;
    deal.profit = n * 1.5 - 7;
    deal.uid = U16("uid" + std::to_string(id));
    deal.comment = u"it's \u00e9t\u00e9";
    deal.ext = U16(std::to_string(id % 5));
    return deal;
}

bool SameDeal(const st_Deal_Info_S& a, const st_Deal_Info_S& b) {
    return a.deal_id == b.deal_id && a.order_id == b.order_id && a.relate == b.relate &&
           a.time == b.time && a.symbol == b.symbol && a.type == b.type && a.entry == b.entry &&
           a.volume == b.volume && a.price == b.price && a.commission == b.commission &&
           a.swap == b.swap && a.profit == b.profit && a.uid == b.uid && a.comment == b.comment &&
           a.ext == b.ext;
}

bool SameMail(const _E_MAIL& a, const _E_MAIL& b) {
    return a.Id == b.Id && a.ETime == b.ETime && a.ReadFlag == b.ReadFlag &&
           a.DeleteFlag == b.DeleteFlag && a.Subject == b.Subject && a.Sender == b.Sender &&
           a.Body == b.Body;
}

// One host thread: its own keys, its model of them, and the operations it mixes.
class Worker {
public:
    Worker(CVaultry& store, SharedValues& shared, int thread)
        : m_store(&store), m_shared(shared), m_thread(thread), m_random(1000 + thread) {}

    void Run(int operations) {
        const std::vector<std::function<void()>> mix = {
            [&] { SaveConfig(0); },
            [&] { SaveConfig(1); },
            [&] { LoadConfig(0); },
            [&] { LoadConfig(1); },
            [&] { SaveLayout(0); },
            [&] { SaveLayout(1); },
            [&] { LoadLayout(0); },
            [&] { LoadLayout(1); },
            [&] { RenameLayout(0); },
            [&] { RenameLayout(1); },
            [&] { DeleteLayout(0); },
            [&] { DeleteLayout(1); },
            [&] { CheckLayoutList(0); },
            [&] { CheckLayoutList(1); },
            [&] { SaveAllLayouts(0); },
            [&] { SaveAllLayouts(1); },
            [&] { ReorderShared(0); },
            [&] { ReorderShared(1); },
            [&] { LoadSharedOrder(0); },
            [&] { LoadSharedOrder(1); },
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
                Expect(CVaultry::GetInstance() == m_store, "GetInstance returned another store");
            },
        };
        for (m_step = 0; m_step < operations; ++m_step) {
            mix[Pick(mix.size())]();
        }
    }

    // Reads every key of this thread back through the given store and compares it with the
    // model: the last acknowledged write of each key, and nothing that was deleted.
    void VerifyStored(CVaultry& store) {
        m_store = &store;
        for (std::size_t v = 0; v < 2; ++v) {
            const ConfigVariant& variant = kConfigVariants[v];
            std::string bytes(kBufferBytes, '\0');
            int length = -1;
            const int result = std::invoke(variant.load, store, OwnType(100), bytes.data(), length);
            Expect(
                m_config[v] ? result == 1 && bytes.substr(0, length) == *m_config[v] : result == 0,
                std::string(variant.name) + " configuration blob not as last saved");
            for (const char16_t* name : {u"L0", u"L1", u"L2", u"L3", u"L4"}) {
                CheckLayout(v, name);
            }
            CheckLayoutList(v);
        }
        for (const auto& [id, content] : m_news) {
            std::u16string stored;
            Expect(store.LoadNews(id, stored) == 1 && stored == content,
                   "news " + Narrow(id) + " not as last saved");
        }
        CheckHand();
        for (const auto& [id, deal] : m_deals) {
            st_Deal_Info_S stored;
            Expect(store.LoadOneDealInfo(id, stored) == 1 && SameDeal(stored, deal),
                   "deal " + std::to_string(id) + " not stored whole");
        }
        CheckMails();
    }

    const std::vector<std::string>& Errors() const { return m_errors; }
    int Writes() const { return m_writes; }

private:
    std::size_t Pick(std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(m_random);
    }
    int PickInt(int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(m_random);
    }

    void Expect(bool ok, const std::string& what) {
        if (!ok && m_errors.size() < 20) {
            m_errors.push_back("thread " + std::to_string(m_thread) + " step " +
                               std::to_string(m_step) + ": " + what);
        }
    }
    void ExpectWritten(int result, const std::string& what) {
        ++m_writes;
        Expect(result == 1, what + " returned " + std::to_string(result));
    }

    E_DB_CONFIG_TYPE OwnType(int base) const { return E_DB_CONFIG_TYPE{base + m_thread}; }
    std::string Tag() const {
        return "t" + std::to_string(m_thread) + "s" + std::to_string(m_step);
    }
    // A value unique to this write among all threads, for marks that must tell writes apart.
    int UniqueMark() const { return (m_thread + 1) * 100000 + m_step + 1; }

    // Configuration blobs: this thread's own type, or the shared one.
    void SaveConfig(std::size_t v) {
        const ConfigVariant& variant = kConfigVariants[v];
        const bool shared = Pick(3) == 0;
        const std::string bytes = Blob(Tag(), m_step);
        const std::string key = std::string("config/") + variant.name;
        if (shared) {
            m_shared.Attempt(key, bytes);
        }
        const int result = std::invoke(variant.save, *m_store,
                                       shared ? E_DB_CONFIG_TYPE{kSharedType} : OwnType(100),
                                       bytes.data(), static_cast<int>(bytes.size()));
        ExpectWritten(result, key + " save");
        if (result == 1) {
            if (shared) {
                m_shared.Acknowledge(key, bytes);
            } else {
                m_config[v] = bytes;
            }
        }
    }

    void LoadConfig(std::size_t v) {
        const ConfigVariant& variant = kConfigVariants[v];
        const std::string key = std::string("config/") + variant.name;
        std::string bytes(kBufferBytes, '\0');
        int length = -1;
        if (Pick(3) == 0) {
            Expect(std::invoke(variant.load, *m_store, E_DB_CONFIG_TYPE{kSharedType}, bytes.data(),
                               length) == 1 &&
                       m_shared.Attempted(key, bytes.substr(0, length)),
                   key + " shared load saw a value no thread wrote");
            return;
        }
        const int result = std::invoke(variant.load, *m_store, OwnType(100), bytes.data(), length);
        Expect(m_config[v] ? result == 1 && bytes.substr(0, length) == *m_config[v]
                           : result == 0 && length == 0,
               key + " load differs from the last save");
    }

    // Named layouts: own names L0..L4 under this thread's type, plus the shared one.
    struct Layout {
        int index = 0;
        int mark = 0;
        std::string bytes;
    };

    std::u16string OwnLayoutName() {
        return u"L" + std::u16string(1, static_cast<char16_t>(u'0' + Pick(5)));
    }

    void SaveLayout(std::size_t v) {
        const LayoutVariant& variant = kLayoutVariants[v];
        const std::string bytes = Blob(Tag(), m_step * 7);
        const std::string key = std::string("layout/") + variant.name;
        if (Pick(4) == 0) {
            m_shared.Attempt(key, bytes);
            const int result =
                std::invoke(variant.save, *m_store, E_DB_CONFIG_TYPE{kSharedType}, kSharedLayout, 1,
                            0, bytes.data(), static_cast<int>(bytes.size()));
            ExpectWritten(result, key + " shared save");
            if (result == 1) {
                m_shared.Acknowledge(key, bytes);
            }
            return;
        }
        const std::u16string name = OwnLayoutName();
        const Layout layout{PickInt(-50, 50), PickInt(0, 1), bytes};
        const int result =
            std::invoke(variant.save, *m_store, OwnType(variant.typeBase), name, layout.index,
                        layout.mark, bytes.data(), static_cast<int>(bytes.size()));
        ExpectWritten(result, key + " save");
        if (result == 1) {
            m_layouts[v][name] = layout;
        }
    }

    void CheckLayout(std::size_t v, const std::u16string& name) {
        const LayoutVariant& variant = kLayoutVariants[v];
        std::string bytes(kBufferBytes, '\0');
        int length = -1;
        const int result = std::invoke(variant.load, *m_store, OwnType(variant.typeBase), name,
                                       bytes.data(), length);
        const auto found = m_layouts[v].find(name);
        Expect(
            found != m_layouts[v].end()
                ? result == 1 && bytes.substr(0, length) == found->second.bytes
                : result == 0 && length == 0,
            std::string(variant.name) + " layout " + Narrow(name) + " differs from the last save");
    }

    void LoadLayout(std::size_t v) {
        const LayoutVariant& variant = kLayoutVariants[v];
        if (Pick(4) == 0) {
            const std::string key = std::string("layout/") + variant.name;
            std::string bytes(kBufferBytes, '\0');
            int length = -1;
            const int result = std::invoke(variant.load, *m_store, E_DB_CONFIG_TYPE{kSharedType},
                                           kSharedLayout, bytes.data(), length);
            Expect(result == 1 && m_shared.Attempted(key, bytes.substr(0, length)),
                   key + " shared load saw a value no thread wrote");
            return;
        }
        CheckLayout(v, OwnLayoutName());
    }

    void RenameLayout(std::size_t v) {
        const LayoutVariant& variant = kLayoutVariants[v];
        const std::u16string from = OwnLayoutName();
        const std::u16string to = OwnLayoutName();
        auto& layouts = m_layouts[v];
        const int result =
            std::invoke(variant.rename, *m_store, OwnType(variant.typeBase), from, to);
        ++m_writes;
        // A new name that the type holds already is refused, and both layouts stay.
        const bool conflict = from != to && layouts.count(from) == 1 && layouts.count(to) == 1;
        Expect(result == (conflict ? 0 : 1),
               std::string(variant.name) + " rename returned " + std::to_string(result));
        if (result == 1 && from != to && layouts.count(from) == 1) {
            layouts[to] = layouts[from];
            layouts.erase(from);
        }
    }

    void DeleteLayout(std::size_t v) {
        const LayoutVariant& variant = kLayoutVariants[v];
        const std::u16string name = OwnLayoutName();
        ExpectWritten(std::invoke(variant.remove, *m_store, OwnType(variant.typeBase), name),
                      std::string(variant.name) + " delete");
        m_layouts[v].erase(name);
    }

    void CheckLayoutList(std::size_t v) {
        const LayoutVariant& variant = kLayoutVariants[v];
        std::vector<_LayoutInfo> list{{u"host entry", 1, 2}};
        const int result = std::invoke(variant.loadAll, *m_store, OwnType(variant.typeBase), list);
        std::set<std::tuple<std::u16string, int, int>> loaded;
        for (std::size_t i = 1; i < list.size(); ++i) {
            loaded.insert({list[i].strName, list[i].nIndex, list[i].nDefault});
        }
        std::set<std::tuple<std::u16string, int, int>> expected;
        for (const auto& [name, layout] : m_layouts[v]) {
            expected.insert({name, layout.index, layout.mark});
        }
        Expect(result == 1 && list.front().strName == u"host entry" && loaded == expected &&
                   std::is_sorted(list.begin() + 1, list.end(),
                                  [](const auto& a, const auto& b) { return a.nIndex < b.nIndex; }),
               std::string(variant.name) + " layout list differs from the saved layouts");
    }

    // Writes new indexes and marks for the stored own layouts, and one name that is not stored
    // (the save skips it).
    void SaveAllLayouts(std::size_t v) {
        const LayoutVariant& variant = kLayoutVariants[v];
        std::vector<_LayoutInfo> entries{{u"not stored", 5, 1}};
        for (auto& [name, layout] : m_layouts[v]) {
            layout.index = PickInt(-50, 50);
            layout.mark = PickInt(0, 1);
            entries.push_back({name, layout.index, layout.mark});
        }
        std::shuffle(entries.begin(), entries.end(), m_random);
        ExpectWritten(SaveAll(*m_store, variant, variant.typeBase + m_thread, entries),
                      std::string(variant.name) + " save-all");
    }

    // The shared order: every save-all writes a whole new order of P0..P4, each entry marked
    // with the save's unique mark, so a load that saw two saves at once shows mixed marks.
    void ReorderShared(std::size_t v) {
        const LayoutVariant& variant = kLayoutVariants[v];
        std::vector<int> indexes(kOrderNames);
        for (int position = 0; position < kOrderNames; ++position) {
            indexes[position] = position * 10;
        }
        std::shuffle(indexes.begin(), indexes.end(), m_random);
        std::vector<_LayoutInfo> entries;
        for (int position = 0; position < kOrderNames; ++position) {
            entries.push_back({OrderName(position), indexes[position], UniqueMark()});
        }
        std::vector<_LayoutInfo> sorted = entries;
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto& a, const auto& b) { return a.nIndex < b.nIndex; });
        const std::string key = std::string("order/") + variant.name;
        const std::string order = OrderOf(sorted);
        m_shared.Attempt(key, order);
        const int result = SaveAll(*m_store, variant, kOrderType, entries);
        ExpectWritten(result, key + " save-all");
        if (result == 1) {
            m_shared.Acknowledge(key, order);
        }
    }

    void LoadSharedOrder(std::size_t v) {
        const LayoutVariant& variant = kLayoutVariants[v];
        std::vector<_LayoutInfo> list;
        const int result =
            std::invoke(variant.loadAll, *m_store, E_DB_CONFIG_TYPE{kOrderType}, list);
        const std::string key = std::string("order/") + variant.name;
        const std::string order = OrderOf(list);
        Expect(result == 1 && m_shared.Attempted(key, order),
               key + " load saw an order no save-all wrote whole: " + order);
    }

    // News: own identifiers, saved again and again, and the shared article.
    std::u16string OwnNewsId() {
        return U16("t" + std::to_string(m_thread) + "n" + std::to_string(Pick(6)));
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
        const std::u16string id = OwnNewsId();
        const int result = m_store->SaveNews(id, content);
        ExpectWritten(result, "news save");
        if (result == 1) {
            m_news[id] = content;
        }
    }

    void LoadNews() {
        std::u16string content = u"caller's text";
        if (Pick(3) == 0) {
            Expect(m_store->LoadNews(kSharedNews, content) == 1 &&
                       m_shared.Attempted("news", Narrow(content)),
                   "shared news load saw a content no thread wrote");
            return;
        }
        const std::u16string id = OwnNewsId();
        const auto found = m_news.find(id);
        Expect(m_store->LoadNews(id, content) == 1 &&
                   content == (found != m_news.end() ? found->second : u""),
               "news " + Narrow(id) + " load differs from the last save");
    }

    // Accounts: one own account, whose setting a save with check 0 and hand 0 keeps, and the
    // shared one, always saved with a setting that names its writer.
    std::u16string OwnAccount() const { return U16("account-" + std::to_string(m_thread)); }

    void SaveHand() {
        if (Pick(3) == 0) {
            const int check = UniqueMark();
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
        const int check = PickInt(-2, 2);
        const float hand = static_cast<float>(PickInt(0, 3)) / 4;
        const int result = m_store->SaveUserHandInfo(OwnAccount(), check, hand);
        ExpectWritten(result, "account save");
        if (result == 1 && (!m_hand || check != 0 || hand != 0.0f)) {
            m_hand = std::make_pair(check, hand);
        }
    }

    void CheckHand() {
        int check = 12345;
        float hand = -1.5f;
        const int result = m_store->LoadDeaultHandInfo(OwnAccount(), check, hand);
        Expect(m_hand ? result == 1 && check == m_hand->first && hand == m_hand->second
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

    void SaveDeals() {
        std::vector<st_Deal_Info_S> deals;
        for (int i = PickInt(1, 3); i > 0; --i) {
            deals.push_back(DealOf(DealBase() + m_nextDeal++));
        }
        if (!m_deals.empty() && Pick(2) == 0) {
            // Saved again with other values: skipped, the stored deal stays.
            st_Deal_Info_S again = m_deals.begin()->second;
            again.price += 1;
            deals.push_back(again);
        }
        const int result = m_store->SaveDealInfo(&deals);
        ExpectWritten(result, "deal save");
        if (result == 1) {
            for (const st_Deal_Info_S& deal : deals) {
                m_deals.emplace(deal.deal_id, deal);
            }
        }
    }

    void LoadOneDeal() {
        const uint64_t id = DealBase() + static_cast<uint64_t>(PickInt(0, m_nextDeal));
        st_Deal_Info_S deal;
        deal.comment = u"caller's";
        const int result = m_store->LoadOneDealInfo(id, deal);
        const auto found = m_deals.find(id);
        Expect(found != m_deals.end() ? result == 1 && SameDeal(deal, found->second)
                                      : result == 0 && deal.comment == u"caller's",
               "deal " + std::to_string(id) + " load differs from the save");
    }

    void LoadDealsAfter() {
        const uint64_t after = DealBase() + static_cast<uint64_t>(PickInt(0, m_nextDeal)) - 1;
        uint64_t last = 12345;
        std::vector<st_Deal_Info_S> deals;
        const int result = m_store->LoadDealInfo(after, last, deals);
        bool ordered = true;
        for (std::size_t i = 0; i < deals.size(); ++i) {
            ordered = ordered && deals[i].time > after &&
                      (i == 0 || deals[i - 1].deal_id < deals[i].deal_id);
        }
        std::size_t ownFound = 0;
        for (const st_Deal_Info_S& deal : deals) {
            const auto found = m_deals.find(deal.deal_id);
            if (found != m_deals.end()) {
                ownFound += SameDeal(deal, found->second) ? 1 : 0;
            }
        }
        const auto ownAfter = static_cast<std::size_t>(
            std::count_if(m_deals.begin(), m_deals.end(),
                          [&](const auto& entry) { return entry.first > after; }));
        const uint64_t ownMax = m_deals.empty() ? 0 : m_deals.rbegin()->first;
        Expect(result == 1 && ordered && ownFound == ownAfter &&
                   (deals.empty() ? last >= ownMax : last == deals.back().deal_id),
               "deals after " + std::to_string(after) + " not as saved");
    }

    // Mails: identifiers (thread + 1) * 100,000 + n, their flags changed by this thread only.
    void SaveMail() {
        _E_MAIL mail;
        mail.Id = static_cast<uint64_t>(m_thread + 1) * 100000 + m_nextMail++;
        mail.ETime = kMailTimeBase + static_cast<int64_t>(mail.Id);
        mail.ReadFlag = PickInt(0, 1);
        mail.Subject = U16("subject " + Tag());
        mail.Sender = u"desk@local";
        mail.Body = U16("body of " + Tag() + " with 'quotes' and 100%");
        const int result = m_store->SaveEmail(mail);
        ExpectWritten(result, "mail save");
        if (result == 1) {
            m_mails[static_cast<int>(mail.Id)] = mail;
        }
    }

    void SetMailFlag() {
        if (m_mails.empty()) {
            return;
        }
        auto mail = m_mails.begin();
        std::advance(mail, static_cast<long>(Pick(m_mails.size())));
        const int flag = PickInt(0, 1);
        if (Pick(2) == 0) {
            ExpectWritten(m_store->SetEmailReadFlag(mail->first, flag), "mail read flag");
            mail->second.ReadFlag = flag;
        } else {
            ExpectWritten(m_store->SetEmailDeleteFalg(mail->first, flag), "mail delete flag");
            mail->second.DeleteFlag = flag;
        }
    }

    void CheckMails() {
        std::vector<_E_MAIL> mails(2);
        const int result = m_store->LoadEmails(mails, kMailReference, static_cast<int>(Pick(2)));
        std::map<int, _E_MAIL> own;
        bool newestFirst = true;
        for (std::size_t i = 0; i < mails.size(); ++i) {
            newestFirst = newestFirst && (i == 0 || mails[i - 1].ETime >= mails[i].ETime);
            if (mails[i].Id / 100000 == static_cast<uint64_t>(m_thread + 1)) {
                own[static_cast<int>(mails[i].Id)] = mails[i];
            }
        }
        bool same = true;
        std::size_t visible = 0;
        for (const auto& [id, mail] : m_mails) {
            visible += mail.DeleteFlag == 1 ? 0 : 1;
            const auto found = own.find(id);
            same = same &&
                   (mail.DeleteFlag == 1 ? found == own.end()
                                         : found != own.end() && SameMail(found->second, mail));
        }
        int32_t greatest = 0;
        for (const _E_MAIL& mail : mails) {
            greatest = std::max(greatest, static_cast<int32_t>(mail.Id));
        }
        Expect(result == 1 && newestFirst && same && own.size() == visible &&
                   m_store->LoadLocalEmailsMaxID(mails) == greatest,
               "mailbox differs from the saved mails and flags");
    }

    CVaultry* m_store;
    SharedValues& m_shared;
    const int m_thread;
    std::mt19937 m_random;
    int m_step = 0;
    int m_writes = 0;
    std::vector<std::string> m_errors;

    std::optional<std::string> m_config[2];
    std::map<std::u16string, Layout> m_layouts[2];
    std::map<std::u16string, std::u16string> m_news;
    std::optional<std::pair<int, float>> m_hand;
    std::map<uint64_t, st_Deal_Info_S> m_deals;
    int m_nextDeal = 0;
    std::map<int, _E_MAIL> m_mails;
    int m_nextMail = 0;
};

class ThreadsTest : public StoreTest {
protected:
    // The shared keys exist before the threads start, so every load of them finds a value.
    void Seed(SharedValues& shared) {
        SelectUser(kUser);
        const std::string bytes = "seed";
        for (const ConfigVariant& variant : kConfigVariants) {
            const std::string key = std::string("config/") + variant.name;
            shared.Attempt(key, bytes);
            shared.Acknowledge(key, bytes);
            ASSERT_EQ(
                std::invoke(variant.save, *store, E_DB_CONFIG_TYPE{kSharedType}, bytes.data(), 4),
                1);
        }
        for (const LayoutVariant& variant : kLayoutVariants) {
            const std::string key = std::string("layout/") + variant.name;
            shared.Attempt(key, bytes);
            shared.Acknowledge(key, bytes);
            ASSERT_EQ(std::invoke(variant.save, *store, E_DB_CONFIG_TYPE{kSharedType},
                                  kSharedLayout, 1, 0, bytes.data(), 4),
                      1);
            std::vector<_LayoutInfo> order;
            for (int position = 0; position < kOrderNames; ++position) {
                ASSERT_EQ(std::invoke(variant.save, *store, E_DB_CONFIG_TYPE{kOrderType},
                                      OrderName(position), position * 10, 0, bytes.data(), 4),
                          1);
                order.push_back({OrderName(position), position * 10, 0});
            }
            shared.Attempt(std::string("order/") + variant.name, OrderOf(order));
            shared.Acknowledge(std::string("order/") + variant.name, OrderOf(order));
        }
        shared.Attempt("news", "seed");
        shared.Acknowledge("news", "seed");
        ASSERT_EQ(store->SaveNews(kSharedNews, u"seed"), 1);
        shared.Attempt("hand", "1/" + std::to_string(0.0f));
        shared.Acknowledge("hand", "1/" + std::to_string(0.0f));
        ASSERT_EQ(store->SaveUserHandInfo(kSharedAccount, 1, 0.0f), 1);
    }
};

TEST_F(ThreadsTest, EightThreadsMixingEveryMemberKeepEveryAcknowledgedWrite) {
    SharedValues shared;
    ASSERT_NO_FATAL_FAILURE(Seed(shared));

    std::vector<Worker> workers;
    workers.reserve(kThreads);
    for (int thread = 0; thread < kThreads; ++thread) {
        workers.emplace_back(*store, shared, thread);
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (Worker& worker : workers) {
        threads.emplace_back([&worker] { worker.Run(kOperationsPerThread); });
    }
    for (std::thread& thread : threads) {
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
    SelectUser(kUser);
    for (Worker& worker : workers) {
        const std::size_t before = worker.Errors().size();
        worker.VerifyStored(*store);
        for (std::size_t i = before; i < worker.Errors().size(); ++i) {
            ADD_FAILURE() << "read back: " << worker.Errors()[i];
        }
    }
    for (const ConfigVariant& variant : kConfigVariants) {
        std::string bytes(kBufferBytes, '\0');
        int length = -1;
        EXPECT_EQ(
            std::invoke(variant.load, *store, E_DB_CONFIG_TYPE{kSharedType}, bytes.data(), length),
            1);
        EXPECT_TRUE(
            shared.Acknowledged(std::string("config/") + variant.name, bytes.substr(0, length)))
            << variant.name;
    }
    for (const LayoutVariant& variant : kLayoutVariants) {
        std::string bytes(kBufferBytes, '\0');
        int length = -1;
        EXPECT_EQ(std::invoke(variant.load, *store, E_DB_CONFIG_TYPE{kSharedType}, kSharedLayout,
                              bytes.data(), length),
                  1);
        EXPECT_TRUE(
            shared.Acknowledged(std::string("layout/") + variant.name, bytes.substr(0, length)))
            << variant.name;
        std::vector<_LayoutInfo> list;
        EXPECT_EQ(std::invoke(variant.loadAll, *store, E_DB_CONFIG_TYPE{kOrderType}, list), 1);
        const std::string key = std::string("order/") + variant.name;
        EXPECT_TRUE(shared.Acknowledged(key, OrderOf(list))) << key << " " << OrderOf(list);
        EXPECT_GT(shared.Count(key), 1u) << "no save-all of the shared order ran";
    }
    std::u16string content;
    EXPECT_EQ(store->LoadNews(kSharedNews, content), 1);
    EXPECT_TRUE(shared.Acknowledged("news", Narrow(content)));
    int check = 0;
    float hand = 0;
    EXPECT_EQ(store->LoadDeaultHandInfo(kSharedAccount, check, hand), 1);
    EXPECT_TRUE(shared.Acknowledged("hand", std::to_string(check) + "/" + std::to_string(hand)));
}

}  // namespace
}  // namespace vaultry::test
