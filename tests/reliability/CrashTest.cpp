// Crash durability: a child process writes through the store and acknowledges every write that
// returned 1 on a pipe; the parent kills it with SIGKILL at a moment of its choosing and then
// checks that every file is intact, that every acknowledged write is there with its value (the
// one write in flight may or may not have landed, entry by entry), and that a new store in a new
// process works normally on the files the dead one left.
//
// Both processes derive the same sequence of writes from a seed, so an acknowledgement needs to
// carry only its step number.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/catalogue/ConfigVariants.h"
#include "tests/support/faults/FaultVfs.h"
#include "tests/support/fixtures/Children.h"
#include "tests/support/fixtures/TestSupport.h"
#include "tests/support/model/StoreModelChecks.h"
#include "tests/support/platform/TestPlatform.h"

namespace vaultry::test {
namespace {

constexpr int32_t kLayoutType = 5;
constexpr uint32_t kMailReference = 1700000000;
constexpr const char16_t* kUser = u"crash";
constexpr int kKeysPerKind = 4;

// The keys one writer uses. The crash writer and the survivor after it write disjoint keys, so
// the survivor can tell its own writes from what the crash left.
struct Namespace {
    int32_t typeBase;
    std::u16string prefix;
    uint64_t idBase;
};
const Namespace kCrashKeys{0, u"", 0};
const Namespace kSurvivorKeys{10, u"survivor ", 1000000};

std::vector<std::u16string> Names(const Namespace& keys, const std::u16string& kind) {
    // An apostrophe, a non-ASCII letter and a surrogate pair among them.
    const std::u16string suffixes[kKeysPerKind] = {u"grid", u"o'clock", u"\u00e9t\u00e9",
                                                   u"\U0001F4C8 chart"};
    std::vector<std::u16string> names;
    for (const std::u16string& suffix : suffixes) {
        names.push_back(keys.prefix + kind + suffix);
    }
    return names;
}

SnapshotScope Scope() {
    SnapshotScope scope;
    scope.layoutTypes = {kLayoutType};
    scope.mailReference = kMailReference;
    for (const Namespace* keys : {&kCrashKeys, &kSurvivorKeys}) {
        for (int i = 0; i < kKeysPerKind; ++i) {
            scope.configTypes.push_back(keys->typeBase + i);
        }
        for (const std::u16string& id : Names(*keys, u"news ")) {
            scope.newsIds.push_back(id);
        }
        for (const std::u16string& account : Names(*keys, u"account ")) {
            scope.accounts.push_back(account);
        }
    }
    return scope;
}

struct Step {
    std::string kind;
    std::function<int(CVaultry&)> perform;
    std::function<void(StoreModel&)> apply;
};

// The seeded sequence of writes: every kind the store has, each with its effect on the model.
class Script {
public:
    Script(uint32_t seed, const Namespace& keys)
        : m_random(seed),
          m_keys(keys),
          m_layouts(Names(keys, u"layout ")),
          m_news(Names(keys, u"news ")),
          m_accounts(Names(keys, u"account ")) {}

    Step Next() {
        const uint64_t step = m_step++;
        const bool user = Draw(2) == 1;
        const ConfigVariant& set = VariantOf(user);
        switch (Draw(8)) {
            case 0:
                return Blob(step, set);
            case 1:
                return Layout(step, set);
            case 2:
                return Placements(set);
            case 3:
                return Deals(step);
            case 4:
                return Mail(step);
            case 5:
                return MailFlag(user);
            case 6:
                return News(step);
            default:
                return Hand();
        }
    }

private:
    uint32_t Draw(uint32_t bound) { return static_cast<uint32_t>(m_random() % bound); }

    // Below 2^53, so the double the store keeps it in is exact.
    uint64_t Draw53() {
        return (uint64_t{static_cast<uint32_t>(m_random())} << 21) | (m_random() & 0x1FFFFF);
    }

    std::string Bytes(uint64_t step) {
        std::string bytes = "step " + std::to_string(step) + ":";
        // Now and then a blob of many pages, so a kill can land inside a commit's page writes.
        const uint32_t length = 1 + Draw(Draw(8) == 0 ? 256 * 1024 : 400);
        for (uint32_t i = 0; bytes.size() < length; ++i) {
            bytes.push_back(static_cast<char>((step * 31 + i * 7) & 0xFF));
        }
        bytes.resize(length);
        return bytes;
    }

    // A fresh identifier, or now and then one already used, which the store must skip.
    uint64_t PickId(std::vector<uint64_t>& used) {
        if (!used.empty() && Draw(4) == 0) {
            return used[Draw(static_cast<uint32_t>(used.size()))];
        }
        used.push_back(m_keys.idBase + used.size() + 1);
        return used.back();
    }

    static std::string SetName(const ConfigVariant& set, const char* what) {
        return std::string(set.user ? "user " : "default ") + what;
    }

    Step Blob(uint64_t step, const ConfigVariant& set) {
        const int32_t type = m_keys.typeBase + static_cast<int32_t>(Draw(kKeysPerKind));
        const std::string bytes = Bytes(step);
        return {SetName(set, "blob"),
                [=, &set](CVaultry& store) {
                    return set.saveBlob(store, E_DB_CONFIG_TYPE{type}, bytes.data(),
                                        static_cast<int>(bytes.size()));
                },
                [=, &set](StoreModel& model) { model.SaveBlob(set.user, type, bytes); }};
    }

    Step Layout(uint64_t step, const ConfigVariant& set) {
        const std::u16string name = m_layouts[Draw(kKeysPerKind)];
        const int index = static_cast<int>(Draw(100));
        const int isDefault = static_cast<int>(Draw(2));
        const std::string bytes = Bytes(step);
        return {SetName(set, "layout"),
                [=, &set](CVaultry& store) {
                    return set.saveLayout(store, E_DB_CONFIG_TYPE{kLayoutType}, name, index,
                                          isDefault, bytes.data(), static_cast<int>(bytes.size()));
                },
                [=, &set](StoreModel& model) {
                    model.SaveLayout(set.user, kLayoutType, name, index, isDefault, bytes);
                }};
    }

    // Every name in a new order, and one that is not stored, which must stay absent.
    Step Placements(const ConfigVariant& set) {
        std::vector<_LayoutInfo> list;
        for (const std::u16string& name : m_layouts) {
            list.push_back({name, static_cast<int32_t>(Draw(100)), static_cast<int32_t>(Draw(2))});
        }
        list.push_back({m_keys.prefix + u"layout never stored", 1, 1});
        std::shuffle(list.begin(), list.end(), m_random);
        return {
            SetName(set, "layout list"),
            [=, &set](CVaultry& store) {
                return SaveAllAsHost(store, set, E_DB_CONFIG_TYPE{kLayoutType}, list);
            },
            [=, &set](StoreModel& model) { model.SavePlacements(set.user, kLayoutType, list); }};
    }

    Step Deals(uint64_t step) {
        std::vector<st_Deal_Info_S> deals(1 + Draw(3));
        for (st_Deal_Info_S& deal : deals) {
            deal.deal_id = PickId(m_dealIds);
            deal.order_id = Draw53();
            deal.relate = Draw53();
            deal.time = 1 + Draw53();
            deal.symbol = u"EUR/USD \u20ac";
            deal.type = static_cast<uint8_t>(Draw(256));
            deal.entry = static_cast<uint8_t>(Draw(256));
            deal.volume = Draw(1000) / 10.0;
            deal.price = Draw(10000000) / 100000.0;
            deal.commission = -(Draw(1000) / 100.0);
            deal.swap = Draw(2000) / 100.0 - 10.0;
            deal.profit = Draw(2000000) / 100.0 - 10000.0;
            deal.uid = u"uid " + U16(std::to_string(step));
            deal.comment = u"it's \U0001F4B0";
            deal.ext = u"";
        }
        return {"deals", [=](CVaultry& store) { return store.SaveDealInfo(&deals); },
                [=](StoreModel& model) { model.SaveDeals(deals); }};
    }

    Step Mail(uint64_t step) {
        _E_MAIL mail;
        mail.Id = PickId(m_mailIds);
        mail.ETime = kMailReference - static_cast<int64_t>(Draw(86400));
        mail.ReadFlag = static_cast<int32_t>(Draw(3));  // 2 is stored as unread
        mail.DeleteFlag = Draw(5) == 0 ? 1 : 0;
        mail.Subject = u"subject " + U16(std::to_string(step)) + u" 50%";
        mail.Sender = u"desk@example.invalid";
        mail.Body = u"body \u00fc\U0001F4E7 " + U16(std::to_string(step));
        return {"mail", [=](CVaultry& store) { return store.SaveEmail(mail); },
                [=](StoreModel& model) { model.SaveMail(mail); }};
    }

    // The read or the deleted flag of a stored mail (or of one never stored: nothing changes).
    Step MailFlag(bool readFlag) {
        const int id = static_cast<int>(
            m_mailIds.empty() ? m_keys.idBase + 1
                              : m_mailIds[Draw(static_cast<uint32_t>(m_mailIds.size()))]);
        const int flag = static_cast<int>(Draw(3));
        return {readFlag ? "mail read flag" : "mail deleted flag",
                [=](CVaultry& store) {
                    return readFlag ? store.SetEmailReadFlag(id, flag)
                                    : store.SetEmailDeleteFalg(id, flag);
                },
                [=](StoreModel& model) {
                    const auto mailId = static_cast<uint64_t>(id);
                    readFlag ? model.SetMailReadFlag(mailId, flag)
                             : model.SetMailDeleteFlag(mailId, flag);
                }};
    }

    Step News(uint64_t step) {
        const std::u16string id = m_news[Draw(kKeysPerKind)];
        const std::u16string content = u"article " + U16(std::to_string(step)) + u" \u00a7 'q'";
        return {"news", [=](CVaultry& store) { return store.SaveNews(id, content); },
                [=](StoreModel& model) { model.SaveNews(id, content); }};
    }

    // Now and then the empty setting, which keeps a stored one.
    Step Hand() {
        const std::u16string account = m_accounts[Draw(kKeysPerKind)];
        const bool empty = Draw(5) == 0;
        const int check = empty ? 0 : static_cast<int>(Draw(7)) - 3;
        const float hand = empty ? 0.0f : static_cast<float>(Draw(400)) / 4.0f - 50.0f;
        return {"hand setting",
                [=](CVaultry& store) { return store.SaveUserHandInfo(account, check, hand); },
                [=](StoreModel& model) { model.SaveHand(account, check, hand); }};
    }

    std::mt19937 m_random;
    Namespace m_keys;
    std::vector<std::u16string> m_layouts;
    std::vector<std::u16string> m_news;
    std::vector<std::u16string> m_accounts;
    std::vector<uint64_t> m_dealIds;
    std::vector<uint64_t> m_mailIds;
    uint64_t m_step = 0;
};

constexpr int kMaxCrashSteps = 1000000;
constexpr int64_t kSlowWriteMicros = 20;
constexpr int kSurvivorSteps = 60;

// Writes until killed, one acknowledgement line per write: "<step> <status>\n", written with one
// write so the parent never sees half a line and nothing waits in a buffer.
VAULTRY_TEST_CHILD(crash_writer) {
    // On a memory file system a commit's writes take microseconds; slowed down, a kill lands
    // inside one often enough to show a commit that is not atomic.
    FaultVfs::Install();
    FaultVfs::SlowDown(FaultOp::Write, kSlowWriteMicros);
    FaultVfs::SlowDown(FaultOp::Sync, kSlowWriteMicros);
    CVaultry* store = CVaultry::GetInstance();
    if (store == nullptr || store->OpenDb(kUser) != 1) {
        return 2;
    }
    Script script(static_cast<uint32_t>(std::stoul(args.at(0))), kCrashKeys);
    for (int step = 0; step < kMaxCrashSteps; ++step) {
        const int status = script.Next().perform(*store);
        const std::string line = std::to_string(step) + " " + std::to_string(status) + "\n";
        if (!os::WriteAll(os::StandardOutput(), line)) {
            return 3;
        }
    }
    return 4;
}

// A new store on what the crash left: every write of its own succeeds, and afterwards the store
// holds exactly what it held before plus those writes.
VAULTRY_TEST_CHILD(crash_survivor) {
    CVaultry* store = CVaultry::GetInstance();
    if (store == nullptr || store->OpenDb(kUser) != 1) {
        return 2;
    }
    // The survivor's keys are its own: what it finds of the crash writer's must stay as it is.
    const Snapshot left = TakeSnapshot(*store, Scope());
    StoreModel model;
    Script script(static_cast<uint32_t>(std::stoul(args.at(0))), kSurvivorKeys);
    for (int step = 0; step < kSurvivorSteps; ++step) {
        Step next = script.Next();
        if (next.perform(*store) != 1) {
            std::fprintf(stderr, "survivor: %s at step %d returned 0\n", next.kind.c_str(), step);
            return 3;
        }
        next.apply(model);
    }
    const Snapshot found = TakeSnapshot(*store, Scope());
    Snapshot expected = left;
    for (const auto& [key, value] : model.View(Scope())) {
        expected[key] = value;
    }
    const Snapshot* sides[] = {&found, &expected};
    CVaultry::ReleaseInstance();
    std::set<std::string> keys;
    for (const Snapshot* side : sides) {
        for (const auto& item : *side) {
            keys.insert(item.first);
        }
    }
    int result = 0;
    for (const std::string& key : keys) {
        if (ValueOf(found, key) != ValueOf(expected, key)) {
            std::fprintf(stderr, "survivor: %s is %s, expected %s\n", key.c_str(),
                         ValueOf(found, key).c_str(), ValueOf(expected, key).c_str());
            result = 4;
        }
    }
    return result;
}

struct Kill {
    std::vector<std::string> lines;
    int exitStatus = 0;
};

// Runs the writer, waits for its first acknowledgement, lets it write for delay more, kills it
// and collects every acknowledgement it managed to send.
Kill RunAndKill(uint32_t seed, std::chrono::milliseconds delay) {
    Kill kill;
    int fds[2];
    if (!os::MakePipe(fds)) {
        ADD_FAILURE() << "pipe";
        return kill;
    }
    const int pid = StartChild("crash_writer", {std::to_string(seed)}, fds[1]);
    os::CloseFd(fds[1]);
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    bool killed = false;
    std::string pending;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const bool ready = os::WaitReadable(
            fds[0], killed ? -1 : std::max<int>(0, static_cast<int>(left.count())));
        if (!ready && !killed) {
            os::Kill(pid);
            killed = true;
            continue;
        }
        char buffer[4096];
        const long n = os::ReadSome(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        if (kill.lines.empty() && pending.empty()) {
            deadline = Clock::now() + delay;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            kill.lines.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    os::CloseFd(fds[0]);
    if (!killed) {
        os::Kill(pid);
    }
    kill.exitStatus = WaitChild(pid);
    EXPECT_TRUE(pending.empty()) << "half an acknowledgement: " << pending;
    return kill;
}

// Which of the two states around the write in flight each item is in; an item in neither is an
// acknowledged write lost or a value that was never written.
std::string CompareWithModel(const Snapshot& found, const Snapshot& before, const Snapshot& after) {
    std::set<std::string> keys;
    for (const Snapshot* snapshot : {&found, &before, &after}) {
        for (const auto& item : *snapshot) {
            keys.insert(item.first);
        }
    }
    bool asBefore = true;
    bool asAfter = true;
    for (const std::string& key : keys) {
        const std::string& value = ValueOf(found, key);
        asBefore = asBefore && value == ValueOf(before, key);
        asAfter = asAfter && value == ValueOf(after, key);
        EXPECT_TRUE(value == ValueOf(before, key) || value == ValueOf(after, key))
            << key << "\n  found:    " << value << "\n  expected: " << ValueOf(before, key)
            << "\n  or, from the write in flight: " << ValueOf(after, key);
    }
    return asBefore && asAfter ? "would change nothing"
           : asAfter           ? "had landed"
           : asBefore          ? "had not landed"
                               : "had partly landed";
}

TEST(CrashTest, AcknowledgedWritesSurviveSigkillAndTheFilesStayUsable) {
    const auto kRounds = static_cast<uint32_t>(ScaledCount(24));
    const auto started = std::chrono::steady_clock::now();
    std::size_t totalAcknowledged = 0;
    std::map<std::string, int> inFlightOutcomes;
    for (uint32_t seed = 1; seed <= kRounds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        CVaultry::ReleaseInstance();
        ResetAppDir();
        const std::chrono::milliseconds delay(20 + (seed * 7919) % 181);

        const Kill kill = RunAndKill(seed, delay);
        EXPECT_EQ(kill.exitStatus, os::kKilledStatus) << "the writer ended before it was killed";
        std::size_t acknowledged = 0;
        for (const std::string& line : kill.lines) {
            ASSERT_EQ(line, std::to_string(acknowledged) + " 1")
                << "a write failed with nothing wrong";
            ++acknowledged;
        }
        totalAcknowledged += acknowledged;

        StoreModel model;
        Script script(seed, kCrashKeys);
        for (std::size_t step = 0; step < acknowledged; ++step) {
            script.Next().apply(model);
        }
        const Snapshot before = model.View(Scope());
        const Step inFlight = script.Next();
        inFlight.apply(model);

        CVaultry* store = CVaultry::GetInstance();
        ASSERT_NE(store, nullptr);
        ASSERT_EQ(store->OpenDb(kUser), 1);
        const Snapshot found = TakeSnapshot(*store, Scope());
        CVaultry::ReleaseInstance();
        const std::string landed = CompareWithModel(found, before, model.View(Scope()));
        ++inFlightOutcomes[landed];
        ExpectFilesIntact(Narrow(kUser));

        EXPECT_EQ(WaitChild(StartChild("crash_survivor", {std::to_string(seed)})), 0);
        ExpectFilesIntact(Narrow(kUser));

        std::printf(
            "crash round %2u: killed %3lld ms after the first write, %5zu writes "
            "acknowledged, write in flight (%s) %s\n",
            seed, static_cast<long long>(delay.count()), acknowledged, inFlight.kind.c_str(),
            landed.c_str());
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
    std::printf(
        "crash: %u rounds (seeds 1-%u), %zu acknowledged writes, %.1f s; the write in "
        "flight:",
        kRounds, kRounds, totalAcknowledged, seconds.count());
    for (const auto& [outcome, rounds] : inFlightOutcomes) {
        std::printf(" %s %d,", outcome.c_str(), rounds);
    }
    std::printf("\n");
    RecordProperty("rounds", static_cast<int>(kRounds));
    RecordProperty("acknowledged_writes", static_cast<int>(totalAcknowledged));
}

}  // namespace
}  // namespace vaultry::test
