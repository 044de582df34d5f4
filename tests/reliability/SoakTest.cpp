// A bounded soak in one process: a long run of mixed calls of every public member over a few
// users' worth of keys. The working set stays bounded (keys are overwritten, deal identifiers
// repeat, mails are purged), so the files and the engine's caches stop growing after warm-up;
// from then on the resident memory must stay flat. Every status must be the one the store
// promises, and every load must agree with a model of what was stored.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "StoreFixture.h"
#include "TestPlatform.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VAULTRY_SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VAULTRY_SOAK_SANITIZED 1
#endif
#endif

namespace vaultry::test {
namespace {

#ifdef VAULTRY_SOAK_SANITIZED
// The sanitizer's allocator keeps freed memory in quarantine, so its resident size says nothing
// about the store; the run is shorter and only the leak check speaks to memory there.
const int kOperations = ScaledCount(25000);
constexpr bool kMeasureMemory = false;
#else
const int kOperations = ScaledCount(100000);
constexpr bool kMeasureMemory = true;
#endif
const int kWarmUp = kOperations / 10;
constexpr int64_t kAllowedGrowthKiB = 4 * 1024;

constexpr int kUsers = 3;
constexpr int kTypes = 4;
constexpr int kLayoutNames = 6;
constexpr int kNewsIds = 32;
constexpr int kAccounts = 8;
constexpr uint64_t kDealIds = 256;
constexpr int64_t kMailWindow = 7776000;
constexpr int64_t kMailStart = 1000000000;

struct Layout {
    int index = 0;
    int mark = 0;
    std::string bytes;
};

// What one of the two configuration files holds: blobs by type, layouts by type and name.
struct ConfigModel {
    std::map<int, std::string> blobs;
    std::map<std::pair<int, std::u16string>, Layout> layouts;
};

struct Mail {
    int64_t time = 0;
    int read = 0;
    int deleted = 0;
    std::u16string subject;
};

struct UserModel {
    ConfigModel config;
    std::map<uint64_t, double> dealPrices;
    std::map<uint64_t, Mail> mails;
    uint64_t nextMailId = 1;
    int64_t clock = kMailStart;
};

class Soak {
public:
    explicit Soak(CVaultry& store) : m_store(store), m_random(20240601) {}

    // Runs one operation picked at random.
    void Step() {
        const int rare = Pick(1000);
        if (rare < 3) {
            SwitchUser(Pick(kUsers));
            return;
        }
        if (rare < 5) {
            m_store.CloseDb();
            return;
        }
        if (rare < 6) {
            m_store.DelUserDb();
            User().config = ConfigModel();
            User().dealPrices.clear();
            return;
        }
        switch (Pick(26)) {
            case 0:
                SaveBlob(false);
                break;
            case 1:
                SaveBlob(true);
                break;
            case 2:
                LoadBlob(false);
                break;
            case 3:
                LoadBlob(true);
                break;
            case 4:
                SaveLayout(false);
                break;
            case 5:
                SaveLayout(true);
                break;
            case 6:
                LoadLayout(false);
                break;
            case 7:
                LoadLayout(true);
                break;
            case 8:
                RenameLayout(false);
                break;
            case 9:
                RenameLayout(true);
                break;
            case 10:
                DeleteLayout(false);
                break;
            case 11:
                DeleteLayout(true);
                break;
            case 12:
                LoadAllLayouts(false);
                break;
            case 13:
                LoadAllLayouts(true);
                break;
            case 14:
                SaveAllLayouts(false);
                break;
            case 15:
                SaveAllLayouts(true);
                break;
            case 16:
                SaveNews();
                break;
            case 17:
                LoadNews();
                break;
            case 18:
                SaveHand();
                break;
            case 19:
                LoadHand();
                break;
            case 20:
                SaveDeals();
                break;
            case 21:
                LoadOneDeal();
                break;
            case 22:
                LoadDeals();
                break;
            case 23:
                SaveMail();
                break;
            case 24:
                SetMailFlag();
                break;
            default:
                LoadMails();
                break;
        }
    }

    void SwitchUser(int user) {
        m_user = user;
        Status("OpenDb", m_store.OpenDb(U16("soak" + std::to_string(user)).c_str()), 1);
    }

    int Mismatches() const { return m_mismatches; }

private:
    int Pick(int n) { return static_cast<int>(m_random() % static_cast<uint64_t>(n)); }
    UserModel& User() { return m_users[static_cast<std::size_t>(m_user)]; }
    ConfigModel& Config(bool user) { return user ? User().config : m_defaults; }

    void Expect(bool ok, const std::string& what) {
        if (!ok && ++m_mismatches <= 10) {
            ADD_FAILURE() << what;
        }
    }
    void Status(const char* member, int got, int expected) {
        Expect(got == expected, std::string(member) + " returned " + std::to_string(got));
    }

    std::string RandomBytes(int maxLength) {
        std::string bytes(static_cast<std::size_t>(1 + Pick(maxLength)), '\0');
        for (char& byte : bytes) {
            byte = static_cast<char>(m_random());
        }
        return bytes;
    }
    std::u16string RandomText(int maxLength) {
        std::u16string text(static_cast<std::size_t>(Pick(maxLength + 1)), u'\0');
        for (char16_t& unit : text) {
            unit = static_cast<char16_t>(u'a' + Pick(26));
        }
        return text;
    }
    std::u16string LayoutName() { return u"L" + U16(std::to_string(Pick(kLayoutNames))); }

    void SaveBlob(bool user) {
        const int type = Pick(kTypes);
        const std::string bytes = RandomBytes(2048);
        const E_DB_CONFIG_TYPE key{type};
        const int size = static_cast<int>(bytes.size());
        Status("save blob",
               user ? m_store.SavUserConfigParamBlobInfo(key, bytes.data(), size)
                    : m_store.SaveDefaultConfigParamBlobInfo(key, bytes.data(), size),
               1);
        Config(user).blobs[type] = bytes;
    }

    void LoadBlob(bool user) {
        const int type = Pick(kTypes);
        const E_DB_CONFIG_TYPE key{type};
        std::vector<char> buffer(2048);
        int length = -1;
        const int result = user
                               ? m_store.LoadUserConfigParamBlobInfo(key, buffer.data(), length)
                               : m_store.LoadDefaultConfigParamBlobInfo(key, buffer.data(), length);
        const auto stored = Config(user).blobs.find(type);
        if (stored == Config(user).blobs.end()) {
            Expect(result == 0 && length == 0, "load of an absent blob found one");
            return;
        }
        Expect(result == 1 &&
                   std::string(buffer.data(), static_cast<std::size_t>(length)) == stored->second,
               "blob read back differs");
    }

    void SaveLayout(bool user) {
        const int type = Pick(kTypes);
        const std::u16string name = LayoutName();
        const Layout layout{Pick(100), Pick(2), RandomBytes(512)};
        const E_DB_CONFIG_TYPE key{type};
        const int size = static_cast<int>(layout.bytes.size());
        Status("save layout",
               user ? m_store.SavUserLayoutBlobInfo(key, name, layout.index, layout.mark,
                                                    layout.bytes.data(), size)
                    : m_store.SavDefaultLayoutBlobInfo(key, name, layout.index, layout.mark,
                                                       layout.bytes.data(), size),
               1);
        Config(user).layouts[{type, name}] = layout;
    }

    void LoadLayout(bool user) {
        const int type = Pick(kTypes);
        const std::u16string name = LayoutName();
        const E_DB_CONFIG_TYPE key{type};
        std::vector<char> buffer(512);
        int length = -1;
        const int result =
            user ? m_store.LoadUserLayoutBlobInfo(key, name, buffer.data(), length)
                 : m_store.LoadDefaultLayoutBlobInfo(key, name, buffer.data(), length);
        const auto stored = Config(user).layouts.find({type, name});
        if (stored == Config(user).layouts.end()) {
            Expect(result == 0 && length == 0, "load of an absent layout found one");
            return;
        }
        Expect(result == 1 && std::string(buffer.data(), static_cast<std::size_t>(length)) ==
                                  stored->second.bytes,
               "layout read back differs");
    }

    void RenameLayout(bool user) {
        const int type = Pick(kTypes);
        const std::u16string from = LayoutName();
        const std::u16string to = LayoutName();
        const E_DB_CONFIG_TYPE key{type};
        auto& layouts = Config(user).layouts;
        const auto source = layouts.find({type, from});
        // Onto a name the type already holds, the rename is refused and changes nothing.
        const bool taken = from != to && source != layouts.end() && layouts.count({type, to}) != 0;
        Status("rename layout",
               user ? m_store.ReNameUserLayoutBlobInfo(key, from, to)
                    : m_store.ReNameDefaultLayoutBlobInfo(key, from, to),
               taken ? 0 : 1);
        if (source != layouts.end() && !taken) {
            Layout moved = source->second;
            layouts.erase(source);
            layouts[{type, to}] = moved;
        }
    }

    void DeleteLayout(bool user) {
        const int type = Pick(kTypes);
        const std::u16string name = LayoutName();
        const E_DB_CONFIG_TYPE key{type};
        Status("delete layout",
               user ? m_store.DelUserLayoutBlobInfo(key, name)
                    : m_store.DelDefaultLayoutBlobInfo(key, name),
               1);
        Config(user).layouts.erase({type, name});
    }

    // The model's entries of the type, by name.
    std::vector<_LayoutInfo> Expected(bool user, int type) {
        std::vector<_LayoutInfo> entries;
        for (const auto& [key, layout] : Config(user).layouts) {
            if (key.first == type) {
                entries.push_back({key.second, layout.index, layout.mark});
            }
        }
        return entries;
    }

    void LoadAllLayouts(bool user) {
        const int type = Pick(kTypes);
        const E_DB_CONFIG_TYPE key{type};
        std::vector<_LayoutInfo> list;
        Status("load layout list",
               user ? m_store.LoadUserAllLayoutBlobInfo(key, list)
                    : m_store.LoadDefaultAllLayoutBlobInfo(key, list),
               1);
        Expect(std::is_sorted(
                   list.begin(), list.end(),
                   [](const _LayoutInfo& a, const _LayoutInfo& b) { return a.nIndex < b.nIndex; }),
               "layout list not ordered by index");
        std::sort(list.begin(), list.end(),
                  [](const _LayoutInfo& a, const _LayoutInfo& b) { return a.strName < b.strName; });
        const std::vector<_LayoutInfo> expected = Expected(user, type);
        Expect(list.size() == expected.size() &&
                   std::equal(list.begin(), list.end(), expected.begin(),
                              [](const _LayoutInfo& a, const _LayoutInfo& b) {
                                  return a.strName == b.strName && a.nIndex == b.nIndex &&
                                         a.nDefault == b.nDefault;
                              }),
               "layout list differs");
    }

    // Reorders the stored layouts of a type, with one name that is not stored (it changes
    // nothing and creates nothing).
    void SaveAllLayouts(bool user) {
        const int type = Pick(kTypes);
        const E_DB_CONFIG_TYPE key{type};
        auto* list = new std::vector<_LayoutInfo>(Expected(user, type));
        list->push_back({u"not stored", 0, 0});
        for (_LayoutInfo& entry : *list) {
            entry.nIndex = Pick(100);
            entry.nDefault = Pick(2);
        }
        for (const _LayoutInfo& entry : *list) {
            const auto stored = Config(user).layouts.find({type, entry.strName});
            if (stored != Config(user).layouts.end()) {
                stored->second.index = entry.nIndex;
                stored->second.mark = entry.nDefault;
            }
        }
        if (user) {
            Status("save user layout list", m_store.SaveUserAllLayoutBlobInfo(key, list), 1);
            delete list;
            return;
        }
        const int result = m_store.SaveDefaultAllLayoutBlobInfo(key, list);
        Status("save default layout list", result, 1);
        if (result != 1) {
            delete list;  // released by the store only after success
        }
    }

    void SaveNews() {
        const std::u16string id = u"n" + U16(std::to_string(Pick(kNewsIds)));
        const std::u16string content = RandomText(300);
        Status("SaveNews", m_store.SaveNews(id, content), 1);
        m_news[id] = content;
    }

    void LoadNews() {
        const std::u16string id = u"n" + U16(std::to_string(Pick(kNewsIds)));
        std::u16string content = u"stale";
        Status("LoadNews", m_store.LoadNews(id, content), 1);
        const auto stored = m_news.find(id);
        Expect(content == (stored == m_news.end() ? u"" : stored->second), "news differs");
    }

    void SaveHand() {
        const std::u16string account = u"acc" + U16(std::to_string(Pick(kAccounts)));
        const int check = Pick(3) - 1;
        const float hand = 0.25f * static_cast<float>(Pick(5));
        Status("SaveUserHandInfo", m_store.SaveUserHandInfo(account, check, hand), 1);
        const auto stored = m_accounts.find(account);
        if (stored == m_accounts.end() || check != 0 || hand != 0.0f) {
            m_accounts[account] = {check, hand};
        }
    }

    void LoadHand() {
        const std::u16string account = u"acc" + U16(std::to_string(Pick(kAccounts)));
        int check = 77;
        float hand = 7.0f;
        const int result = m_store.LoadDeaultHandInfo(account, check, hand);
        const auto stored = m_accounts.find(account);
        if (stored == m_accounts.end()) {
            Expect(result == 0 && check == 77 && hand == 7.0f, "absent account found");
            return;
        }
        Expect(result == 1 && check == stored->second.first && hand == stored->second.second,
               "hand setting differs");
    }

    void SaveDeals() {
        std::vector<st_Deal_Info_S> deals(static_cast<std::size_t>(1 + Pick(3)));
        for (st_Deal_Info_S& deal : deals) {
            deal.deal_id = 1 + static_cast<uint64_t>(Pick(static_cast<int>(kDealIds)));
            deal.time = deal.deal_id * 10;
            deal.price = static_cast<double>(Pick(1000)) / 8.0;
            deal.symbol = u"SYM";
        }
        Status("SaveDealInfo", m_store.SaveDealInfo(&deals), 1);
        for (const st_Deal_Info_S& deal : deals) {
            User().dealPrices.emplace(deal.deal_id, deal.price);  // the first save wins
        }
    }

    void LoadOneDeal() {
        const uint64_t id = 1 + static_cast<uint64_t>(Pick(static_cast<int>(kDealIds) + 20));
        st_Deal_Info_S deal;
        const int result = m_store.LoadOneDealInfo(id, deal);
        const auto stored = User().dealPrices.find(id);
        if (stored == User().dealPrices.end()) {
            Expect(result == 0, "absent deal found");
            return;
        }
        Expect(result == 1 && deal.deal_id == id && deal.price == stored->second &&
                   deal.time == id * 10,
               "deal differs");
    }

    void LoadDeals() {
        const uint64_t after = static_cast<uint64_t>(Pick(static_cast<int>(kDealIds) * 10 + 20));
        uint64_t last = 12345;
        std::vector<st_Deal_Info_S> deals;
        Status("LoadDealInfo", m_store.LoadDealInfo(after, last, deals), 1);
        std::vector<uint64_t> expected;
        for (const auto& [id, price] : User().dealPrices) {
            if (id * 10 > after) {
                expected.push_back(id);
            }
        }
        std::vector<uint64_t> got;
        for (const st_Deal_Info_S& deal : deals) {
            got.push_back(deal.deal_id);
        }
        const uint64_t expectedLast =
            !expected.empty() ? expected.back()
                              : (User().dealPrices.empty() ? 0 : User().dealPrices.rbegin()->first);
        Expect(got == expected && last == expectedLast, "deal batch differs");
    }

    void SaveMail() {
        _E_MAIL mail;
        mail.Id = User().nextMailId++;
        mail.ETime = User().clock;
        User().clock += 86400;
        mail.ReadFlag = Pick(2);
        mail.Subject = u"s" + U16(std::to_string(mail.Id));
        mail.Body = RandomText(200);
        Status("SaveEmail", m_store.SaveEmail(mail), 1);
        User().mails[mail.Id] = {mail.ETime, mail.ReadFlag, 0, mail.Subject};
    }

    void SetMailFlag() {
        if (User().nextMailId == 1) {
            return;
        }
        const uint64_t newest = User().nextMailId - 1;
        const uint64_t id =
            newest - static_cast<uint64_t>(Pick(int(std::min<uint64_t>(100, newest))));
        const int flag = Pick(2);
        const bool read = Pick(2) == 0;
        const int mailId = static_cast<int>(id);
        Status("set mail flag",
               read ? m_store.SetEmailReadFlag(mailId, flag)
                    : m_store.SetEmailDeleteFalg(mailId, flag),
               1);
        const auto stored = User().mails.find(id);
        if (stored != User().mails.end()) {
            (read ? stored->second.read : stored->second.deleted) = flag;
        }
    }

    void LoadMails() {
        const int purge = Pick(2);
        const int64_t cutoff = User().clock - kMailWindow;
        std::vector<_E_MAIL> mails(1);
        Status("LoadEmails", m_store.LoadEmails(mails, static_cast<uint32_t>(User().clock), purge),
               1);
        if (purge != 0) {
            for (auto mail = User().mails.begin(); mail != User().mails.end();) {
                mail = mail->second.time < cutoff ? User().mails.erase(mail) : std::next(mail);
            }
        }
        std::vector<uint64_t> expected;
        for (auto mail = User().mails.rbegin(); mail != User().mails.rend(); ++mail) {
            if (mail->second.time >= cutoff && mail->second.deleted == 0) {
                expected.push_back(mail->first);  // newest first: ids rise with time
            }
        }
        std::vector<uint64_t> got;
        bool fieldsMatch = true;
        for (const _E_MAIL& mail : mails) {
            got.push_back(mail.Id);
            const auto stored = User().mails.find(mail.Id);
            fieldsMatch = fieldsMatch && stored != User().mails.end() &&
                          mail.ReadFlag == stored->second.read &&
                          mail.Subject == stored->second.subject;
        }
        Expect(got == expected && fieldsMatch, "mailbox differs");
        const int32_t maxId = m_store.LoadLocalEmailsMaxID(mails);
        Expect(maxId == (expected.empty() ? 0 : static_cast<int32_t>(expected.front())),
               "greatest mail identifier differs");
    }

    CVaultry& m_store;
    std::mt19937_64 m_random;
    int m_mismatches = 0;
    int m_user = 0;
    ConfigModel m_defaults;
    UserModel m_users[kUsers];
    std::map<std::u16string, std::u16string> m_news;
    std::map<std::u16string, std::pair<int, float>> m_accounts;
};

class SoakTest : public StoreTest {};

TEST_F(SoakTest, MixedOperationsKeepResultsRightAndMemoryFlat) {
    // Tests before this one in the process may have left freed heap resident; growth could hide
    // in it, so it goes back to the system first.
    if (kMeasureMemory) {
        os::ReturnFreedHeap();
    }
    const int64_t atStart = os::ResidentKiB();
    const auto start = std::chrono::steady_clock::now();
    Soak soak(*store);
    soak.SwitchUser(0);
    int64_t afterWarmUp = 0;
    int64_t peak = 0;
    for (int op = 0; op < kOperations; ++op) {
        soak.Step();
        if (op + 1 == kWarmUp) {
            afterWarmUp = os::ResidentKiB();
        }
        if (op % 1000 == 0) {
            peak = std::max(peak, os::ResidentKiB());
        }
    }
    const int64_t atEnd = os::ResidentKiB();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int64_t files = 0;
    for (const char* name : {"DefaultParamConfig.db", "News.db", "Account.db"}) {
        files += FileSize(AppDir() + name);
    }
    for (int user = 0; user < kUsers; ++user) {
        const std::string dir = AppDir() + "UserData/soak" + std::to_string(user) + "/";
        files += std::max<int64_t>(0, FileSize(dir + "ParamConfig.db")) +
                 std::max<int64_t>(0, FileSize(dir + "Email.db"));
    }

#ifdef VAULTRY_SOAK_SANITIZED
    std::printf(
        "[ figures  ] sanitizer build: %d operations, scaled down from 100000; resident "
        "memory not judged (the sanitizer's allocator quarantines freed memory)\n",
        kOperations);
#endif
    std::printf(
        "[ figures  ] soak: %d operations in %.1f s (%.0f ops/s); resident memory: "
        "start %lld KiB, after %d-operation warm-up %lld KiB, end %lld KiB, sampled peak "
        "%lld KiB; growth after warm-up %lld KiB; store files at end %lld KiB\n",
        kOperations, seconds, kOperations / seconds, static_cast<long long>(atStart), kWarmUp,
        static_cast<long long>(afterWarmUp), static_cast<long long>(atEnd),
        static_cast<long long>(peak), static_cast<long long>(atEnd - afterWarmUp),
        static_cast<long long>(files / 1024));
    RecordProperty("operations", kOperations);
    RecordProperty("rss_after_warmup_kib", static_cast<int>(afterWarmUp));
    RecordProperty("rss_end_kib", static_cast<int>(atEnd));

    EXPECT_EQ(soak.Mismatches(), 0);
    if (kMeasureMemory) {
        ASSERT_GT(afterWarmUp, 0);
        EXPECT_LT(atEnd - afterWarmUp, kAllowedGrowthKiB);
    }
}

}  // namespace
}  // namespace vaultry::test
