// The host's failure observer may call the store's lifecycle members (vaultry/Diagnostics.h):
// ReleaseInstance is deferred until the failing call has returned, OpenDb, CloseDb and DelUserDb
// are refused, GetInstance gives the running store (null once its release is asked for). For
// every catalogue member that can fail, failing in each way its file allows, the failing call
// finishes on a store nothing has freed or changed under it, and the store afterwards holds what
// the model says. Then the race: a list failing on one thread while another selects users, each
// report naming the file the list was written to. Both run under AddressSanitizer and
// ThreadSanitizer (the concurrency binary is the one the thread stage builds).
#include <vaultry/Diagnostics.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/catalogue/CatalogueBaseline.h"
#include "tests/support/catalogue/MemberCatalogue.h"
#include "tests/support/catalogue/MemberCatalogueData.h"
#include "tests/support/catalogue/MemberCatalogueModel.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/fixtures/TestSupport.h"
#include "tests/support/model/StoreModel.h"
#include "tests/support/model/StoreModelChecks.h"
#include "tests/support/platform/TestPlatform.h"

namespace vaultry::test {
namespace {

// What the observer does on every call it gets.
enum class Reaction { ReleaseInstance, OpenDb, CloseDb, DelUserDb, GetInstance };

struct ReactionRow {
    const char* name;
    Reaction reaction;
};
constexpr ReactionRow kReactions[] = {{"ReleaseInstance", Reaction::ReleaseInstance},
                                      {"OpenDb", Reaction::OpenDb},
                                      {"CloseDb", Reaction::CloseDb},
                                      {"DelUserDb", Reaction::DelUserDb},
                                      {"GetInstance", Reaction::GetInstance}};

// What makes a member fail: something in place of its file (a directory, a file that is no
// database) or, for OpenDb, a file in place of the user's directory.
enum class Obstacle { Directory, NotADatabase };
constexpr Obstacle kObstacles[] = {Obstacle::Directory, Obstacle::NotADatabase};

const char16_t kOtherUser[] = u"elsewhere";

// The observer's record of one failing call.
struct Reacting {
    Reaction reaction = Reaction::GetInstance;
    CVaultry* store = nullptr;
    // The file the failing member uses.
    VaultryFile failing = VAULTRY_FILE_DEFAULT_PARAM_CONFIG;
    int calls = 0;
    // What the lifecycle member gave back, when it gives anything, on each call.
    std::vector<int> results;
    // The store, read inside a later call of the observer than its release request: it must
    // still be there.
    std::vector<int> readsAfterRelease;
};

// A read of a file that does not fail: 1 when it found its baseline row.
int ReadElsewhere(CVaultry& store, VaultryFile failing) {
    if (failing == VAULTRY_FILE_NEWS) {
        int check = 0;
        float hand = 0.0f;
        return store.LoadDeaultHandInfo(catalogue::kPlantedHand.account, check, hand);
    }
    std::u16string content;
    return store.LoadNews(catalogue::kPlantedNews.id, content) == 1 &&
                   content == catalogue::kPlantedNews.content
               ? 1
               : 0;
}

void React(const VaultryFailure* /*failure*/, void* context) {
    auto* r = static_cast<Reacting*>(context);
    ++r->calls;
    switch (r->reaction) {
        case Reaction::ReleaseInstance:
            if (r->calls > 1) {
                r->readsAfterRelease.push_back(ReadElsewhere(*r->store, r->failing));
            }
            CVaultry::ReleaseInstance();
            r->results.push_back(CVaultry::GetInstance() == nullptr ? 1 : 0);
            // The store that is going away still serves the observer.
            r->readsAfterRelease.push_back(ReadElsewhere(*r->store, r->failing));
            return;
        case Reaction::OpenDb:
            r->results.push_back(r->store->OpenDb(kOtherUser));
            return;
        case Reaction::CloseDb:
            r->store->CloseDb();
            return;
        case Reaction::DelUserDb:
            r->store->DelUserDb();
            return;
        case Reaction::GetInstance:
            r->results.push_back(CVaultry::GetInstance() == r->store ? 1 : 0);
            return;
    }
}

// The path a refused list names: the user's ParamConfig.db under the store's directories.
void HearPath(const VaultryFailure* failure, void* context) {
    *static_cast<std::u16string*>(context) =
        std::u16string(reinterpret_cast<const char16_t*>(failure->path));
}

class ObserverLifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        CVaultry::ReleaseInstance();
        ResetAppDir();
        CVaultry* store = CVaultry::GetInstance();
        ASSERT_NE(store, nullptr);
        ASSERT_EQ(store->OpenDb(kCatalogueUser), 1);
        ASSERT_EQ(StoreCatalogueBaseline(*store), 1);
        CVaultry::ReleaseInstance();
        for (const StoreFileInfo& info : kStoreFiles) {
            m_baseline[info.file] = ReadFile(PathOf(info.file, User()));
        }
    }
    void TearDown() override {
        VaultrySetFailureObserver(nullptr, nullptr);
        CVaultry::ReleaseInstance();
    }

    static std::string User() { return Narrow(kCatalogueUser); }

    // A store on the baseline files, with the catalogue's user selected.
    CVaultry* Baseline() {
        CVaultry::ReleaseInstance();
        ResetAppDir();
        MakeDirectory(AppDir() + "UserData");
        MakeDirectory(UserDir(User()));
        for (const StoreFileInfo& info : kStoreFiles) {
            WriteFile(PathOf(info.file, User()), m_baseline[info.file]);
        }
        CVaultry* store = CVaultry::GetInstance();
        EXPECT_NE(store, nullptr);
        if (store != nullptr) {
            EXPECT_EQ(store->OpenDb(kCatalogueUser), 1);
        }
        return store;
    }

    // Where the obstacle goes: the member's file, or for OpenDb the user's directory.
    static std::string ObstaclePath(const Member& member) {
        if (member.id == MemberId::OpenDb) {
            const std::string directory = UserDir(User());
            return directory.substr(0, directory.size() - 1);
        }
        return PathOf(member.file, User());
    }

    // Puts the obstacle where the member's call will meet it; false when the member cannot fail
    // that way.
    static bool Place(Obstacle obstacle, const Member& member) {
        const std::string path = ObstaclePath(member);
        if (member.id == MemberId::OpenDb || member.id == MemberId::DelUserDb) {
            // OpenDb fails where a file lies in place of the user's directory; DelUserDb where
            // its file cannot be removed. A file that is no database is removed as any other.
            if (obstacle != Obstacle::Directory) {
                return false;
            }
        }
        os::RemoveTree(path);
        if (member.id == MemberId::OpenDb) {
            WriteFile(path, "no directory");
        } else if (obstacle == Obstacle::Directory) {
            MakeDirectory(path);
        } else {
            WriteFile(path, std::string(4096, 'x'));
        }
        return true;
    }

    // Puts back the baseline's files in place of the obstacle.
    void Lift(const Member& member) {
        os::RemoveTree(ObstaclePath(member));
        MakeDirectory(UserDir(User()));
        for (const StoreFileInfo& info : kStoreFiles) {
            if (member.id == MemberId::OpenDb ? info.inUserDir : info.file == member.file) {
                WriteFile(PathOf(info.file, User()), m_baseline[info.file]);
            }
        }
    }

    // The members that can fail on their file, and DelUserDb and OpenDb, which can fail too.
    static bool CanFail(const Member& member) {
        return member.reach == Reach::File || member.id == MemberId::DelUserDb ||
               member.id == MemberId::OpenDb;
    }

    void RunCell(const Member& member, Obstacle obstacle, const ReactionRow& reaction) {
        CVaultry* store = Baseline();
        ASSERT_NE(store, nullptr);
        store->CloseDb();
        if (!Place(obstacle, member)) {
            return;
        }
        Reacting reacting;
        reacting.reaction = reaction.reaction;
        reacting.store = store;
        reacting.failing = member.file;
        VaultrySetFailureObserver(&React, &reacting);
        MemberResult result;
        result.status = member.call(*store, result);
        VaultrySetFailureObserver(nullptr, nullptr);

        EXPECT_GE(reacting.calls, 1) << "the member did not fail";
        for (const int given : reacting.results) {
            // OpenDb refused (0); a release deferred (GetInstance then null, 1); the running
            // store from GetInstance (1).
            EXPECT_EQ(given, reaction.reaction == Reaction::OpenDb ? 0 : 1);
        }
        for (const int read : reacting.readsAfterRelease) {
            EXPECT_EQ(read, 1) << "the store stopped serving once its release was asked for";
        }
        EXPECT_FALSE(FileExists(UserDir(Narrow(kOtherUser)))) << "OpenDb acted in the observer";

        if (reaction.reaction == Reaction::ReleaseInstance && reacting.calls > 0) {
            // The release came once the call had returned: a new store has no user selected, so
            // the user's file is the bare name in the working directory.
            store = CVaultry::GetInstance();
            ASSERT_NE(store, nullptr);
            std::u16string path;
            VaultrySetFailureObserver(&HearPath, &path);
            store->SaveDealInfo(nullptr);
            VaultrySetFailureObserver(nullptr, nullptr);
            EXPECT_EQ(Narrow(path), FileName(VAULTRY_FILE_USER_PARAM_CONFIG))
                << "the store was not released";
        } else {
            EXPECT_EQ(CVaultry::GetInstance(), store);
        }
        store->CloseDb();
        Lift(member);
        EXPECT_EQ(store->OpenDb(kCatalogueUser), 1);

        // The member's failure is all that happened; DelUserDb's removal failed, so it removed
        // nothing.
        StoreModel model = CatalogueBaselineModel();
        if (member.id != MemberId::DelUserDb) {
            ReadIntoModel(member, result, model);
        }
        ExpectSnapshot(model, "after the call", TakeSnapshot(*store, CatalogueScope()),
                       CatalogueScope());
    }

    std::map<VaultryFile, std::string> m_baseline;
};

TEST_F(ObserverLifecycleTest, LifecycleMembersFromTheObserverLeaveTheFailingCallWhole) {
    for (std::size_t m = 0; m < kMemberCount; ++m) {
        const Member& member = kMembers[m];
        if (!CanFail(member)) {
            continue;
        }
        for (const Obstacle obstacle : kObstacles) {
            for (const ReactionRow& reaction : kReactions) {
                SCOPED_TRACE(std::string(member.name) + " failing on " +
                             (obstacle == Obstacle::Directory ? "a directory" : "no database") +
                             ", the observer calling " + reaction.name);
                RunCell(member, obstacle, reaction);
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

// An entry's failure is reported once its list's transaction has ended, within the same call:
// the release asked for then waits until the list has finished its work, and the refusals leave
// the stored entries as they are.
TEST_F(ObserverLifecycleTest, LifecycleMembersFromTheObserverOfAnEntryFailure) {
    for (const ReactionRow& reaction : kReactions) {
        SCOPED_TRACE(reaction.name);
        CVaultry* store = Baseline();
        ASSERT_NE(store, nullptr);
        st_Deal_Info_S refused = catalogue::SavedDeals()[1];
        refused.deal_id = uint64_t{1} << 63;
        const std::vector<st_Deal_Info_S> deals{refused, catalogue::SavedDeals()[1], refused};
        Reacting reacting;
        reacting.reaction = reaction.reaction;
        reacting.store = store;
        reacting.failing = VAULTRY_FILE_USER_PARAM_CONFIG;
        VaultrySetFailureObserver(&React, &reacting);
        EXPECT_EQ(store->SaveDealInfo(&deals), 0);
        VaultrySetFailureObserver(nullptr, nullptr);
        EXPECT_EQ(reacting.calls, 2);
        for (const int given : reacting.results) {
            EXPECT_EQ(given, reaction.reaction == Reaction::OpenDb ? 0 : 1);
        }
        for (const int read : reacting.readsAfterRelease) {
            EXPECT_EQ(read, 1);
        }
        store = CVaultry::GetInstance();
        ASSERT_NE(store, nullptr);
        ASSERT_EQ(store->OpenDb(kCatalogueUser), 1);
        StoreModel model = CatalogueBaselineModel();
        model.SaveDeals(deals, Outcome::Stored);
        ExpectSnapshot(model, "after the list", TakeSnapshot(*store, CatalogueScope()),
                       CatalogueScope());
    }
}

// A list whose entries fail on one thread while another thread switches between two users: each
// report is built under the store lock, from the user selected when the list began, so it names
// the file that holds the list's stored entry.
struct ListReports {
    // (deal_id stored by the list, path of its entry failure's report), kept by the observer.
    std::vector<std::pair<uint64_t, std::u16string>> reports;
    uint64_t current = 0;
};

void KeepReport(const VaultryFailure* failure, void* context) {
    auto* lists = static_cast<ListReports*>(context);
    lists->reports.emplace_back(lists->current, reinterpret_cast<const char16_t*>(failure->path));
}

TEST_F(ObserverLifecycleTest, ListReportsNameTheFileOfTheUserSelectedWhenTheListBegan) {
    CVaultry::ReleaseInstance();
    ResetAppDir();
    CVaultry* store = CVaultry::GetInstance();
    ASSERT_NE(store, nullptr);
    const char16_t* const users[] = {u"first", u"second"};
    ASSERT_EQ(store->OpenDb(users[1]), 1);
    ASSERT_EQ(store->OpenDb(users[0]), 1);
    ListReports lists;
    VaultrySetFailureObserver(&KeepReport, &lists);

    const int kLists = ScaledCount(400);
    std::atomic<bool> listing{true};
    std::atomic<int> switches{0};
    std::thread selecting([&] {
        for (int i = 0; listing.load(); ++i) {
            EXPECT_EQ(store->OpenDb(users[i % 2]), 1);
            switches.fetch_add(1);
        }
    });
    st_Deal_Info_S refused = catalogue::PlantedDeal();
    refused.deal_id = uint64_t{1} << 63;
    for (int i = 1; i <= kLists; ++i) {
        st_Deal_Info_S deal = catalogue::PlantedDeal();
        deal.deal_id = static_cast<uint64_t>(i);
        // Only this thread's calls fail, so only it writes lists.current and reads it in the
        // observer.
        lists.current = deal.deal_id;
        const std::vector<st_Deal_Info_S> deals{deal, refused};
        const int seen = switches.load();
        EXPECT_EQ(store->SaveDealInfo(&deals), 0);
        // The lock is not fair: without a wait this thread could take it back again and again,
        // and the lists would all meet one user.
        while (switches.load() == seen) {
            std::this_thread::yield();
        }
    }
    listing.store(false);
    selecting.join();
    VaultrySetFailureObserver(nullptr, nullptr);
    CVaultry::ReleaseInstance();

    ASSERT_EQ(lists.reports.size(), static_cast<std::size_t>(kLists));
    // The store names its files with the system's separator, the tests with '/'.
    const auto slashed = [](std::string path) {
        std::replace(path.begin(), path.end(), '\\', '/');
        return path;
    };
    std::map<std::string, std::set<std::string>> stored;
    for (const char16_t* user : users) {
        const std::string file = PathOf(VAULTRY_FILE_USER_PARAM_CONFIG, Narrow(user));
        Db db(file, /*readOnly=*/true);
        for (const std::string& id : db.Rows("select cast(deal_id as integer) from DealTable;")) {
            stored[slashed(file)].insert(id);
        }
    }
    int misnamed = 0;
    std::set<std::u16string> named;
    for (const auto& [dealId, path] : lists.reports) {
        named.insert(path);
        if (stored[slashed(Narrow(path))].count(std::to_string(dealId)) == 0) {
            ++misnamed;
        }
    }
    EXPECT_EQ(misnamed, 0) << "reports that name a file without their list's deal";
    EXPECT_EQ(named.size(), 2u) << "the lists did not meet both users";
}

}  // namespace
}  // namespace vaultry::test
