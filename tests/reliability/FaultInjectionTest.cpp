// I/O fault injection: the k-th read, write or sync of a fixed workload that touches every file
// and every kind of write and read fails, for every k until the workload runs out of such
// operations. For each k no exception reaches the host, every status is honest (1: the data is
// there, also after reopening; 0: the item kept its old value or stayed absent), the store works
// again once the faults stop, and every file passes integrity_check.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "FaultVfs.h"
#include "StoreSnapshot.h"
#include "TestSupport.h"

namespace vaultry::test {
namespace {

constexpr const char16_t* kUser = u"fault";
const E_DB_CONFIG_TYPE kStoredType{7};
const E_DB_CONFIG_TYPE kNewType{8};
const E_DB_CONFIG_TYPE kAgainType{9};
const E_DB_CONFIG_TYPE kLayoutType{5};
constexpr uint32_t kDay = 86400;
constexpr uint32_t kReference = 1700000000;
constexpr uint64_t kNoDealAfter = uint64_t{1} << 40;

// What each item may hold, given the statuses the writes to it returned. An item no write
// mentioned must be absent.
class Expectations {
public:
    void Stored(const std::string& key, const std::string& value) { m_allowed[key] = {value}; }

    // A write whose effect on the item is one statement: 1 means it is there, 0 that the item
    // kept what it had.
    void Wrote(const std::string& key, const std::string& value, int status) {
        if (status == 1) {
            m_allowed[key] = {value};
        } else {
            m_allowed.emplace(key, std::set<std::string>{kAbsent});
        }
    }

    // One entry of a write that commits its entries one by one (a list save, a deal list, the
    // mailbox purge): after 0 an entry may or may not have been written.
    void WroteEntry(const std::string& key, const std::string& value, int status) {
        if (status == 1) {
            m_allowed[key] = {value};
        } else {
            m_allowed.emplace(key, std::set<std::string>{kAbsent}).first->second.insert(value);
        }
    }

    // The one value the item can hold; the workload only derives new values from such items.
    std::string Only(const std::string& key) const {
        const std::set<std::string>& allowed = Allowed(key);
        EXPECT_EQ(allowed.size(), 1u) << key;
        return *allowed.begin();
    }

    void ExpectValue(const std::string& where, const std::string& key,
                     const std::string& found) const {
        const std::set<std::string>& allowed = Allowed(key);
        if (allowed.count(found) == 0) {
            std::string expected;
            for (const std::string& value : allowed) {
                expected += "\n    " + value;
            }
            ADD_FAILURE() << where << ": " << key << "\n  found: " << found
                          << "\n  expected one of:" << expected;
        }
    }

    // Every key in keys holds an allowed value in found, and found holds nothing else.
    void ExpectView(const std::string& where, const Snapshot& found,
                    const std::vector<std::string>& keys) const {
        for (const std::string& key : keys) {
            ExpectValue(where, key, ValueOf(found, key));
        }
        for (const auto& item : found) {
            if (std::find(keys.begin(), keys.end(), item.first) == keys.end()) {
                ExpectValue(where, item.first, item.second);
            }
        }
    }

    void ExpectSnapshot(const std::string& where, const Snapshot& found) const {
        std::vector<std::string> keys;
        for (const auto& item : m_allowed) {
            keys.push_back(item.first);
        }
        ExpectView(where, found, keys);
    }

private:
    const std::set<std::string>& Allowed(const std::string& key) const {
        static const std::set<std::string> absent{kAbsent};
        const auto found = m_allowed.find(key);
        return found == m_allowed.end() ? absent : found->second;
    }

    std::map<std::string, std::set<std::string>> m_allowed;
};

st_Deal_Info_S Deal(uint64_t id, uint64_t time, double price) {
    st_Deal_Info_S deal;
    deal.deal_id = id;
    deal.order_id = id * 10;
    deal.time = time;
    deal.symbol = u"XAU/USD";
    deal.type = 1;
    deal.volume = 0.5;
    deal.price = price;
    deal.comment = u"deal's comment";
    return deal;
}

_E_MAIL Mail(uint64_t id, int64_t time) {
    _E_MAIL mail;
    mail.Id = id;
    mail.ETime = time;
    mail.Subject = u"subject " + U16(std::to_string(id));
    mail.Sender = u"desk";
    mail.Body = u"body \u00fc " + U16(std::to_string(id));
    return mail;
}

std::string SetName(const ConfigSet& set) {
    return set.user ? "user" : "default";
}

// The state every run starts from, written once without faults: the three files the workload
// updates exist, News.db and Account.db are first created by the workload.
void StoreBaseline(CVaultry& store, Expectations& expect) {
    for (const ConfigSet* set : {&kDefaultSet, &kUserSet}) {
        const std::string blob = SetName(*set) + " blob before";
        ASSERT_EQ((store.*set->saveBlob)(kStoredType, blob.data(), static_cast<int>(blob.size())),
                  1);
        expect.Stored(ConfigKey(set->user, kStoredType), blob);
        int index = 1;
        for (const std::u16string name : {u"kept", u"placed", u"renamed", u"deleted"}) {
            const std::string layout = SetName(*set) + " layout " + Text(name);
            ASSERT_EQ((store.*set->saveLayout)(kLayoutType, name, index, 0, layout.data(),
                                               static_cast<int>(layout.size())),
                      1);
            expect.Stored(LayoutKey(set->user, name), layout);
            expect.Stored(PlacementKey(set->user, name), PlacementRow(index, 0));
            ++index;
        }
    }
    const std::vector<st_Deal_Info_S> deals{Deal(100, 10, 1.5), Deal(200, 20, 2.5)};
    ASSERT_EQ(store.SaveDealInfo(&deals), 1);
    for (const st_Deal_Info_S& deal : deals) {
        expect.Stored(DealKey(deal.deal_id), DealRow(deal));
    }
    // Mail 3 lies outside the 90 days before the reference time: the workload purges it.
    for (const _E_MAIL& mail : {Mail(1, kReference - kDay), Mail(2, kReference - 2 * kDay),
                                Mail(3, kReference - 100 * kDay)}) {
        ASSERT_EQ(store.SaveEmail(mail), 1);
        expect.Stored(MailKey(mail.Id), MailRow(mail));
    }
}

// The baseline's files, kept in memory and put back before every run: the same bytes as
// writing the baseline through the store each time, at a fraction of the cost.
class BaselineFiles {
public:
    BaselineFiles()
        : m_paths{"DefaultParamConfig.db", "UserData/" + Narrow(kUser) + "/ParamConfig.db",
                  "UserData/" + Narrow(kUser) + "/Email.db"} {}

    void Keep() {
        for (const std::string& path : m_paths) {
            std::ifstream in(AppDir() + path, std::ios::binary);
            m_contents.emplace_back(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
            ASSERT_FALSE(m_contents.back().empty()) << path;
        }
    }

    void Restore() const {
        ResetAppDir();
        ASSERT_EQ(mkdir((AppDir() + "UserData").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((AppDir() + "UserData/" + Narrow(kUser)).c_str(), 0755), 0);
        for (std::size_t i = 0; i < m_paths.size(); ++i) {
            WriteFile(AppDir() + m_paths[i], m_contents[i]);
        }
    }

private:
    std::vector<std::string> m_paths;
    std::vector<std::string> m_contents;
};

// The fixed workload: every kind of write and read on every file, each status recorded in the
// expectations and each successful read compared with them.
class Workload {
public:
    Workload(CVaultry& store, Expectations& expect) : m_store(store), m_expect(expect) {}

    void Run() {
        for (const ConfigSet* set : {&kDefaultSet, &kUserSet}) {
            Blobs(*set);
            Layouts(*set);
        }
        Deals();
        Mailbox();
        News();
        Accounts();
    }

    int failed() const { return m_failed; }

private:
    // A host sees only the status; any exception reaching it is a fault.
    template <class Member>
    int Call(const std::string& member, Member&& call) {
        int status = 0;
        try {
            status = call();
        } catch (...) {
            ADD_FAILURE() << member << " let an exception reach the host";
        }
        EXPECT_TRUE(status == 0 || status == 1) << member << " returned " << status;
        m_failed += status == 1 ? 0 : 1;
        return status;
    }

    void Blobs(const ConfigSet& set) {
        for (const E_DB_CONFIG_TYPE type : {kStoredType, kNewType}) {
            const std::string blob = SetName(set) + " blob " + std::to_string(type) + " after";
            const int status = Call("save blob", [&] {
                return (m_store.*set.saveBlob)(type, blob.data(), static_cast<int>(blob.size()));
            });
            m_expect.Wrote(ConfigKey(set.user, type), blob, status);
        }
        char buffer[256];
        int length = 0;
        if (Call("load blob",
                 [&] { return (m_store.*set.loadBlob)(kStoredType, buffer, length); }) == 1) {
            m_expect.ExpectValue("load blob", ConfigKey(set.user, kStoredType),
                                 BlobRow(buffer, length));
        }
    }

    void SaveLayout(const ConfigSet& set, const std::u16string& name, int index, int isDefault) {
        const std::string blob = SetName(set) + " layout " + Text(name) + " after";
        const int status = Call("save layout", [&] {
            return (m_store.*set.saveLayout)(kLayoutType, name, index, isDefault, blob.data(),
                                             static_cast<int>(blob.size()));
        });
        m_expect.Wrote(LayoutKey(set.user, name), blob, status);
        m_expect.Wrote(PlacementKey(set.user, name), PlacementRow(index, isDefault), status);
    }

    void Layouts(const ConfigSet& set) {
        SaveLayout(set, u"kept", 11, 1);
        SaveLayout(set, u"added", 12, 0);

        const std::string movedBlob = m_expect.Only(LayoutKey(set.user, u"renamed"));
        const std::string movedPlacement = m_expect.Only(PlacementKey(set.user, u"renamed"));
        const int renamed = Call("rename layout", [&] {
            return (m_store.*set.renameLayout)(kLayoutType, u"renamed", u"moved");
        });
        m_expect.Wrote(LayoutKey(set.user, u"moved"), movedBlob, renamed);
        m_expect.Wrote(PlacementKey(set.user, u"moved"), movedPlacement, renamed);
        m_expect.Wrote(LayoutKey(set.user, u"renamed"), kAbsent, renamed);
        m_expect.Wrote(PlacementKey(set.user, u"renamed"), kAbsent, renamed);

        const int deleted = Call(
            "delete layout", [&] { return (m_store.*set.deleteLayout)(kLayoutType, u"deleted"); });
        m_expect.Wrote(LayoutKey(set.user, u"deleted"), kAbsent, deleted);
        m_expect.Wrote(PlacementKey(set.user, u"deleted"), kAbsent, deleted);

        // The name never stored must stay absent: the save changes placements only.
        const std::vector<_LayoutInfo> list{
            {u"placed", 21, 0}, {u"kept", 22, 1}, {u"ghost", 23, 0}};
        const int placed = Call("save layout list",
                                [&] { return SavePlacements(m_store, set, kLayoutType, list); });
        m_expect.WroteEntry(PlacementKey(set.user, u"placed"), PlacementRow(21, 0), placed);
        m_expect.WroteEntry(PlacementKey(set.user, u"kept"), PlacementRow(22, 1), placed);

        char buffer[256];
        int length = 0;
        if (Call("load layout", [&] {
                return (m_store.*set.loadLayout)(kLayoutType, u"kept", buffer, length);
            }) == 1) {
            m_expect.ExpectValue("load layout", LayoutKey(set.user, u"kept"),
                                 BlobRow(buffer, length));
        }
        std::vector<_LayoutInfo> loaded;
        if (Call("load layout list",
                 [&] { return (m_store.*set.loadPlacements)(kLayoutType, loaded); }) == 1) {
            Snapshot found;
            std::vector<std::string> keys;
            for (const std::u16string name :
                 {u"kept", u"added", u"placed", u"renamed", u"moved", u"deleted", u"ghost"}) {
                keys.push_back(PlacementKey(set.user, name));
            }
            for (const _LayoutInfo& entry : loaded) {
                found[PlacementKey(set.user, entry.strName)] =
                    PlacementRow(entry.nIndex, entry.nDefault);
            }
            m_expect.ExpectView("load layout list", found, keys);
        }
    }

    void Deals() {
        // Before any deal is added, so the greatest deal_id is known: 200.
        uint64_t lastDealId = 0;
        std::vector<st_Deal_Info_S> none;
        if (Call("load deals after every time",
                 [&] { return m_store.LoadDealInfo(kNoDealAfter, lastDealId, none); }) == 1) {
            EXPECT_TRUE(none.empty());
            EXPECT_EQ(lastDealId, 200u) << "the greatest deal_id, reported as loaded";
        }

        const std::vector<st_Deal_Info_S> deals{Deal(300, 30, 3.5), Deal(400, 40, 4.5),
                                                Deal(100, 50, 9.5)};
        const int saved = Call("save deals", [&] { return m_store.SaveDealInfo(&deals); });
        m_expect.WroteEntry(DealKey(300), DealRow(deals[0]), saved);
        m_expect.WroteEntry(DealKey(400), DealRow(deals[1]), saved);
        // deals[2] repeats deal_id 100, which keeps its first values either way.

        st_Deal_Info_S one;
        if (Call("load one deal", [&] { return m_store.LoadOneDealInfo(300, one); }) == 1) {
            m_expect.ExpectValue("load one deal", DealKey(300), DealRow(one));
        }

        std::vector<st_Deal_Info_S> all;
        if (Call("load deals", [&] { return m_store.LoadDealInfo(0, lastDealId, all); }) == 1) {
            Snapshot found;
            for (const st_Deal_Info_S& deal : all) {
                found[DealKey(deal.deal_id)] = DealRow(deal);
            }
            m_expect.ExpectView("load deals", found,
                                {DealKey(100), DealKey(200), DealKey(300), DealKey(400)});
        }
    }

    void Mailbox() {
        const _E_MAIL added = Mail(4, kReference);
        m_expect.Wrote(MailKey(4), MailRow(added),
                       Call("save mail", [&] { return m_store.SaveEmail(added); }));

        _E_MAIL read = Mail(1, kReference - kDay);
        read.ReadFlag = 1;
        m_expect.Wrote(MailKey(1), MailRow(read),
                       Call("set read flag", [&] { return m_store.SetEmailReadFlag(1, 1); }));
        m_expect.Wrote(MailKey(2), kAbsent,
                       Call("set deleted flag", [&] { return m_store.SetEmailDeleteFalg(2, 1); }));

        // The purge commits before the load: after 0 mail 3 may be gone already.
        std::vector<_E_MAIL> mails;
        const int loaded =
            Call("load and purge mails", [&] { return m_store.LoadEmails(mails, kReference, 1); });
        m_expect.WroteEntry(MailKey(3), kAbsent, loaded);
        if (loaded == 1) {
            Snapshot found;
            for (const _E_MAIL& mail : mails) {
                found[MailKey(mail.Id)] = MailRow(mail);
            }
            m_expect.ExpectView("load mails", found, {MailKey(1), MailKey(2), MailKey(4)});
        }
    }

    void News() {
        // The first save creates News.db; the second updates the article.
        for (const std::u16string content : {u"first edition", u"second edition"}) {
            m_expect.Wrote(NewsKey(u"article"), Text(content), Call("save news", [&] {
                               return m_store.SaveNews(u"article", content);
                           }));
        }
        std::u16string content;
        if (Call("load news", [&] { return m_store.LoadNews(u"article", content); }) == 1) {
            m_expect.ExpectValue("load news", NewsKey(u"article"),
                                 content.empty() ? kAbsent : Text(content));
        }
    }

    void Accounts() {
        // Creates Account.db and inserts; then the update path, which commits the login time
        // and the setting separately; then the empty setting, which keeps a stored one.
        const std::string key = HandKey(u"trader");
        m_expect.Wrote(key, HandRow(2, 2.5f), Call("save hand setting", [&] {
                           return m_store.SaveUserHandInfo(u"trader", 2, 2.5f);
                       }));
        m_expect.Wrote(key, HandRow(-3, -3.25f), Call("save hand setting", [&] {
                           return m_store.SaveUserHandInfo(u"trader", -3, -3.25f);
                       }));
        const bool stored = m_expect.Only(key) != kAbsent;
        const int empty = Call("save empty hand setting",
                               [&] { return m_store.SaveUserHandInfo(u"trader", 0, 0.0f); });
        if (!stored) {
            m_expect.Wrote(key, HandRow(0, 0.0f), empty);
        }
        int check = 0;
        float hand = 0.0f;
        if (Call("load hand setting",
                 [&] { return m_store.LoadDeaultHandInfo(u"trader", check, hand); }) == 1) {
            m_expect.ExpectValue("load hand setting", key, HandRow(check, hand));
        }
    }

    CVaultry& m_store;
    Expectations& m_expect;
    int m_failed = 0;
};

// Once the faults stop, a write of every kind to every file succeeds on the same store.
void WriteAgain(CVaultry& store, Expectations& expect) {
    for (const ConfigSet* set : {&kDefaultSet, &kUserSet}) {
        const std::string blob = SetName(*set) + " blob again";
        EXPECT_EQ((store.*set->saveBlob)(kAgainType, blob.data(), static_cast<int>(blob.size())),
                  1);
        expect.Wrote(ConfigKey(set->user, kAgainType), blob, 1);
        EXPECT_EQ((store.*set->saveLayout)(kLayoutType, u"again", 9, 1, blob.data(),
                                           static_cast<int>(blob.size())),
                  1);
        expect.Wrote(LayoutKey(set->user, u"again"), blob, 1);
        expect.Wrote(PlacementKey(set->user, u"again"), PlacementRow(9, 1), 1);
    }
    const std::vector<st_Deal_Info_S> deals{Deal(900, 90, 9.25)};
    EXPECT_EQ(store.SaveDealInfo(&deals), 1);
    expect.Wrote(DealKey(900), DealRow(deals[0]), 1);
    const _E_MAIL mail = Mail(9, kReference);
    EXPECT_EQ(store.SaveEmail(mail), 1);
    expect.Wrote(MailKey(9), MailRow(mail), 1);
    EXPECT_EQ(store.SaveNews(u"again", u"again"), 1);
    expect.Wrote(NewsKey(u"again"), "again", 1);
    EXPECT_EQ(store.SaveUserHandInfo(u"again", 1, 1.0f), 1);
    expect.Wrote(HandKey(u"again"), HandRow(1, 1.0f), 1);
}

SnapshotScope Scope() {
    SnapshotScope scope;
    scope.configTypes = {kStoredType, kNewType, kAgainType};
    scope.layoutType = kLayoutType;
    scope.newsIds = {u"article", u"again"};
    scope.accounts = {u"trader", u"again"};
    // Early enough that the purged mail would show if it were still there.
    scope.mailReference = kReference - 30 * kDay;
    return scope;
}

struct Plan {
    const char* name;
    FaultOp op;
    int code;
    bool persistent;
};

void PrintTo(const Plan& plan, std::ostream* out) {
    *out << plan.name;
}

struct Outcome {
    bool struck = false;
    int failedCalls = 0;
};

// One run of the workload from the baseline with the k-th matching operation failing, then the
// checks: the same store works again at once, and a new one finds every status honest.
Outcome RunWithFault(const Plan& plan, int64_t k, const BaselineFiles& files, Expectations expect) {
    Outcome run;
    CVaultry::ReleaseInstance();
    files.Restore();
    CVaultry* store = CVaultry::GetInstance();
    if (store == nullptr || store->OpenDb(kUser) != 1) {
        ADD_FAILURE() << "no store";
        return run;
    }
    FaultVfs::Arm({plan.op, k, plan.code, plan.persistent});
    Workload workload(*store, expect);
    workload.Run();
    run.struck = FaultVfs::Struck();
    run.failedCalls = workload.failed();
    FaultVfs::Lift();
    WriteAgain(*store, expect);
    CVaultry::ReleaseInstance();

    store = CVaultry::GetInstance();
    EXPECT_EQ(store->OpenDb(kUser), 1);
    expect.ExpectSnapshot("a new store after the fault", TakeSnapshot(*store, Scope()));
    CVaultry::ReleaseInstance();
    ExpectFilesIntact(Narrow(kUser));
    return run;
}

class FaultInjectionTest : public ::testing::TestWithParam<Plan> {};

TEST_P(FaultInjectionTest, EveryStatusIsHonestAndTheStoreRecovers) {
    FaultVfs::Install();
    const Plan& plan = GetParam();
    const auto started = std::chrono::steady_clock::now();
    CVaultry::ReleaseInstance();
    ResetAppDir();
    Expectations baseline;
    BaselineFiles files;
    {
        CVaultry* store = CVaultry::GetInstance();
        ASSERT_EQ(store->OpenDb(kUser), 1);
        StoreBaseline(*store, baseline);
        CVaultry::ReleaseInstance();
        ASSERT_NO_FATAL_FAILURE(files.Keep());
    }
    constexpr int64_t kLimit = 20000;
    int64_t k = 1;
    int failedCalls = 0;
    for (; k < kLimit; ++k) {
        SCOPED_TRACE(std::string(plan.name) + ", k = " + std::to_string(k));
        const Outcome run = RunWithFault(plan, k, files, baseline);
        if (HasFailure() || !run.struck) {
            break;
        }
        failedCalls += run.failedCalls;
    }
    ASSERT_LT(k, kLimit) << "the fault kept striking";
    ASSERT_FALSE(HasFailure());
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
    std::printf(
        "%s: k = 1..%lld all struck, k = %lld no longer does; %d calls reported 0; "
        "%.1f s\n",
        plan.name, static_cast<long long>(k - 1), static_cast<long long>(k), failedCalls,
        seconds.count());
    RecordProperty("k_max", static_cast<int>(k - 1));
    RecordProperty("failed_calls", failedCalls);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultInjectionTest,
    ::testing::Values(
        Plan{"k-th write fails (SQLITE_IOERR_WRITE)", FaultOp::Write, SQLITE_IOERR_WRITE, false},
        Plan{"k-th sync fails (SQLITE_IOERR_FSYNC)", FaultOp::Sync, SQLITE_IOERR_FSYNC, false},
        Plan{"disk full from the k-th write on (SQLITE_FULL)", FaultOp::Write, SQLITE_FULL, true},
        Plan{"k-th read fails (SQLITE_IOERR_READ)", FaultOp::Read, SQLITE_IOERR_READ, false},
        Plan{"every read fails from the k-th on (SQLITE_IOERR_READ)", FaultOp::Read,
             SQLITE_IOERR_READ, true}),
    [](const ::testing::TestParamInfo<Plan>& info) {
        return std::string(info.param.op == FaultOp::Write  ? "Write"
                           : info.param.op == FaultOp::Sync ? "Sync"
                                                            : "Read") +
               (info.param.code == SQLITE_FULL ? "Full" : "Error") +
               (info.param.persistent ? "FromThenOn" : "Once");
    });

}  // namespace
}  // namespace vaultry::test
