// Fuzzed calls to every member on a fresh store: names and contents as arbitrary UTF-16 (zero
// units and unpaired surrogates included), lengths, lists of any size, deal and mail records
// with extreme values, users switched, files closed, deleted and the store released in between.
// A model of what the store should hold follows every call, and every answer is checked against
// it: a status the contract does not allow, a read-back that differs from what was stored in its
// stored form, or a failure of a call that can only succeed on a healthy store is a crash.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <vaultry/Vaultry.h>

#include "FuzzSupport.h"

namespace {

using vaultry::fuzz::AppDir;
using vaultry::fuzz::ResetAppDir;

constexpr uint64_t kTwoTo63 = uint64_t{1} << 63;
constexpr uint32_t kMailWindow = 7776000;
constexpr std::size_t kMaxCalls = 64;
// Not a name OpenDb accepts: the user files of a store that has selected no user.
const std::u16string kNoUser = u"/";

std::u16string UpToZero(const std::u16string& text) {
    return text.substr(0, text.find(u'\0'));
}

std::string Show(const std::u16string& text) {
    std::string shown;
    for (const char16_t unit : text) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X ", static_cast<unsigned>(unit));
        shown += hex;
    }
    return "[" + shown + "]";
}

bool IsHigh(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLow(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The user name rule of OpenDb's contract: the first 15 units, never half a pair; no '\', '/'
// or ':'; not "." or ".."; no unpaired surrogate.
std::optional<std::u16string> AcceptedUserName(const std::u16string& given) {
    const std::u16string whole = UpToZero(given);
    std::u16string name = whole.substr(0, 15);
    if (name.size() == 15 && IsHigh(name.back()) && whole.size() > 15 && IsLow(whole[15])) {
        name.pop_back();
    }
    if (name.find_first_of(u"\\/:") != std::u16string::npos || name == u"." || name == u"..") {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (IsHigh(name[i]) && i + 1 < name.size() && IsLow(name[i + 1])) {
            ++i;
        } else if (IsHigh(name[i]) || IsLow(name[i])) {
            return std::nullopt;
        }
    }
    return name;
}

bool SameDouble(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

// ---- The model ------------------------------------------------------------------------------

using Blob = std::optional<std::string>;  // nullopt: SQL NULL

struct Layout {
    int32_t index = 0;
    int32_t isDefault = 0;
    Blob blob;
};
using LayoutKey = std::pair<int32_t, std::u16string>;

struct ConfigSet {
    std::map<int32_t, Blob> blobs;
    std::map<LayoutKey, Layout> layouts;
};

struct UserFiles {
    ConfigSet config;
    std::map<uint64_t, st_Deal_Info_S> deals;  // in their read-back form
    std::map<int32_t, _E_MAIL> mails;          // in their read-back form
};

struct Account {
    int32_t check = 0;
    float hand = 0.0f;
};

struct Model {
    ConfigSet defaults;
    std::map<std::u16string, UserFiles> users;
    std::u16string user = kNoUser;
    std::map<std::u16string, std::u16string> news;
    std::map<std::u16string, Account> accounts;

    UserFiles& Current() { return users[user]; }
    ConfigSet& Set(bool isDefault) { return isDefault ? defaults : Current().config; }
};

// A stored field of 2^63 and above went in as the nearest double and comes back truncated,
// 2^64 saturating.
uint64_t ReadBackDealNumber(uint64_t value) {
    if (value < kTwoTo63) {
        return value;
    }
    const double stored = static_cast<double>(value);
    return stored >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(stored);
}

// The engine stores a NaN as NULL, which reads back as 0.
double ReadBackAmount(double value) {
    return std::isnan(value) ? 0.0 : value;
}

st_Deal_Info_S ReadBackDeal(const st_Deal_Info_S& deal) {
    st_Deal_Info_S stored = deal;
    stored.order_id = ReadBackDealNumber(deal.order_id);
    stored.relate = ReadBackDealNumber(deal.relate);
    stored.symbol = UpToZero(deal.symbol);
    stored.uid = UpToZero(deal.uid);
    stored.comment = UpToZero(deal.comment);
    stored.ext = UpToZero(deal.ext);
    for (double* amount :
         {&stored.volume, &stored.price, &stored.commission, &stored.swap, &stored.profit}) {
        *amount = ReadBackAmount(*amount);
    }
    return stored;
}

bool SameDeal(const st_Deal_Info_S& a, const st_Deal_Info_S& b) {
    return a.deal_id == b.deal_id && a.order_id == b.order_id && a.relate == b.relate &&
           a.time == b.time && a.symbol == b.symbol && a.type == b.type && a.entry == b.entry &&
           SameDouble(a.volume, b.volume) && SameDouble(a.price, b.price) &&
           SameDouble(a.commission, b.commission) && SameDouble(a.swap, b.swap) &&
           SameDouble(a.profit, b.profit) && a.uid == b.uid && a.comment == b.comment &&
           a.ext == b.ext;
}

int32_t Low32(uint64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

_E_MAIL ReadBackMail(const _E_MAIL& mail) {
    _E_MAIL stored;
    stored.Id = static_cast<uint64_t>(int64_t{Low32(mail.Id)});
    stored.ETime = Low32(static_cast<uint64_t>(mail.ETime));
    stored.ReadFlag = mail.ReadFlag == 1 ? 1 : 0;
    stored.DeleteFlag = mail.DeleteFlag == 1 ? 1 : 0;
    stored.Subject = UpToZero(mail.Subject);
    stored.Sender = UpToZero(mail.Sender);
    stored.Body = UpToZero(mail.Body);
    return stored;
}

auto MailKey(const _E_MAIL& mail) {
    return std::make_tuple(-mail.ETime, mail.Id, mail.ReadFlag, mail.DeleteFlag, mail.Subject,
                           mail.Sender, mail.Body);
}

// A hand value is written with six decimals and read back as the nearest float.
float ReadBackHand(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    const double stored = std::strtod(text, nullptr);
    if (stored > FLT_MAX) {
        return std::numeric_limits<float>::infinity();
    }
    if (stored < -FLT_MAX) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(stored);
}

// The engine's decimal reading may differ from the C library's in the last place of the double.
bool SameHand(float actual, float expected) {
    return actual == expected ||
           actual == std::nextafter(expected, std::numeric_limits<float>::infinity()) ||
           actual == std::nextafter(expected, -std::numeric_limits<float>::infinity());
}

// ---- Fuzzed arguments -------------------------------------------------------------------------

class Arguments {
public:
    Arguments(const uint8_t* data, std::size_t size) : m_in(data, size) {}

    bool More() { return m_in.remaining_bytes() > 0; }
    uint8_t Pick() { return m_in.ConsumeIntegral<uint8_t>(); }
    bool Bool() { return m_in.ConsumeBool(); }
    // A value of the pool (edges and values that meet each other) or any value at all, the
    // floating ones from any bit pattern.
    template <class Value, std::size_t N>
    Value PoolOrAny(const Value (&pool)[N]) {
        if (Bool()) {
            return pool[Pick() % N];
        }
        if constexpr (std::is_floating_point_v<Value>) {
            using Bits = std::conditional_t<sizeof(Value) == 8, uint64_t, uint32_t>;
            const Bits bits = m_in.ConsumeIntegral<Bits>();
            Value value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        } else {
            return m_in.ConsumeIntegral<Value>();
        }
    }
    int32_t Int() {
        static constexpr int32_t kPool[] = {0, 1, 2, -1, INT32_MIN, INT32_MAX};
        return PoolOrAny(kPool);
    }
    E_DB_CONFIG_TYPE Type() {
        static constexpr int32_t kPool[] = {0, 1, 7, -1, INT32_MIN, INT32_MAX};
        return E_DB_CONFIG_TYPE{PoolOrAny(kPool)};
    }
    uint64_t Number() {
        static constexpr uint64_t kPool[] = {0,
                                             1,
                                             2,
                                             3,
                                             uint64_t{1} << 31,
                                             uint64_t{1} << 32,
                                             (uint64_t{1} << 53) + 1,
                                             kTwoTo63 - 1,
                                             kTwoTo63,
                                             kTwoTo63 + 1025,
                                             UINT64_MAX - 1023,
                                             UINT64_MAX};
        return PoolOrAny(kPool);
    }
    double Amount() {
        static constexpr double kPool[] = {0.0,
                                           -0.0,
                                           1.5,
                                           -2.25,
                                           std::numeric_limits<double>::quiet_NaN(),
                                           std::numeric_limits<double>::infinity(),
                                           -std::numeric_limits<double>::infinity(),
                                           DBL_MAX,
                                           -DBL_MAX,
                                           DBL_MIN,
                                           std::numeric_limits<double>::denorm_min(),
                                           9007199254740993.0};
        return PoolOrAny(kPool);
    }
    float Hand() {
        static constexpr float kPool[] = {0.0f,
                                          -0.0f,
                                          0.25f,
                                          1e-7f,
                                          123456.789f,
                                          FLT_MAX,
                                          -FLT_MAX,
                                          FLT_MIN,
                                          std::numeric_limits<float>::denorm_min(),
                                          std::numeric_limits<float>::infinity(),
                                          std::numeric_limits<float>::quiet_NaN()};
        return PoolOrAny(kPool);
    }
    // Any UTF-16: mostly short, sometimes thousands of units; zero units, unpaired surrogates
    // and pairs among them.
    std::u16string Text() {
        const std::size_t units = Pick() % 16 == 0
                                      ? m_in.ConsumeIntegralInRange<std::size_t>(0, 3000)
                                      : m_in.ConsumeIntegralInRange<std::size_t>(0, 12);
        std::u16string text;
        for (std::size_t i = 0; i < units && More(); ++i) {
            const uint8_t kind = Pick();
            switch (kind % 8) {
                case 0:
                    text.push_back(u'\0');
                    break;
                case 1:
                    text.push_back(static_cast<char16_t>(0xD800 | (kind << 2)));
                    break;
                case 2:
                    text.push_back(static_cast<char16_t>(0xDC00 | (kind << 2)));
                    break;
                case 3:
                    text.push_back(static_cast<char16_t>(u'a' + kind % 26));
                    break;
                default:
                    text.push_back(m_in.ConsumeIntegral<char16_t>());
                    break;
            }
        }
        return text;
    }
    // A name, often one used before or one that ends at a zero unit like one used before, so
    // that calls meet each other's rows.
    std::u16string Name() {
        const uint8_t kind = Pick() % 8;
        if (kind < 4) {
            return m_names[Pick() % m_names.size()];
        }
        if (kind == 4) {
            return m_names[Pick() % m_names.size()] + u'\0' + Text();
        }
        m_names.push_back(Text());
        return m_names.back();
    }
    // Host bytes: a pointer (null or to a buffer) and a length no larger than the buffer, or a
    // negative one.
    struct Bytes {
        std::string buffer;
        bool null = false;
        int length = 0;
        const void* Data() const { return null ? nullptr : buffer.data(); }
        Blob Stored() const { return null ? Blob() : Blob(buffer.substr(0, length)); }
    };
    Bytes HostBytes() {
        Bytes bytes;
        bytes.buffer = m_in.ConsumeBytesAsString(m_in.ConsumeIntegralInRange<std::size_t>(0, 300));
        const uint8_t kind = Pick() % 8;
        bytes.null = kind == 0;
        if (kind == 1) {
            bytes.length = Bool() ? -1 : m_in.ConsumeIntegralInRange<int>(INT_MIN, -1);
        } else {
            bytes.length =
                m_in.ConsumeIntegralInRange<int>(0, static_cast<int>(bytes.buffer.size()));
        }
        return bytes;
    }
    std::size_t Count(std::size_t most) {
        return m_in.ConsumeIntegralInRange<std::size_t>(0, most);
    }

    st_Deal_Info_S Deal() {
        st_Deal_Info_S deal;
        deal.deal_id = Number();
        deal.order_id = Number();
        deal.relate = Number();
        deal.time = Number();
        deal.symbol = Text();
        deal.type = Pick();
        deal.entry = Pick();
        deal.volume = Amount();
        deal.price = Amount();
        deal.commission = Amount();
        deal.swap = Amount();
        deal.profit = Amount();
        deal.uid = Text();
        deal.comment = Text();
        deal.ext = Text();
        return deal;
    }
    _E_MAIL Mail() {
        _E_MAIL mail;
        mail.Id = Number();
        mail.ETime = static_cast<int64_t>(MailTime());
        mail.ReadFlag = Int();
        mail.DeleteFlag = Int();
        mail.Subject = Text();
        mail.Sender = Text();
        mail.Body = Text();
        return mail;
    }
    // Times near each other and near the ends of the 32-bit range, so windows meet mails.
    uint64_t MailTime() {
        static constexpr uint64_t kPool[] = {
            0,          kMailWindow, kMailWindow + 1, 1700000000,        1707776000,
            0x7FFFFFFF, 0x80000000,  0xFFFFFFFF,      uint64_t{1} << 32, UINT64_MAX};
        return Bool() ? kPool[Pick() % std::size(kPool)] + Pick() % 3
                      : m_in.ConsumeIntegral<uint64_t>();
    }

private:
    FuzzedDataProvider m_in;
    std::vector<std::u16string> m_names{u"main", u"alt", u""};
};

// ---- The calls and their checks -------------------------------------------------------------

class Session {
public:
    explicit Session(Arguments& in) : m_in(in) { Restart(); }

    void Restart() {
        CVaultry::ReleaseInstance();
        m_store = CVaultry::GetInstance();
        FUZZ_CHECK(m_store != nullptr, "no store");
        m_model.user = kNoUser;
    }

    void Call() {
        // Every member, the store's lifetime and the user switch, each as often as the others.
        static constexpr void (Session::*kCalls[])() = {
            &Session::OpenDb,          &Session::CloseDb,
            &Session::DelUserDb,       &Session::Restart,
            &Session::SaveConfig,      &Session::LoadConfig,
            &Session::SaveLayout,      &Session::LoadLayout,
            &Session::DeleteLayout,    &Session::RenameLayout,
            &Session::LoadLayoutList,  &Session::SaveLayoutList,
            &Session::SaveNews,        &Session::LoadNews,
            &Session::SaveHand,        &Session::LoadHand,
            &Session::SaveDeals,       &Session::LoadDealsAfter,
            &Session::LoadOneDeal,     &Session::SaveMail,
            &Session::SetMailReadFlag, &Session::SetMailDeleteFlag,
            &Session::CheckMails,      &Session::CheckMaxMailId};
        const std::size_t call = m_in.Pick() % std::size(kCalls);
        // Reproducing a failing input: VAULTRY_FUZZ_TRACE=1 names the calls as they run.
        static const bool trace = std::getenv("VAULTRY_FUZZ_TRACE") != nullptr;
        if (trace) {
            std::fprintf(stderr, "call %zu, user %s\n", call, Show(m_model.user).c_str());
        }
        (this->*kCalls[call])();
    }

    // Everything the model holds for the shared files and the current user, read back.
    void CheckAll() {
        for (const bool isDefault : {true, false}) {
            const ConfigSet set = m_model.Set(isDefault);
            for (const auto& [type, blob] : set.blobs) {
                CheckConfig(isDefault, E_DB_CONFIG_TYPE{type});
            }
            for (const auto& [key, layout] : set.layouts) {
                CheckLayout(isDefault, key);
                CheckLayoutList(isDefault, E_DB_CONFIG_TYPE{key.first});
            }
        }
        for (const auto& [id, deal] : m_model.Current().deals) {
            CheckOneDeal(id);
        }
        CheckDealsAfter(0);
        for (const auto& [id, content] : m_model.news) {
            CheckNews(id);
        }
        for (const auto& [account, values] : m_model.accounts) {
            CheckHand(account);
        }
    }

private:
    void CloseDb() { m_store->CloseDb(); }
    void LoadConfig() { CheckConfig(m_in.Bool(), m_in.Type()); }
    void LoadLayout() { CheckLayout(m_in.Bool(), {m_in.Type(), m_in.Name()}); }
    void LoadLayoutList() { CheckLayoutList(m_in.Bool(), m_in.Type()); }
    void LoadNews() { CheckNews(m_in.Name()); }
    void LoadHand() { CheckHand(m_in.Name()); }
    void LoadDealsAfter() { CheckDealsAfter(m_in.Number()); }
    void LoadOneDeal() { CheckOneDeal(m_in.Number()); }
    void SetMailReadFlag() { SetMailFlag(true); }
    void SetMailDeleteFlag() { SetMailFlag(false); }

    void OpenDb() {
        if (m_in.Pick() % 16 == 0) {
            FUZZ_CHECK(m_store->OpenDb(nullptr) == 0, "OpenDb accepted a null name");
            return;
        }
        static const std::u16string kUsers[] = {u"alice", u"bob", u"alice\xD83D\xDE00"};
        const std::u16string given = m_in.Bool() ? kUsers[m_in.Pick() % 3] : m_in.Text();
        const std::optional<std::u16string> accepted = AcceptedUserName(given);
        const int result = m_store->OpenDb(given.c_str());
        FUZZ_CHECK(result == (accepted ? 1 : 0), "OpenDb's answer to " + Show(given));
        if (accepted) {
            m_model.user = *accepted;
        }
    }

    void DelUserDb() {
        m_store->DelUserDb();
        UserFiles& user = m_model.Current();
        user.config = ConfigSet();
        user.deals.clear();
    }

    void SaveConfig() {
        const bool isDefault = m_in.Bool();
        const E_DB_CONFIG_TYPE type = m_in.Type();
        const Arguments::Bytes bytes = m_in.HostBytes();
        const int result =
            isDefault ? m_store->SaveDefaultConfigParamBlobInfo(type, bytes.Data(), bytes.length)
                      : m_store->SavUserConfigParamBlobInfo(type, bytes.Data(), bytes.length);
        FUZZ_CHECK(result == (bytes.length < 0 ? 0 : 1), "configuration save status");
        if (result == 1) {
            m_model.Set(isDefault).blobs[type] = bytes.Stored();
        }
    }

    // Null buffer for the length, then a buffer of that length; the length's value on entry is
    // garbage, which the loads must not read.
    template <class Load>
    void CheckBlob(const std::optional<Blob>& expected, Load&& load, const char* what) {
        const std::string stored = expected && *expected ? **expected : std::string();
        int length = 0x5A5A5A5A;
        const int probe = load(nullptr, length);
        FUZZ_CHECK(length == static_cast<int>(stored.size()), std::string(what) + ": length");
        FUZZ_CHECK(probe == (stored.empty() ? 0 : 1), std::string(what) + ": status");
        std::string buffer(stored.size(), '\xA5');
        length = -7;
        load(buffer.empty() ? nullptr : buffer.data(), length);
        FUZZ_CHECK(buffer == stored, std::string(what) + ": bytes");
    }

    void CheckConfig(bool isDefault, E_DB_CONFIG_TYPE type) {
        const auto& blobs = m_model.Set(isDefault).blobs;
        const auto found = blobs.find(type);
        CheckBlob(
            found == blobs.end() ? std::nullopt : std::optional<Blob>(found->second),
            [&](void* buffer, int& length) {
                return isDefault ? m_store->LoadDefaultConfigParamBlobInfo(type, buffer, length)
                                 : m_store->LoadUserConfigParamBlobInfo(type, buffer, length);
            },
            "configuration load");
    }

    void SaveLayout() {
        const bool isDefault = m_in.Bool();
        const E_DB_CONFIG_TYPE type = m_in.Type();
        const std::u16string name = m_in.Name();
        const int32_t index = m_in.Int();
        const int32_t mark = m_in.Int();
        const Arguments::Bytes bytes = m_in.HostBytes();
        const int result = isDefault ? m_store->SavDefaultLayoutBlobInfo(type, name, index, mark,
                                                                         bytes.Data(), bytes.length)
                                     : m_store->SavUserLayoutBlobInfo(type, name, index, mark,
                                                                      bytes.Data(), bytes.length);
        FUZZ_CHECK(result == (bytes.length < 0 ? 0 : 1), "layout save status " + Show(name));
        if (result == 1) {
            m_model.Set(isDefault).layouts[{type, UpToZero(name)}] = {index, mark, bytes.Stored()};
        }
    }

    void CheckLayout(bool isDefault, const LayoutKey& key) {
        const auto& layouts = m_model.Set(isDefault).layouts;
        const auto found = layouts.find({key.first, UpToZero(key.second)});
        const E_DB_CONFIG_TYPE type{key.first};
        CheckBlob(
            found == layouts.end() ? std::nullopt : std::optional<Blob>(found->second.blob),
            [&](void* buffer, int& length) {
                return isDefault
                           ? m_store->LoadDefaultLayoutBlobInfo(type, key.second, buffer, length)
                           : m_store->LoadUserLayoutBlobInfo(type, key.second, buffer, length);
            },
            "layout load");
    }

    void DeleteLayout() {
        const bool isDefault = m_in.Bool();
        const E_DB_CONFIG_TYPE type = m_in.Type();
        const std::u16string name = m_in.Name();
        const int result = isDefault ? m_store->DelDefaultLayoutBlobInfo(type, name)
                                     : m_store->DelUserLayoutBlobInfo(type, name);
        FUZZ_CHECK(result == 1, "layout delete status");
        m_model.Set(isDefault).layouts.erase({type, UpToZero(name)});
    }

    void RenameLayout() {
        const bool isDefault = m_in.Bool();
        const E_DB_CONFIG_TYPE type = m_in.Type();
        const std::u16string from = m_in.Name();
        const std::u16string to = m_in.Name();
        const int result = isDefault ? m_store->ReNameDefaultLayoutBlobInfo(type, from, to)
                                     : m_store->ReNameUserLayoutBlobInfo(type, from, to);
        auto& layouts = m_model.Set(isDefault).layouts;
        const LayoutKey oldKey{type, UpToZero(from)};
        const LayoutKey newKey{type, UpToZero(to)};
        const bool moves = layouts.count(oldKey) != 0 && oldKey != newKey;
        const bool taken = moves && layouts.count(newKey) != 0;
        FUZZ_CHECK(result == (taken ? 0 : 1), "layout rename status " + Show(from) + Show(to));
        if (moves && !taken) {
            layouts[newKey] = layouts[oldKey];
            layouts.erase(oldKey);
        }
    }

    void CheckLayoutList(bool isDefault, E_DB_CONFIG_TYPE type) {
        std::vector<std::tuple<int32_t, std::u16string, int32_t>> expected;
        for (const auto& [key, layout] : m_model.Set(isDefault).layouts) {
            if (key.first == type) {
                expected.emplace_back(layout.index, key.second, layout.isDefault);
            }
        }
        std::sort(expected.begin(), expected.end());
        // The loads append: an entry already in the list stays first.
        std::vector<_LayoutInfo> list(1, _LayoutInfo{u"kept", 1, 2});
        const int result = isDefault ? m_store->LoadDefaultAllLayoutBlobInfo(type, list)
                                     : m_store->LoadUserAllLayoutBlobInfo(type, list);
        FUZZ_CHECK(result == 1, "layout list status");
        FUZZ_CHECK(list[0].strName == u"kept" && list[0].nIndex == 1 && list[0].nDefault == 2,
                   "layout list replaced the host's entries");
        std::vector<std::tuple<int32_t, std::u16string, int32_t>> actual;
        for (std::size_t i = 1; i < list.size(); ++i) {
            FUZZ_CHECK(i == 1 || list[i - 1].nIndex <= list[i].nIndex, "layout list order");
            actual.emplace_back(list[i].nIndex, list[i].strName, list[i].nDefault);
        }
        std::sort(actual.begin(), actual.end());
        FUZZ_CHECK(actual == expected, "layout list entries");
    }

    void SaveLayoutList() {
        const bool isDefault = m_in.Bool();
        const E_DB_CONFIG_TYPE type = m_in.Type();
        std::vector<_LayoutInfo> entries(m_in.Count(48));
        for (_LayoutInfo& entry : entries) {
            entry = {m_in.Name(), m_in.Int(), m_in.Int()};
        }
        int result = 0;
        if (isDefault) {
            // Deleted by the member when it returns 1; ours otherwise.
            auto* list = new std::vector<_LayoutInfo>(entries);
            result = m_store->SaveDefaultAllLayoutBlobInfo(type, list);
            if (result != 1) {
                delete list;
            }
        } else {
            result = m_store->SaveUserAllLayoutBlobInfo(type, &entries);
        }
        FUZZ_CHECK(result == 1, "layout list save status");
        auto& layouts = m_model.Set(isDefault).layouts;
        for (const _LayoutInfo& entry : entries) {
            const auto found = layouts.find({type, UpToZero(entry.strName)});
            if (found != layouts.end()) {
                found->second.index = entry.nIndex;
                found->second.isDefault = entry.nDefault;
            }
        }
    }

    void SaveNews() {
        const std::u16string id = m_in.Name();
        const std::u16string content = m_in.Text();
        FUZZ_CHECK(m_store->SaveNews(id, content) == 1, "news save status");
        m_model.news[UpToZero(id)] = UpToZero(content);
    }

    void CheckNews(const std::u16string& id) {
        std::u16string content = u"not loaded";
        FUZZ_CHECK(m_store->LoadNews(id, content) == 1, "news load status");
        const auto found = m_model.news.find(UpToZero(id));
        const std::u16string expected = found == m_model.news.end() ? u"" : found->second;
        FUZZ_CHECK(content == expected, "news of " + Show(id) + ": " + Show(content));
    }

    void SaveHand() {
        const std::u16string account = m_in.Name();
        const int32_t check = m_in.Int();
        const float hand = m_in.Hand();
        const int result = m_store->SaveUserHandInfo(account, check, hand);
        FUZZ_CHECK(result == (std::isfinite(hand) ? 1 : 0), "hand save status");
        if (result != 1) {
            return;
        }
        const auto [found, added] =
            m_model.accounts.try_emplace(UpToZero(account), Account{check, ReadBackHand(hand)});
        if (!added && (check != 0 || hand != 0.0f)) {
            found->second = Account{check, ReadBackHand(hand)};
        }
    }

    void CheckHand(const std::u16string& account) {
        int check = 0x5A5A;
        float hand = -42.0f;
        const int result = m_store->LoadDeaultHandInfo(account, check, hand);
        const auto found = m_model.accounts.find(UpToZero(account));
        if (found == m_model.accounts.end()) {
            FUZZ_CHECK(result == 0 && check == 0x5A5A && hand == -42.0f,
                       "an absent account answered or changed the outputs");
            return;
        }
        FUZZ_CHECK(result == 1 && check == found->second.check, "hand check of " + Show(account));
        FUZZ_CHECK(SameHand(hand, found->second.hand), "hand value of " + Show(account));
    }

    void SaveDeals() {
        std::vector<st_Deal_Info_S> deals(m_in.Count(32));
        for (st_Deal_Info_S& deal : deals) {
            deal = m_in.Deal();
            // Repeated identifiers within a list and against stored deals.
            if (m_in.Pick() % 4 == 0) {
                deal.deal_id = m_in.Pick() % 4;
            }
        }
        if (m_in.Pick() % 32 == 0) {
            FUZZ_CHECK(m_store->SaveDealInfo(nullptr) == 0, "SaveDealInfo accepted a null list");
            return;
        }
        int expected = 1;
        auto& stored = m_model.Current().deals;
        for (const st_Deal_Info_S& deal : deals) {
            if (deal.deal_id >= kTwoTo63 || deal.time >= kTwoTo63) {
                expected = 0;
            } else {
                stored.try_emplace(deal.deal_id, ReadBackDeal(deal));
            }
        }
        FUZZ_CHECK(m_store->SaveDealInfo(&deals) == expected, "deal save status");
    }

    void CheckDealsAfter(uint64_t after) {
        std::vector<st_Deal_Info_S> deals(1);
        deals[0].deal_id = 77;
        uint64_t last = 12345;
        FUZZ_CHECK(m_store->LoadDealInfo(after, last, deals) == 1, "deal load status");
        FUZZ_CHECK(deals[0].deal_id == 77, "deal load replaced the host's entries");
        const auto& stored = m_model.Current().deals;
        std::size_t at = 1;
        uint64_t expectedLast = 0;
        for (const auto& [id, deal] : stored) {
            if (deal.time > after) {
                FUZZ_CHECK(at < deals.size() && SameDeal(deals[at], deal),
                           "deal after " + std::to_string(after) + ": " + std::to_string(id));
                expectedLast = id;
                ++at;
            }
        }
        FUZZ_CHECK(at == deals.size(), "deal load gave more deals than stored");
        // The fall-back runs whenever the last identifier is still 0, a loaded deal 0 included.
        if (expectedLast == 0 && !stored.empty()) {
            expectedLast = stored.rbegin()->first;
        }
        FUZZ_CHECK(last == expectedLast, "deal load's last identifier " + std::to_string(last) +
                                             ", not " + std::to_string(expectedLast));
    }

    void CheckOneDeal(uint64_t id) {
        st_Deal_Info_S deal;
        deal.symbol = u"untouched";
        const int result = m_store->LoadOneDealInfo(id, deal);
        const auto& stored = m_model.Current().deals;
        const auto found = stored.find(id);
        if (found == stored.end()) {
            FUZZ_CHECK(result == 0 && deal.symbol == u"untouched",
                       "an absent deal answered or changed the record");
            return;
        }
        FUZZ_CHECK(result == 1 && SameDeal(deal, found->second),
                   "deal read-back " + std::to_string(id));
    }

    void SaveMail() {
        const _E_MAIL mail = m_in.Mail();
        FUZZ_CHECK(m_store->SaveEmail(mail) == 1, "mail save status");
        // An identifier already stored keeps its mail.
        m_model.Current().mails.try_emplace(Low32(mail.Id), ReadBackMail(mail));
    }

    void SetMailFlag(bool read) {
        const int32_t id = m_in.Bool() ? Low32(m_in.Number()) : m_in.Int();
        const int32_t flag = m_in.Int();
        const int result =
            read ? m_store->SetEmailReadFlag(id, flag) : m_store->SetEmailDeleteFalg(id, flag);
        FUZZ_CHECK(result == 1, "mail flag status");
        const auto found = m_model.Current().mails.find(id);
        if (found != m_model.Current().mails.end()) {
            (read ? found->second.ReadFlag : found->second.DeleteFlag) = flag != 0 ? 1 : 0;
        }
    }

    void CheckMails() {
        const uint32_t reference = static_cast<uint32_t>(m_in.MailTime());
        const int purge = m_in.Bool() ? 0 : m_in.Int();
        const int32_t cutoff = Low32(reference - kMailWindow);
        auto& stored = m_model.Current().mails;
        if (purge != 0) {
            for (auto it = stored.begin(); it != stored.end();) {
                it = it->second.ETime < cutoff ? stored.erase(it) : std::next(it);
            }
        }
        std::vector<decltype(MailKey(_E_MAIL()))> expected;
        for (const auto& [id, mail] : stored) {
            if (mail.ETime >= cutoff && mail.DeleteFlag != 1) {
                expected.push_back(MailKey(mail));
            }
        }
        std::sort(expected.begin(), expected.end());
        std::vector<_E_MAIL> mails(2);
        FUZZ_CHECK(m_store->LoadEmails(mails, reference, purge) == 1, "mail load status");
        std::vector<decltype(MailKey(_E_MAIL()))> actual;
        for (std::size_t i = 0; i < mails.size(); ++i) {
            FUZZ_CHECK(i == 0 || mails[i - 1].ETime >= mails[i].ETime, "mails not newest first");
            actual.push_back(MailKey(mails[i]));
        }
        std::sort(actual.begin(), actual.end());
        FUZZ_CHECK(actual == expected, "mails loaded");
    }

    void CheckMaxMailId() {
        std::vector<_E_MAIL> mails(m_in.Count(64));
        const bool small = m_in.Bool();
        uint64_t greatest = 0;
        for (_E_MAIL& mail : mails) {
            mail.Id = small ? m_in.Number() & 0x7FFFFFFF : m_in.Number();
            greatest = std::max(greatest, mail.Id);
        }
        const int32_t result = m_store->LoadLocalEmailsMaxID(mails);
        FUZZ_CHECK(!small || result == static_cast<int32_t>(greatest),
                   "greatest mail identifier below 2^31");
    }

    Arguments& m_in;
    CVaultry* m_store = nullptr;
    Model m_model;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    CVaultry::ReleaseInstance();
    ResetAppDir();
    Arguments in(data, size);
    Session session(in);
    for (std::size_t calls = 0; calls < kMaxCalls && in.More(); ++calls) {
        session.Call();
    }
    session.CheckAll();
    CVaultry::ReleaseInstance();
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    AppDir();
    return 0;
}
