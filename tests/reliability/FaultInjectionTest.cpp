// I/O fault injection: the k-th read, write or sync of a fixed workload that calls every member
// of the catalogue (and so touches every file and every kind of write and read) fails, for every k
// until the workload runs out of such operations. For each k no exception reaches the host, every
// status is honest (1: the data is there, also after reopening; 0: the item kept its old value or
// stayed absent), the store works again once the faults stop, and every file passes
// integrity_check.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/catalogue/ConfigVariants.h"
#include "tests/support/catalogue/MemberCatalogue.h"
#include "tests/support/faults/FaultVfs.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/fixtures/TestSupport.h"
#include "tests/support/model/Records.h"
#include "tests/support/model/StoreModelChecks.h"
#include "tests/support/platform/TestPlatform.h"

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

std::string SetName(const ConfigVariant& set) {
    return set.user ? "user" : "default";
}

// The state every run starts from, written once without faults: the three files the workload
// updates exist, News.db and Account.db are first created by the workload.
void StoreBaseline(CVaultry& store, StoreModel& model) {
    model.SelectUser(Narrow(kUser));
    for (const ConfigVariant* set : kVariants) {
        const std::string blob = SetName(*set) + " blob before";
        ASSERT_EQ(set->saveBlob(store, kStoredType, blob.data(), static_cast<int>(blob.size())), 1);
        model.SaveBlob(set->user, kStoredType, blob);
        int index = 1;
        for (const std::u16string name : {u"kept", u"placed", u"renamed", u"deleted"}) {
            const std::string layout = SetName(*set) + " layout " + Text(name);
            ASSERT_EQ(set->saveLayout(store, kLayoutType, name, index, 0, layout.data(),
                                      static_cast<int>(layout.size())),
                      1);
            model.SaveLayout(set->user, kLayoutType, name, index, 0, layout);
            ++index;
        }
    }
    const std::vector<st_Deal_Info_S> deals{FilledDeal(100, 10), FilledDeal(200, 20)};
    ASSERT_EQ(store.SaveDealInfo(&deals), 1);
    model.SaveDeals(deals);
    // Mail 3 lies outside the 90 days before the reference time: the workload purges it.
    for (const _E_MAIL& mail :
         {FilledMail(1, kReference - kDay), FilledMail(2, kReference - 2 * kDay),
          FilledMail(3, kReference - 100 * kDay)}) {
        ASSERT_EQ(store.SaveEmail(mail), 1);
        model.SaveMail(mail);
    }
}

// The baseline's files, kept in memory and put back before every run: the same bytes as
// writing the baseline through the store each time, at a fraction of the cost.
class BaselineFiles {
public:
    BaselineFiles()
        : m_paths{PathOf(VAULTRY_FILE_DEFAULT_PARAM_CONFIG, Narrow(kUser)),
                  PathOf(VAULTRY_FILE_USER_PARAM_CONFIG, Narrow(kUser)),
                  PathOf(VAULTRY_FILE_EMAIL, Narrow(kUser))} {}

    void Keep() {
        for (const std::string& path : m_paths) {
            m_contents.push_back(ReadFile(path));
            ASSERT_FALSE(m_contents.back().empty()) << path;
        }
    }

    void Restore() const {
        ResetAppDir();
        ASSERT_TRUE(MakeDirectory((AppDir() + "UserData")));
        ASSERT_TRUE(MakeDirectory((AppDir() + "UserData/" + Narrow(kUser))));
        for (std::size_t i = 0; i < m_paths.size(); ++i) {
            WriteFile(m_paths[i], m_contents[i]);
        }
    }

private:
    std::vector<std::string> m_paths;
    std::vector<std::string> m_contents;
};

SnapshotScope Scope();

// The fixed workload: every member of the catalogue in its order, each with calls of its own
// that reach both of a save's paths (update and insert) where it has two, each status taken into
// the model and each successful read compared with it.
class Workload {
public:
    Workload(CVaultry& store, StoreModel& model, bool syncFaults)
        : m_store(store), m_model(model), m_syncFaults(syncFaults) {}

    void Run() {
        for (std::size_t i = 0; i < kMemberCount; ++i) {
            Run(kMembers[i]);
        }
    }

    int failed() const { return m_failed; }

private:
    void Run(const Member& member) {
        const ConfigVariant& set = VariantOf(member.file == VAULTRY_FILE_USER_PARAM_CONFIG);
        switch (member.id) {
            case MemberId::GetInstance:
                EXPECT_EQ(CVaultry::GetInstance(), &m_store);
                return;
            // A new store after the faults is the check that follows every run; one within the
            // run would leave the run's store without its user.
            case MemberId::ReleaseInstance:
            // It deletes the user file, whose rows the rest of the run writes and reads.
            case MemberId::DelUserDb:
                return;
            case MemberId::OpenDb:
                if (Call("OpenDb", [&] { return m_store.OpenDb(kUser); }) == 1) {
                    m_model.SelectUser(Narrow(kUser));
                }
                return;
            case MemberId::CloseDb:
                Call("CloseDb", [&] {
                    m_store.CloseDb();
                    return 1;
                });
                return;
            case MemberId::SaveDefaultConfigParamBlobInfo:
            case MemberId::SavUserConfigParamBlobInfo:
                SaveBlobs(set);
                return;
            case MemberId::LoadDefaultConfigParamBlobInfo:
            case MemberId::LoadUserConfigParamBlobInfo:
                LoadBlob(set);
                return;
            case MemberId::SavUserLayoutBlobInfo:
            case MemberId::SavDefaultLayoutBlobInfo:
                SaveLayout(set, u"kept", 11, 1);
                SaveLayout(set, u"added", 12, 0);
                return;
            case MemberId::LoadUserLayoutBlobInfo:
            case MemberId::LoadDefaultLayoutBlobInfo:
                LoadLayout(set);
                return;
            case MemberId::DelUserLayoutBlobInfo:
            case MemberId::DelDefaultLayoutBlobInfo:
                DeleteLayout(set);
                return;
            case MemberId::ReNameUserLayoutBlobInfo:
            case MemberId::ReNameDefaultLayoutBlobInfo:
                RenameLayout(set);
                return;
            case MemberId::LoadUserAllLayoutBlobInfo:
            case MemberId::LoadDefaultAllLayoutBlobInfo:
                LoadLayoutList(set);
                return;
            case MemberId::SaveUserAllLayoutBlobInfo:
            case MemberId::SaveDefaultAllLayoutBlobInfo:
                SaveLayoutList(set);
                return;
            case MemberId::SaveNews:
                SaveNews();
                return;
            case MemberId::LoadNews:
                LoadNews();
                return;
            case MemberId::SaveUserHandInfo:
                SaveHands();
                return;
            case MemberId::LoadDeaultHandInfo:
                LoadHand();
                return;
            case MemberId::SaveDealInfo:
                SaveDeals();
                return;
            case MemberId::LoadDealInfo:
                LoadDeals();
                return;
            case MemberId::LoadOneDealInfo:
                LoadOneDeal();
                return;
            case MemberId::SaveEmail:
                SaveMail();
                return;
            case MemberId::SetEmailReadFlag:
                m_model.SetMailReadFlag(1, 1, WriteOutcome(Call("set read flag", [&] {
                                            return m_store.SetEmailReadFlag(1, 1);
                                        })));
                return;
            case MemberId::SetEmailDeleteFalg:
                m_model.SetMailDeleteFlag(2, 1, WriteOutcome(Call("set deleted flag", [&] {
                                              return m_store.SetEmailDeleteFalg(2, 1);
                                          })));
                return;
            case MemberId::LoadEmails:
            case MemberId::LoadEmailsPurging:
                LoadMails(member.id == MemberId::LoadEmailsPurging);
                return;
            case MemberId::LoadLocalEmailsMaxID:
                GreatestMailId();
                return;
        }
        ADD_FAILURE() << "no workload for " << member.name;
    }

    // A host sees only the status; any exception reaching it is a fault.
    template <class Member>
    int Call(const std::string& member, Member&& call) {
        int status = 0;
        const bool struckBefore = FaultVfs::Struck();
        try {
            status = call();
        } catch (...) {
            ADD_FAILURE() << member << " let an exception reach the host";
        }
        EXPECT_TRUE(status == 0 || status == 1) << member << " returned " << status;
        m_failed += status == 1 ? 0 : 1;
        m_metFault = !struckBefore && FaultVfs::Struck();
        return status;
    }

    // How the last call's write ended. The sync of the truncated journal is a commit's last
    // step: a write whose fault struck there returns 0 with its data in the file, where it
    // stays unless power fails before the journal's new length is on the disk. Such a write is
    // in doubt; every other 0 of a write in one transaction changed nothing.
    Outcome WriteOutcome(int status) const {
        return status != 1 && m_metFault && m_syncFaults ? Outcome::Either : OutcomeOf(status);
    }

    void SaveBlobs(const ConfigVariant& set) {
        for (const E_DB_CONFIG_TYPE type : {kStoredType, kNewType}) {
            const std::string blob = SetName(set) + " blob " + std::to_string(type) + " after";
            const int status = Call("save blob", [&] {
                return set.saveBlob(m_store, type, blob.data(), static_cast<int>(blob.size()));
            });
            m_model.SaveBlob(set.user, type, blob, WriteOutcome(status));
        }
    }

    void LoadBlob(const ConfigVariant& set) {
        char buffer[256];
        int length = 0;
        if (Call("load blob", [&] { return set.loadBlob(m_store, kStoredType, buffer, length); }) ==
            1) {
            ExpectValue(m_model, "load blob", ConfigKey(set.user, kStoredType),
                        BlobRow(buffer, length));
        }
    }

    void SaveLayout(const ConfigVariant& set, const std::u16string& name, int index,
                    int isDefault) {
        const std::string blob = SetName(set) + " layout " + Text(name) + " after";
        const int status = Call("save layout", [&] {
            return set.saveLayout(m_store, kLayoutType, name, index, isDefault, blob.data(),
                                  static_cast<int>(blob.size()));
        });
        m_model.SaveLayout(set.user, kLayoutType, name, index, isDefault, blob,
                           WriteOutcome(status));
    }

    void RenameLayout(const ConfigVariant& set) {
        const int renamed = Call("rename layout", [&] {
            return set.renameLayout(m_store, kLayoutType, u"renamed", u"moved");
        });
        m_model.RenameLayout(set.user, kLayoutType, u"renamed", u"moved", WriteOutcome(renamed));
    }

    void DeleteLayout(const ConfigVariant& set) {
        const int deleted = Call(
            "delete layout", [&] { return set.deleteLayout(m_store, kLayoutType, u"deleted"); });
        m_model.DeleteLayout(set.user, kLayoutType, u"deleted", WriteOutcome(deleted));
    }

    void SaveLayoutList(const ConfigVariant& set) {
        // The name never stored must stay absent: the save changes placements only.
        const std::vector<_LayoutInfo> list{
            {u"placed", 21, 0}, {u"kept", 22, 1}, {u"ghost", 23, 0}};
        const int placed = Call("save layout list",
                                [&] { return SaveAllAsHost(m_store, set, kLayoutType, list); });
        m_model.SavePlacements(set.user, kLayoutType, list, WriteOutcome(placed));
    }

    void LoadLayout(const ConfigVariant& set) {
        char buffer[256];
        int length = 0;
        if (Call("load layout", [&] {
                return set.loadLayout(m_store, kLayoutType, u"kept", buffer, length);
            }) == 1) {
            ExpectValue(m_model, "load layout", LayoutKey(set.user, kLayoutType, u"kept"),
                        BlobRow(buffer, length));
        }
    }

    void LoadLayoutList(const ConfigVariant& set) {
        std::vector<_LayoutInfo> loaded;
        if (Call("load layout list", [&] { return set.loadList(m_store, kLayoutType, loaded); }) ==
            1) {
            Snapshot found;
            for (const _LayoutInfo& entry : loaded) {
                found[PlacementKey(set.user, kLayoutType, entry.strName)] =
                    PlacementRow(entry.nIndex, entry.nDefault);
            }
            ExpectSnapshot(m_model, "load layout list", found, Scope(),
                           PlacementKey(set.user, kLayoutType, u""));
        }
    }

    void SaveDeals() {
        const std::vector<st_Deal_Info_S> deals{FilledDeal(300, 30), FilledDeal(400, 40),
                                                FilledDeal(100, 50)};
        // deals[2] repeats deal_id 100, which keeps its first values either way.
        const int saved = Call("save deals", [&] { return m_store.SaveDealInfo(&deals); });
        m_model.SaveDeals(deals, WriteOutcome(saved));
    }

    void LoadOneDeal() {
        st_Deal_Info_S one;
        if (Call("load one deal", [&] { return m_store.LoadOneDealInfo(300, one); }) == 1) {
            ExpectValue(m_model, "load one deal", DealKey(300), DealRow(one));
        }
    }

    void LoadDeals() {
        uint64_t lastDealId = 0;
        std::vector<st_Deal_Info_S> all;
        const int loaded =
            Call("load deals", [&] { return m_store.LoadDealInfo(0, lastDealId, all); });
        if (loaded == 1) {
            Snapshot found;
            for (const st_Deal_Info_S& deal : all) {
                found[DealKey(deal.deal_id)] = DealRow(deal);
            }
            ExpectSnapshot(m_model, "load deals", found, Scope(), "deal ");
        }
        // After every deal's time nothing loads, and the greatest deal_id is reported as loaded:
        // the greatest of those the full load found.
        uint64_t lastAfterAll = 0;
        std::vector<st_Deal_Info_S> none;
        if (Call("load deals after every time",
                 [&] { return m_store.LoadDealInfo(kNoDealAfter, lastAfterAll, none); }) == 1) {
            EXPECT_TRUE(none.empty());
            if (loaded == 1 && !all.empty()) {
                uint64_t greatest = 0;
                for (const st_Deal_Info_S& deal : all) {
                    greatest = std::max<uint64_t>(greatest, deal.deal_id);
                }
                EXPECT_EQ(lastAfterAll, greatest) << "the greatest deal_id, reported as loaded";
            }
        }
    }

    void SaveMail() {
        const _E_MAIL added = FilledMail(4, kReference);
        m_model.SaveMail(added,
                         WriteOutcome(Call("save mail", [&] { return m_store.SaveEmail(added); })));
    }

    void LoadMails(bool purge) {
        // The purge commits before the load: after 0 mail 3 may be gone already.
        std::vector<_E_MAIL> mails;
        const int loaded = Call(purge ? "load and purge mails" : "load mails", [&] {
            return m_store.LoadEmails(mails, kReference, purge ? 1 : 0);
        });
        if (purge) {
            m_model.PurgeMails(kReference, EntriesOutcomeOf(loaded));
        }
        if (loaded == 1) {
            Snapshot found;
            for (const _E_MAIL& mail : mails) {
                found[MailKey(mail.Id)] = MailRow(mail);
            }
            SnapshotScope window = Scope();
            window.mailReference = kReference;
            ExpectSnapshot(m_model, "load mails", found, window, "mail ");
        }
    }

    // No file: the greatest identifier of a list the host holds.
    void GreatestMailId() {
        const std::vector<_E_MAIL> mails{FilledMail(5, kReference),
                                         FilledMail(7, kReference - kDay)};
        EXPECT_EQ(m_store.LoadLocalEmailsMaxID(mails), 7);
    }

    void SaveNews() {
        // The first save creates News.db; the second updates the article.
        for (const std::u16string content : {u"first edition", u"second edition"}) {
            m_model.SaveNews(u"article", content, WriteOutcome(Call("save news", [&] {
                                 return m_store.SaveNews(u"article", content);
                             })));
        }
    }

    void LoadNews() {
        std::u16string content;
        if (Call("load news", [&] { return m_store.LoadNews(u"article", content); }) == 1) {
            ExpectValue(m_model, "load news", NewsKey(u"article"),
                        content.empty() ? kAbsent : Text(content));
        }
    }

    void SaveHands() {
        // Creates Account.db and inserts; then the update path, which commits the login time
        // and the setting separately; then the empty setting, which keeps a stored one.
        const std::pair<int, float> settings[] = {{2, 2.5f}, {-3, -3.25f}, {0, 0.0f}};
        for (const auto& setting : settings) {
            const int status = Call("save hand setting", [&] {
                return m_store.SaveUserHandInfo(u"trader", setting.first, setting.second);
            });
            m_model.SaveHand(u"trader", setting.first, setting.second, WriteOutcome(status));
        }
    }

    void LoadHand() {
        int check = 0;
        float hand = 0.0f;
        if (Call("load hand setting",
                 [&] { return m_store.LoadDeaultHandInfo(u"trader", check, hand); }) == 1) {
            ExpectValue(m_model, "load hand setting", HandKey(u"trader"), HandRow(check, hand));
        }
    }

    CVaultry& m_store;
    StoreModel& m_model;
    const bool m_syncFaults;
    bool m_metFault = false;
    int m_failed = 0;
};

// Once the faults stop, a write of every kind to every file succeeds on the same store.
void WriteAgain(CVaultry& store, StoreModel& model) {
    for (const ConfigVariant* set : kVariants) {
        const std::string blob = SetName(*set) + " blob again";
        EXPECT_EQ(set->saveBlob(store, kAgainType, blob.data(), static_cast<int>(blob.size())), 1);
        model.SaveBlob(set->user, kAgainType, blob);
        EXPECT_EQ(set->saveLayout(store, kLayoutType, u"again", 9, 1, blob.data(),
                                  static_cast<int>(blob.size())),
                  1);
        model.SaveLayout(set->user, kLayoutType, u"again", 9, 1, blob);
    }
    const std::vector<st_Deal_Info_S> deals{FilledDeal(900, 90)};
    EXPECT_EQ(store.SaveDealInfo(&deals), 1);
    model.SaveDeals(deals);
    const _E_MAIL mail = FilledMail(9, kReference);
    EXPECT_EQ(store.SaveEmail(mail), 1);
    model.SaveMail(mail);
    EXPECT_EQ(store.SaveNews(u"again", u"again"), 1);
    model.SaveNews(u"again", u"again");
    EXPECT_EQ(store.SaveUserHandInfo(u"again", 1, 1.0f), 1);
    model.SaveHand(u"again", 1, 1.0f);
}

SnapshotScope Scope() {
    SnapshotScope scope;
    scope.configTypes = {kStoredType, kNewType, kAgainType};
    scope.layoutTypes = {kLayoutType};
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

struct Result {
    bool struck = false;
    int failedCalls = 0;
};

// One run of the workload from the baseline with the k-th matching operation failing, then the
// checks: the same store works again at once, and a new one finds every status honest.
Result RunWithFault(const Plan& plan, int64_t k, const BaselineFiles& files, StoreModel model) {
    Result run;
    CVaultry::ReleaseInstance();
    files.Restore();
    CVaultry* store = CVaultry::GetInstance();
    if (store == nullptr || store->OpenDb(kUser) != 1) {
        ADD_FAILURE() << "no store";
        return run;
    }
    FaultVfs::Arm({plan.op, k, plan.code, plan.persistent});
    Workload workload(*store, model, plan.op == FaultOp::Sync);
    workload.Run();
    run.struck = FaultVfs::Struck();
    run.failedCalls = workload.failed();
    FaultVfs::Lift();
    WriteAgain(*store, model);
    CVaultry::ReleaseInstance();

    store = CVaultry::GetInstance();
    EXPECT_EQ(store->OpenDb(kUser), 1);
    ExpectSnapshot(model, "a new store after the fault", TakeSnapshot(*store, Scope()), Scope());
    CVaultry::ReleaseInstance();
    ExpectFilesIntact(Narrow(kUser));
    return run;
}

class FaultInjectionTest : public ::testing::TestWithParam<Plan> {};

TEST_P(FaultInjectionTest, EveryStatusIsHonestAndTheStoreRecovers) {
    FaultVfs::Install();
    const Plan& plan = GetParam();
    if (plan.op == FaultOp::Truncate && vaultry::test::os::kWindows) {
        GTEST_SKIP() << "where an open file cannot be deleted the store keeps the default "
                        "journal, which is deleted, never truncated";
    }
    const auto started = std::chrono::steady_clock::now();
    CVaultry::ReleaseInstance();
    ResetAppDir();
    StoreModel baseline;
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
        const Result run = RunWithFault(plan, k, files, baseline);
        if (HasFailure() || !run.struck) {
            break;
        }
        failedCalls += run.failedCalls;
    }
    ASSERT_FALSE(HasFailure());
    ASSERT_LT(k, kLimit) << "the fault kept striking";
    // A sweep whose fault never struck, or struck without any call reporting it, tested
    // nothing: the clean run alone passes.
    EXPECT_GT(k, 1) << "the fault never struck: the workload has no such operation";
    EXPECT_GT(failedCalls, 0) << "the fault struck " << k - 1 << " times and no call reported 0";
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
        Plan{"k-th truncation fails (SQLITE_IOERR_TRUNCATE)", FaultOp::Truncate,
             SQLITE_IOERR_TRUNCATE, false},
        Plan{"disk full from the k-th write on (SQLITE_FULL)", FaultOp::Write, SQLITE_FULL, true},
        Plan{"k-th read fails (SQLITE_IOERR_READ)", FaultOp::Read, SQLITE_IOERR_READ, false},
        Plan{"every read fails from the k-th on (SQLITE_IOERR_READ)", FaultOp::Read,
             SQLITE_IOERR_READ, true}),
    [](const ::testing::TestParamInfo<Plan>& info) {
        return std::string(info.param.op == FaultOp::Write      ? "Write"
                           : info.param.op == FaultOp::Sync     ? "Sync"
                           : info.param.op == FaultOp::Truncate ? "Truncate"
                                                                : "Read") +
               (info.param.code == SQLITE_FULL ? "Full" : "Error") +
               (info.param.persistent ? "FromThenOn" : "Once");
    });

}  // namespace
}  // namespace vaultry::test
