// Fuzzed calls to every member of the member catalogue on a fresh store: names and contents as
// arbitrary UTF-16 (zero units and unpaired surrogates included), lengths, lists of any size,
// deal and mail records with extreme values, users switched, files closed, deleted and the store
// released in between. The store model (StoreModel.h) follows every call, and every answer is
// checked against it: a status the contract does not allow, a read-back that differs from what
// was stored in its stored form, or a failure of a call that can only succeed on a healthy store
// is a crash.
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
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <vaultry/Vaultry.h>

#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/catalogue/MemberCatalogue.h"
#include "tests/support/model/Records.h"
#include "tests/support/model/StoreModel.h"
#include "tests/support/model/StoreRules.h"

namespace {

using vaultry::fuzz::AppDir;
using vaultry::fuzz::ResetAppDir;
using namespace vaultry::test;

// The first value a signed 64-bit integer cannot hold. Number() draws it together with its
// neighbours, so identifiers land on both sides of the sign bit.
constexpr uint64_t kTwoTo63 = uint64_t{1} << 63;
// MailTime() pairs times by this distance: 1700000000 + 7776000 = 1707776000, and both ends are in
// its pool.
constexpr uint32_t kMailWindow = 7776000;
// Upper bound on the calls made from one input; the loop in LLVMFuzzerTestOneInput ends sooner
// when the bytes run out.
constexpr std::size_t kMaxCalls = 64;

// Prints code units as hex, because zero units and unpaired surrogates have no faithful form in a
// plain message. An "a" followed by a zero unit shows as "[0061 0000 ]". Four digits, a space and
// the terminator take 6 of the 8 bytes in the buffer.
std::string Show(const std::u16string& text) {
    std::string shown;
    for (const char16_t unit : text) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X ", static_cast<unsigned>(unit));
        shown += hex;
    }
    return "[" + shown + "]";
}

using LayoutEntry = std::tuple<int32_t, std::u16string, int32_t>;

// One tuple per mail gives equality and a total order over these fields. CheckMails sorts both the
// loaded and the expected tuples, so mails with the same time may come back in either order.
auto MailFields(const _E_MAIL& mail) {
    return std::make_tuple(-mail.ETime, mail.Id, mail.ReadFlag, mail.DeleteFlag, mail.Subject,
                           mail.Sender, mail.Body);
}

// ---- Fuzzed arguments -------------------------------------------------------------------------

class Arguments {
public:
    // The provider keeps the pointer and does not copy the bytes, so the data must outlive this
    // object. Once the bytes are used up, draws still succeed and give the lowest value of their
    // range: Pick() gives 0, Bool() false and Int() INT32_MIN.
    Arguments(const uint8_t* data, std::size_t size) : m_in(data, size) {}

    bool More() { return m_in.remaining_bytes() > 0; }
    uint8_t Pick() { return m_in.ConsumeIntegral<uint8_t>(); }
    bool Bool() { return m_in.ConsumeBool(); }
    // A value of the pool (edges and values that meet each other) or any value at all, the
    // floating ones from any bit pattern.
    template <class Value, std::size_t N>
    Value PoolOrAny(const Value (&pool)[N]) {
        // One draw decides between the two sources, so about half of the values come from the pool
        // and can equal a value used by an earlier call. Changing the number or order of draws
        // here changes what existing inputs do.
        if (Bool()) {
            return pool[Pick() % N];
        }
        // Taking raw bits reaches every NaN payload, infinity and denormal, which a draw from a
        // numeric range would not. The integer has the size of the floating type, and memcpy moves
        // the representation without breaking aliasing rules.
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
    // The number becomes an enum value without a check that an enumerator has it, so the store
    // also meets types such as INT32_MIN.
    E_DB_CONFIG_TYPE Type() {
        static constexpr int32_t kPool[] = {0, 1, 7, -1, INT32_MIN, INT32_MAX};
        return E_DB_CONFIG_TYPE{PoolOrAny(kPool)};
    }
    uint64_t Number() {
        // Edges of the signed 32-bit, unsigned 32-bit, signed 64-bit and unsigned 64-bit ranges,
        // plus values a double cannot hold. 2^53 + 1 has no exact double. Above 2^63 doubles lie
        // 2048 apart, so 2^63 + 1025 is just past the midpoint and would round up to 2^63 + 2048.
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
        // Holds values for which == is a poor test: the two zeros compare equal though their bits
        // differ, and NaN differs from itself. Deals are therefore compared through SameDeal. The
        // last literal, 2^53 + 1, is not a double, so the pool holds a neighbouring one.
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
        // One text in sixteen may reach 3000 units, the others 12. This is only an upper limit, as
        // the loop below also stops when the input runs out.
        const std::size_t units = Pick() % 16 == 0
                                      ? m_in.ConsumeIntegralInRange<std::size_t>(0, 3000)
                                      : m_in.ConsumeIntegralInRange<std::size_t>(0, 12);
        std::u16string text;
        for (std::size_t i = 0; i < units && More(); ++i) {
            // One byte picks the kind of unit and, for surrogates and letters, its value too. Byte
            // 1 gives 0xD800 | 4 = 0xD804 and byte 2 gives 0xDC00 | 8 = 0xDC08, so 1 then 2 makes
            // a valid pair, while either alone is unpaired. The shifted byte stays below 0x400,
            // which keeps each within its surrogate range.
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
        // Kinds 0 to 3 repeat an earlier name, 4 adds a zero unit and more text to one, and 5 to 7
        // make a new name and remember it. The names of kind 4 are not remembered. The result is a
        // copy, so a caller may hold one name while drawing the next, as RenameLayout does.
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
        // The pointer leads into this object's own buffer, so the Bytes must stay alive until the
        // store call has returned.
        const void* Data() const { return null ? nullptr : buffer.data(); }
    };
    Bytes HostBytes() {
        Bytes bytes;
        bytes.buffer = m_in.ConsumeBytesAsString(m_in.ConsumeIntegralInRange<std::size_t>(0, 300));
        // Kind 0 passes a null pointer, possibly with a positive length, since it takes its length
        // from the branch below. Kind 1 passes a negative length with a real pointer. The other
        // kinds pass a prefix of the buffer, up to all of it.
        const uint8_t kind = Pick() % 8;
        bytes.null = kind == 0;
        if (kind == 1) {
            bytes.length = Bool() ? -1 : m_in.ConsumeIntegralInRange<int>(INT_MIN, -1);
        } else {
            // The length stops at the buffer's size; a greater one would make a reader run past
            // the buffer, which would be this harness's error and not the store's.
            bytes.length =
                m_in.ConsumeIntegralInRange<int>(0, static_cast<int>(bytes.buffer.size()));
        }
        return bytes;
    }
    // Both ends are included, so lists may be empty or hold exactly the given number of entries.
    std::size_t Count(std::size_t most) {
        return m_in.ConsumeIntegralInRange<std::size_t>(0, most);
    }

    st_Deal_Info_S Deal() {
        // Each field is drawn in a statement of its own, which fixes the order of the draws.
        // Moving a line changes the record that a saved input produces.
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
        // Times from 2^63 on turn negative in the signed field: UINT64_MAX becomes -1.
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
        // Up to 2 is added to a pool value, so 0x7FFFFFFF also gives 0x80000000 and 0x80000001.
        // UINT64_MAX wraps around to 0 or 1, which is defined for unsigned numbers.
        static constexpr uint64_t kPool[] = {
            0,          kMailWindow, kMailWindow + 1, 1700000000,        1707776000,
            0x7FFFFFFF, 0x80000000,  0xFFFFFFFF,      uint64_t{1} << 32, UINT64_MAX};
        return Bool() ? kPool[Pick() % std::size(kPool)] + Pick() % 3
                      : m_in.ConsumeIntegral<uint64_t>();
    }

private:
    FuzzedDataProvider m_in;
    // Starts with three names, one of them empty, so the modulus in Name() is not zero even on the
    // first draw.
    std::vector<std::u16string> m_names{u"main", u"alt", u""};
};

// ---- The calls and their checks -------------------------------------------------------------

class Session {
public:
    // Keeps a reference to the arguments, which must outlive the session. Restart() runs after the
    // members are built, so the model exists when it is told that no user is selected.
    explicit Session(Arguments& in) : m_in(in) { Restart(); }

    // Fetches the pointer again because the old one belongs to the released instance. The model
    // only drops its choice of user and is not rebuilt: rows saved before the release are still
    // expected afterwards, which tests that they outlive the instance.
    void Restart() {
        CVaultry::ReleaseInstance();
        m_store = CVaultry::GetInstance();
        FUZZ_CHECK(m_store != nullptr, "no store");
        m_model.SelectNoUser();
    }

    // One member of the catalogue, each as often as the others, with fuzzed arguments.
    void Call() {
        // The two sets' twins are one slot, the set picked apart, so a member without a twin
        // comes as often as a pair does.
        static const std::vector<const Member*> kSlots = [] {
            std::vector<const Member*> slots;
            // The user set's members are left out here and come in through UserTwin below. The
            // slots point into kMembers and are built once per process.
            for (std::size_t i = 0; i < kMemberCount; ++i) {
                if (!IsUserMember(kMembers[i].id)) {
                    slots.push_back(&kMembers[i]);
                }
            }
            return slots;
        }();
        const Member* member = kSlots[m_in.Pick() % kSlots.size()];
        // The second draw is made only for members with a twin, so the others use one byte less of
        // the input.
        if (UserTwin(member->id) && m_in.Bool()) {
            member = UserTwin(member->id);
        }
        // Reproducing a failing input: VAULTRY_FUZZ_TRACE=1 names the calls as they run.
        static const bool trace = std::getenv("VAULTRY_FUZZ_TRACE") != nullptr;
        // Printed before the call runs, so after a crash the last line names the call that failed.
        if (trace) {
            std::fprintf(stderr, "call %s\n", member->name);
        }
        Run(member->id);
    }

    // Everything the model holds for the shared files and the current user, read back.
    void CheckAll() {
        // None of the checks used below draws from the input, so this read-back works the same
        // after the bytes have run out.
        const SnapshotScope scope = m_model.Scope();
        for (const bool user : {false, true}) {
            for (const int32_t type : scope.configTypes) {
                CheckConfig(user, E_DB_CONFIG_TYPE{type});
            }
            for (const int32_t type : scope.layoutTypes) {
                // Each layout's bytes are read by name first, then the whole list of the type.
                // Only the list can show a row that the store has and the model lacks.
                for (const _LayoutInfo& layout : m_model.Layouts(user, type)) {
                    CheckLayout(user, E_DB_CONFIG_TYPE{type}, layout.strName);
                }
                CheckLayoutList(user, E_DB_CONFIG_TYPE{type});
            }
        }
        for (const uint64_t id : m_model.DealIds()) {
            CheckOneDeal(id);
        }
        // The loop above asks only for identifiers the model knows. This load compares the whole
        // list, so a surplus deal among those loaded shows up in the count.
        CheckDealsAfter(0);
        for (const std::u16string& id : scope.newsIds) {
            CheckNews(id);
        }
        for (const std::u16string& account : scope.accounts) {
            CheckHand(account);
        }
    }

private:
    void Run(MemberId id) {
        const bool user = IsUserMember(id);
        // There is no default case, so a compiler can warn about an enumerator that is not
        // handled. Each case returns; reaching the end of the switch means a member without a
        // call, and that is reported as a failure.
        switch (id) {
            case MemberId::GetInstance:
                FUZZ_CHECK(CVaultry::GetInstance() == m_store, "GetInstance gave another store");
                return;
            case MemberId::ReleaseInstance:
                Restart();
                return;
            case MemberId::OpenDb:
                OpenDb();
                return;
            case MemberId::CloseDb:
                // The model is not told. Later calls are thus expected to answer as they would
                // have without the close, for the same user.
                m_store->CloseDb();
                return;
            case MemberId::DelUserDb:
                m_store->DelUserDb();
                m_model.DeleteUserFile();
                return;
            case MemberId::SaveDefaultConfigParamBlobInfo:
            case MemberId::SavUserConfigParamBlobInfo:
                SaveConfig(user);
                return;
            case MemberId::LoadDefaultConfigParamBlobInfo:
            case MemberId::LoadUserConfigParamBlobInfo:
                CheckConfig(user, m_in.Type());
                return;
            case MemberId::SavUserLayoutBlobInfo:
            case MemberId::SavDefaultLayoutBlobInfo:
                SaveLayout(user);
                return;
            case MemberId::LoadUserLayoutBlobInfo:
            case MemberId::LoadDefaultLayoutBlobInfo: {
                // Drawn into a local first, because the order in which function arguments are
                // evaluated is unspecified. With both draws inside the call, one input could mean
                // different things under different compilers.
                const E_DB_CONFIG_TYPE type = m_in.Type();
                CheckLayout(user, type, m_in.Name());
                return;
            }
            case MemberId::DelUserLayoutBlobInfo:
            case MemberId::DelDefaultLayoutBlobInfo:
                DeleteLayout(user);
                return;
            case MemberId::ReNameUserLayoutBlobInfo:
            case MemberId::ReNameDefaultLayoutBlobInfo:
                RenameLayout(user);
                return;
            case MemberId::LoadUserAllLayoutBlobInfo:
            case MemberId::LoadDefaultAllLayoutBlobInfo:
                CheckLayoutList(user, m_in.Type());
                return;
            case MemberId::SaveUserAllLayoutBlobInfo:
            case MemberId::SaveDefaultAllLayoutBlobInfo:
                SaveLayoutList(user);
                return;
            case MemberId::SaveNews:
                SaveNews();
                return;
            case MemberId::LoadNews:
                CheckNews(m_in.Name());
                return;
            case MemberId::SaveUserHandInfo:
                SaveHand();
                return;
            case MemberId::LoadDeaultHandInfo:
                CheckHand(m_in.Name());
                return;
            case MemberId::SaveDealInfo:
                SaveDeals();
                return;
            case MemberId::LoadDealInfo:
                CheckDealsAfter(m_in.Number());
                return;
            case MemberId::LoadOneDealInfo:
                CheckOneDeal(m_in.Number());
                return;
            case MemberId::SaveEmail:
                SaveMail();
                return;
            case MemberId::SetEmailReadFlag:
                SetMailFlag(true);
                return;
            case MemberId::SetEmailDeleteFalg:
                SetMailFlag(false);
                return;
            case MemberId::LoadEmails:
                CheckMails(0);
                return;
            case MemberId::LoadEmailsPurging: {
                // A drawn 0 becomes 1, so this case runs LoadEmails with purging on; the case
                // above covers 0.
                const int purge = m_in.Int();
                CheckMails(purge != 0 ? purge : 1);
                return;
            }
            case MemberId::LoadLocalEmailsMaxID:
                CheckMaxMailId();
                return;
        }
        FUZZ_CHECK(false, "no fuzzed call for a member of the catalogue");
    }

    // The user set's row of a default set's member; null for every other member.
    static const Member* UserTwin(MemberId id) {
        // Answers only for the eight default members that have a user counterpart. A new pair
        // needs a case here and its user member in IsUserMember; without the latter, that member
        // would also get a slot of its own and be called more often than the rest.
        MemberId twin{};
        switch (id) {
            case MemberId::SaveDefaultConfigParamBlobInfo:
                twin = MemberId::SavUserConfigParamBlobInfo;
                break;
            case MemberId::LoadDefaultConfigParamBlobInfo:
                twin = MemberId::LoadUserConfigParamBlobInfo;
                break;
            case MemberId::SavDefaultLayoutBlobInfo:
                twin = MemberId::SavUserLayoutBlobInfo;
                break;
            case MemberId::LoadDefaultLayoutBlobInfo:
                twin = MemberId::LoadUserLayoutBlobInfo;
                break;
            case MemberId::DelDefaultLayoutBlobInfo:
                twin = MemberId::DelUserLayoutBlobInfo;
                break;
            case MemberId::ReNameDefaultLayoutBlobInfo:
                twin = MemberId::ReNameUserLayoutBlobInfo;
                break;
            case MemberId::LoadDefaultAllLayoutBlobInfo:
                twin = MemberId::LoadUserAllLayoutBlobInfo;
                break;
            case MemberId::SaveDefaultAllLayoutBlobInfo:
                twin = MemberId::SaveUserAllLayoutBlobInfo;
                break;
            default:
                return nullptr;
        }
        // Finds the twin's row in the catalogue. If the catalogue has no such row the result is
        // null, and Call() keeps the default member.
        for (std::size_t i = 0; i < kMemberCount; ++i) {
            if (kMembers[i].id == twin) {
                return &kMembers[i];
            }
        }
        return nullptr;
    }

    // Lists only members that have a default twin. SaveUserHandInfo and DelUserDb are not here
    // despite their names: they have no twin, so each takes a slot of its own. Run() also uses the
    // answer to choose which of the two sets a call goes to.
    static bool IsUserMember(MemberId id) {
        switch (id) {
            case MemberId::SavUserConfigParamBlobInfo:
            case MemberId::LoadUserConfigParamBlobInfo:
            case MemberId::SavUserLayoutBlobInfo:
            case MemberId::LoadUserLayoutBlobInfo:
            case MemberId::DelUserLayoutBlobInfo:
            case MemberId::ReNameUserLayoutBlobInfo:
            case MemberId::LoadUserAllLayoutBlobInfo:
            case MemberId::SaveUserAllLayoutBlobInfo:
                return true;
            default:
                return false;
        }
    }

    void OpenDb() {
        if (m_in.Pick() % 16 == 0) {
            FUZZ_CHECK(m_store->OpenDb(nullptr) == 0, "OpenDb accepted a null name");
            return;
        }
        static const std::u16string kUsers[] = {u"alice", u"bob", u"alice\xD83D\xDE00"};
        // Half of the names come from a small set, so a session can return to a user whose file
        // already has rows. One of them extends "alice" by a surrogate pair, which tests that the
        // two users' data stay apart.
        const std::u16string given = m_in.Bool() ? kUsers[m_in.Pick() % 3] : m_in.Text();
        const std::optional<std::u16string> accepted = AcceptedUserName(given);
        // The store gets a bare pointer and sees the name only up to its first zero unit, while
        // AcceptedUserName gets the whole string and has to allow for that.
        const int result = m_store->OpenDb(given.c_str());
        FUZZ_CHECK(result == (accepted ? 1 : 0), "OpenDb's answer to " + Show(given));
        // The model selects the name in its accepted form, not as given. After a refusal it keeps
        // the former user, so the store is expected to stay with that user too.
        if (accepted) {
            m_model.SelectUser(*accepted);
        }
    }

    void SaveConfig(bool user) {
        const E_DB_CONFIG_TYPE type = m_in.Type();
        const Arguments::Bytes bytes = m_in.HostBytes();
        const int result =
            user ? m_store->SavUserConfigParamBlobInfo(type, bytes.Data(), bytes.length)
                 : m_store->SaveDefaultConfigParamBlobInfo(type, bytes.Data(), bytes.length);
        // StoredBytes holds the rule for which pointer and length are accepted and what is then
        // kept. No value means that the save must answer 0, and the model keeps its earlier blob,
        // so a refused save that still overwrote the row fails at the next load.
        const std::optional<std::string> stored = StoredBytes(bytes.Data(), bytes.length);
        FUZZ_CHECK(result == (stored ? 1 : 0), "configuration save status");
        if (stored) {
            m_model.SaveBlob(user, type, *stored);
        }
    }

    // Null buffer for the length, then a buffer of that length; the length's value on entry is
    // garbage, which the loads must not read.
    template <class Load>
    void CheckBlob(const std::optional<std::string>& expected, Load&& load, const char* what) {
        // An absent row and one with no bytes are treated alike: both must give length 0 and
        // status 0.
        const std::string stored = expected.value_or(std::string());
        int length = 0x5A5A5A5A;
        const int probe = load(nullptr, length);
        FUZZ_CHECK(length == static_cast<int>(stored.size()), std::string(what) + ": length");
        FUZZ_CHECK(probe == (stored.empty() ? 0 : 1), std::string(what) + ": status");
        // Filled with a pattern so that bytes the load leaves unwritten differ from the stored
        // ones, unless those happen to be 0xA5. The buffer has exactly the reported size, leaving
        // no slack for a longer write.
        std::string buffer(stored.size(), '\xA5');
        length = -7;
        // An empty string's data() is not null, so null is passed explicitly when there is no room
        // to write. The status of this second load is not compared, only the bytes.
        load(buffer.empty() ? nullptr : buffer.data(), length);
        FUZZ_CHECK(buffer == stored, std::string(what) + ": bytes");
    }

    void CheckConfig(bool user, E_DB_CONFIG_TYPE type) {
        CheckBlob(
            m_model.Blob(user, type),
            [&](void* buffer, int& length) {
                return user ? m_store->LoadUserConfigParamBlobInfo(type, buffer, length)
                            : m_store->LoadDefaultConfigParamBlobInfo(type, buffer, length);
            },
            "configuration load");
    }

    void SaveLayout(bool user) {
        const E_DB_CONFIG_TYPE type = m_in.Type();
        const std::u16string name = m_in.Name();
        const int32_t index = m_in.Int();
        const int32_t mark = m_in.Int();
        const Arguments::Bytes bytes = m_in.HostBytes();
        const int result = user ? m_store->SavUserLayoutBlobInfo(type, name, index, mark,
                                                                 bytes.Data(), bytes.length)
                                : m_store->SavDefaultLayoutBlobInfo(type, name, index, mark,
                                                                    bytes.Data(), bytes.length);
        // As with configurations, a refused save must leave an existing layout of that name as it
        // was, with its index and mark.
        const std::optional<std::string> stored = StoredBytes(bytes.Data(), bytes.length);
        FUZZ_CHECK(result == (stored ? 1 : 0), "layout save status " + Show(name));
        if (stored) {
            m_model.SaveLayout(user, type, name, index, mark, *stored);
        }
    }

    void CheckLayout(bool user, E_DB_CONFIG_TYPE type, const std::u16string& name) {
        // The optional separates a missing layout from one stored without bytes, but CheckBlob
        // expects the same answer for both.
        const std::optional<LayoutState> layout = m_model.Layout(user, type, name);
        CheckBlob(
            layout ? std::optional<std::string>(layout->bytes) : std::nullopt,
            [&](void* buffer, int& length) {
                return user ? m_store->LoadUserLayoutBlobInfo(type, name, buffer, length)
                            : m_store->LoadDefaultLayoutBlobInfo(type, name, buffer, length);
            },
            "layout load");
    }

    void DeleteLayout(bool user) {
        const E_DB_CONFIG_TYPE type = m_in.Type();
        const std::u16string name = m_in.Name();
        const int result = user ? m_store->DelUserLayoutBlobInfo(type, name)
                                : m_store->DelDefaultLayoutBlobInfo(type, name);
        // The status does not depend on the model, so deleting a name that does not exist must
        // answer 1 as well.
        FUZZ_CHECK(result == 1, "layout delete status");
        m_model.DeleteLayout(user, type, name);
    }

    void RenameLayout(bool user) {
        const E_DB_CONFIG_TYPE type = m_in.Type();
        const std::u16string from = m_in.Name();
        const std::u16string to = m_in.Name();
        const int result = user ? m_store->ReNameUserLayoutBlobInfo(type, from, to)
                                : m_store->ReNameDefaultLayoutBlobInfo(type, from, to);
        // Asked before the model is changed, since the answer depends on the layouts present
        // before the rename. Both names come from the same pool, so they may be equal, or the
        // target may already exist.
        const bool refused = m_model.RenameRefused(user, type, from, to);
        FUZZ_CHECK(result == (refused ? 0 : 1), "layout rename status " + Show(from) + Show(to));
        if (!refused) {
            m_model.RenameLayout(user, type, from, to);
        }
    }

    void CheckLayoutList(bool user, E_DB_CONFIG_TYPE type) {
        std::vector<LayoutEntry> expected;
        for (const _LayoutInfo& layout : m_model.Layouts(user, type)) {
            // The index comes first in the tuple, but any total order would do: both sides are
            // sorted by it before they are compared.
            expected.emplace_back(layout.nIndex, layout.strName, layout.nDefault);
        }
        std::sort(expected.begin(), expected.end());
        // The loads append: an entry already in the list stays first.
        std::vector<_LayoutInfo> list(1, _LayoutInfo{u"kept", 1, 2});
        const int result = user ? m_store->LoadUserAllLayoutBlobInfo(type, list)
                                : m_store->LoadDefaultAllLayoutBlobInfo(type, list);
        FUZZ_CHECK(result == 1, "layout list status");
        FUZZ_CHECK(list[0].strName == u"kept" && list[0].nIndex == 1 && list[0].nDefault == 2,
                   "layout list replaced the host's entries");
        std::vector<LayoutEntry> actual;
        for (std::size_t i = 1; i < list.size(); ++i) {
            // Only the order by index is required; entries with equal indexes may come in any
            // order. The first loaded entry is not compared with the kept one, whose index 1 says
            // nothing about it: a layout with index -1 may rightly follow.
            FUZZ_CHECK(i == 1 || list[i - 1].nIndex <= list[i].nIndex, "layout list order");
            actual.emplace_back(list[i].nIndex, list[i].strName, list[i].nDefault);
        }
        std::sort(actual.begin(), actual.end());
        FUZZ_CHECK(actual == expected, "layout list entries");
    }

    void SaveLayoutList(bool user) {
        const E_DB_CONFIG_TYPE type = m_in.Type();
        std::vector<_LayoutInfo> entries(m_in.Count(48));
        for (_LayoutInfo& entry : entries) {
            // Draws inside braces are evaluated from left to right, unlike function arguments, so
            // the name, index and mark are read in a fixed order. Names may repeat within one
            // list.
            entry = {m_in.Name(), m_in.Int(), m_in.Int()};
        }
        int result = 0;
        if (user) {
            result = m_store->SaveUserAllLayoutBlobInfo(type, &entries);
        } else {
            // Deleted by the member when it returns 1; ours otherwise.
            auto* list = new std::vector<_LayoutInfo>(entries);
            result = m_store->SaveDefaultAllLayoutBlobInfo(type, list);
            if (result != 1) {
                delete list;
            }
        }
        FUZZ_CHECK(result == 1, "layout list save status");
        m_model.SavePlacements(user, type, entries);
    }

    void SaveNews() {
        const std::u16string id = m_in.Name();
        const std::u16string content = m_in.Text();
        // Must answer 1 for any identifier and content, empty ones included.
        FUZZ_CHECK(m_store->SaveNews(id, content) == 1, "news save status");
        m_model.SaveNews(id, content);
    }

    void CheckNews(const std::u16string& id) {
        // The starting text reveals a load that answers 1 without setting the output. An unknown
        // identifier must answer 1 too, with the content the model gives for it.
        std::u16string content = u"not loaded";
        FUZZ_CHECK(m_store->LoadNews(id, content) == 1, "news load status");
        FUZZ_CHECK(content == m_model.News(id), "news of " + Show(id) + ": " + Show(content));
    }

    void SaveHand() {
        const std::u16string account = m_in.Name();
        const int32_t check = m_in.Int();
        const float hand = m_in.Hand();
        const int result = m_store->SaveUserHandInfo(account, check, hand);
        FUZZ_CHECK(result == (StoredHand(hand) ? 1 : 0), "hand save status");
        // Called even when the value was refused, unlike in SaveConfig. The model has to apply the
        // same rule itself, or the next CheckHand would expect a value that the store turned down.
        m_model.SaveHand(account, check, hand);
    }

    void CheckHand(const std::u16string& account) {
        // Marker values: for an unknown account the load must answer 0 and leave both outputs as
        // they were.
        int check = 0x5A5A;
        float hand = -42.0f;
        const int result = m_store->LoadDeaultHandInfo(account, check, hand);
        const std::optional<HandState> stored = m_model.Hand(account);
        if (!stored) {
            FUZZ_CHECK(result == 0 && check == 0x5A5A && hand == -42.0f,
                       "an absent account answered or changed the outputs");
            return;
        }
        FUZZ_CHECK(result == 1 && check == stored->check, "hand check of " + Show(account));
        FUZZ_CHECK(SameHand(hand, stored->hand), "hand value of " + Show(account));
    }

    void SaveDeals() {
        std::vector<st_Deal_Info_S> deals(m_in.Count(32));
        for (st_Deal_Info_S& deal : deals) {
            deal = m_in.Deal();
            // Repeated identifiers within a list and against stored deals.
            if (m_in.Pick() % 4 == 0) {
                // A quarter of the deals get an identifier from 0 to 3, so duplicates are common
                // both within the list and against deals saved earlier.
                deal.deal_id = m_in.Pick() % 4;
            }
        }
        if (m_in.Pick() % 32 == 0) {
            FUZZ_CHECK(m_store->SaveDealInfo(nullptr) == 0, "SaveDealInfo accepted a null list");
            return;
        }
        // A single refused deal makes the whole call answer 0. The model receives the full list
        // either way and has to decide for itself what is kept.
        const bool refused = std::any_of(deals.begin(), deals.end(), DealRefused);
        FUZZ_CHECK(m_store->SaveDealInfo(&deals) == (refused ? 0 : 1), "deal save status");
        m_model.SaveDeals(deals);
    }

    void CheckDealsAfter(uint64_t after) {
        // One entry with a marker identifier stands in the list beforehand; the load must append
        // after it, so the loaded deals start at index 1.
        std::vector<st_Deal_Info_S> deals(1);
        deals[0].deal_id = 77;
        uint64_t last = 12345;
        FUZZ_CHECK(m_store->LoadDealInfo(after, last, deals) == 1, "deal load status");
        FUZZ_CHECK(deals[0].deal_id == 77, "deal load replaced the host's entries");
        const std::vector<st_Deal_Info_S> expected = m_model.DealsAfter(after);
        // Must come before the loop below, which indexes the loaded list by the expected one's
        // size and would run past the end of a shorter list.
        FUZZ_CHECK(deals.size() == expected.size() + 1,
                   "deal load after " + std::to_string(after) + ": " +
                       std::to_string(deals.size() - 1) + " deals, not " +
                       std::to_string(expected.size()));
        // Compared position by position without sorting, so the store has to return the deals in
        // the model's order as well as with the same fields.
        for (std::size_t i = 0; i < expected.size(); ++i) {
            FUZZ_CHECK(
                SameDeal(deals[i + 1], expected[i]),
                "deal after " + std::to_string(after) + ": " + std::to_string(expected[i].deal_id));
        }
        // Compared even when no deal was loaded, so the output has to be set in that case too and
        // may not keep its starting 12345.
        const uint64_t expectedLast = m_model.LoadedLastDealId(after);
        FUZZ_CHECK(last == expectedLast, "deal load's last identifier " + std::to_string(last) +
                                             ", not " + std::to_string(expectedLast));
    }

    void CheckOneDeal(uint64_t id) {
        st_Deal_Info_S deal;
        // Marks the record, so that a lookup that fails but still fills in the symbol is noticed.
        deal.symbol = u"untouched";
        const int result = m_store->LoadOneDealInfo(id, deal);
        const std::optional<st_Deal_Info_S> stored = m_model.Deal(id);
        if (!stored) {
            FUZZ_CHECK(result == 0 && deal.symbol == u"untouched",
                       "an absent deal answered or changed the record");
            return;
        }
        FUZZ_CHECK(result == 1 && SameDeal(deal, *stored), "deal read-back " + std::to_string(id));
    }

    void SaveMail() {
        const _E_MAIL mail = m_in.Mail();
        FUZZ_CHECK(m_store->SaveEmail(mail) == 1, "mail save status");
        m_model.SaveMail(mail);
    }

    void SetMailFlag(bool read) {
        // Half of the identifiers come from the same Number() that Mail() uses, brought to their
        // stored form, so that they can hit a saved mail. The rest are arbitrary and mostly match
        // none; the status must be 1 in both cases.
        const int32_t id =
            m_in.Bool() ? static_cast<int32_t>(StoredMailId(m_in.Number())) : m_in.Int();
        const int32_t flag = m_in.Int();
        const int result =
            read ? m_store->SetEmailReadFlag(id, flag) : m_store->SetEmailDeleteFalg(id, flag);
        FUZZ_CHECK(result == 1, "mail flag status");
        if (read) {
            // Widened with its sign: -1 becomes UINT64_MAX and not 0xFFFFFFFF, so a negative
            // identifier means a mail at the top of the 64-bit range.
            m_model.SetMailReadFlag(static_cast<uint64_t>(int64_t{id}), flag);
        } else {
            m_model.SetMailDeleteFlag(static_cast<uint64_t>(int64_t{id}), flag);
        }
    }

    void CheckMails(int purge) {
        // Only the low 32 bits are kept: 2^32 becomes 0 and UINT64_MAX becomes 0xFFFFFFFF.
        const uint32_t reference = static_cast<uint32_t>(m_in.MailTime());
        // The model purges before the expected list is taken, because the store does both in one
        // call and its list must already reflect the purge.
        if (purge != 0) {
            m_model.PurgeMails(reference);
        }
        std::vector<decltype(MailFields(_E_MAIL()))> expected;
        for (const _E_MAIL& mail : m_model.Mails(reference)) {
            expected.push_back(MailFields(mail));
        }
        std::sort(expected.begin(), expected.end());
        // Two blank mails stand in the list beforehand, and all entries are compared from index 0.
        // This load must therefore replace the list, whereas those of layouts and deals append to
        // it.
        std::vector<_E_MAIL> mails(2);
        FUZZ_CHECK(m_store->LoadEmails(mails, reference, purge) == 1, "mail load status");
        std::vector<decltype(MailFields(_E_MAIL()))> actual;
        for (std::size_t i = 0; i < mails.size(); ++i) {
            FUZZ_CHECK(i == 0 || mails[i - 1].ETime >= mails[i].ETime, "mails not newest first");
            actual.push_back(MailFields(mails[i]));
        }
        std::sort(actual.begin(), actual.end());
        FUZZ_CHECK(actual == expected, "mails loaded");
    }

    void CheckMaxMailId() {
        std::vector<_E_MAIL> mails(m_in.Count(64));
        const bool small = m_in.Bool();
        uint64_t greatest = 0;
        for (_E_MAIL& mail : mails) {
            // For half of the lists the identifiers are cut to 31 bits, so the greatest one fits
            // the signed result: UINT64_MAX becomes 2147483647. For the other lists the call is
            // made but its result is not compared. An empty list with this flag set must give 0.
            mail.Id = small ? m_in.Number() & 0x7FFFFFFF : m_in.Number();
            greatest = std::max(greatest, mail.Id);
        }
        const int32_t result = m_store->LoadLocalEmailsMaxID(mails);
        FUZZ_CHECK(!small || result == static_cast<int32_t>(greatest),
                   "greatest mail identifier below 2^31");
    }

    Arguments& m_in;
    // Not owned: the instance belongs to CVaultry and ends with ReleaseInstance(), after which
    // only Restart() makes this pointer usable again.
    CVaultry* m_store = nullptr;
    StoreModel m_model;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The store is released before the directory is reset, so that no live instance still works on
    // the old files. libFuzzer runs many inputs in one process, and each has to start from the
    // same state for a failure to be reproducible.
    CVaultry::ReleaseInstance();
    ResetAppDir();
    // Declared before the session, which refers to it, and so destroyed after it.
    Arguments in(data, size);
    Session session(in);
    for (std::size_t calls = 0; calls < kMaxCalls && in.More(); ++calls) {
        session.Call();
    }
    // Runs after the last call, so damage that no later call happened to read is still found in
    // the data this check covers.
    session.CheckAll();
    CVaultry::ReleaseInstance();
    return 0;
}

// libFuzzer calls this once, before the first input, so AppDir() has run before any store is
// created.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    AppDir();
    return 0;
}
