// The list members (the deal list and the two save-alls) as one transaction each: a file that
// another connection keeps locked costs the list one busy wait, after which it reports 0 with
// nothing of it stored, and a user switch from another thread never splits a deal list.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/catalogue/ConfigVariants.h"
#include "tests/support/faults/FaultVfs.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/fixtures/StoreFixture.h"
#include "tests/support/model/Records.h"

namespace vaultry::test {
namespace {

const E_DB_CONFIG_TYPE kType{4};
// The store's busy timeout.
constexpr int64_t kBusyTimeoutMicros = 60000000;

std::vector<st_Deal_Info_S> Deals(uint64_t first, int count) {
    std::vector<st_Deal_Info_S> deals;
    for (int i = 0; i < count; ++i) {
        const uint64_t id = first + static_cast<uint64_t>(i);
        deals.push_back(Deal(id, 1000 + id));
    }
    return deals;
}

class ListTransactionTest : public StoreTest {
protected:
    void SetUp() override {
        FaultVfs::Install();
        StoreTest::SetUp();
        SelectUser("alice");
    }
    void TearDown() override {
        FaultVfs::CountSleeps(false);
        StoreTest::TearDown();
    }
};

// One row per list member: what it stores before the lock, the list it is given under the
// lock, and what the file holds (unchanged by the locked call, changed by the call after it).
struct ListMember {
    const char* name;
    VaultryFile file;
    std::function<void(CVaultry&)> prepare;
    // Each round gives a list that changes what the file holds.
    std::function<int(CVaultry&, int round)> save;
    std::string (*stored)(Db&);
};

std::string StoredDeals(Db& file) {
    return file.Scalar(
        "select group_concat(deal_id) from (select deal_id from DealTable "
        "order by deal_id)");
}

std::string StoredPlacements(Db& file) {
    return file.Scalar(
        "select group_concat(name || ':' || nindex) from (select name, nindex "
        "from LayoutConfigBlob where id = 4 order by name)");
}

ListMember SaveAll(const ConfigVariant& variant) {
    return {variant.user ? "SaveUserAllLayoutBlobInfo" : "SaveDefaultAllLayoutBlobInfo",
            variant.file,
            [&variant](CVaultry& store) {
                for (const char16_t* name : {u"a", u"b", u"c"}) {
                    ASSERT_EQ(variant.saveLayout(store, kType, name, 1, 0, "x", 1), 1);
                }
            },
            [&variant](CVaultry& store, int round) {
                return SaveAllAsHost(store, variant, kType,
                                     {{u"a", 7 + round, 0}, {u"b", 8, 1}, {u"c", 9, 0}});
            },
            StoredPlacements};
}

TEST_F(ListTransactionTest, AListMeetingALockedFileWaitsOnceAndStoresNothing) {
    const ListMember members[] = {
        {"SaveDealInfo", VAULTRY_FILE_USER_PARAM_CONFIG,
         [](CVaultry& store) {
             const std::vector<st_Deal_Info_S> first{Deal(1, 1001)};
             ASSERT_EQ(store.SaveDealInfo(&first), 1);
         },
         [](CVaultry& store, int round) {
             const std::vector<st_Deal_Info_S> deals = Deals(10 + 10 * round, 3);
             return store.SaveDealInfo(&deals);
         },
         StoredDeals},
        SaveAll(kUserVariant),
        SaveAll(kDefaultVariant),
    };
    // Another writer holds the write lock: the list waits for it at the begin. A reader with an
    // open transaction lets the list write but refuses its commit the exclusive lock.
    const char* const holders[] = {"begin immediate", "begin; select count(*) from sqlite_master"};
    for (const ListMember& member : members) {
        ASSERT_NO_FATAL_FAILURE(member.prepare(*store));
        int round = 0;
        for (const char* holder : holders) {
            SCOPED_TRACE(std::string(member.name) + " beside \"" + holder + "\"");
            Db file(PathOf(member.file, "alice"));
            const std::string before = member.stored(file);
            file.Exec(holder);
            FaultVfs::CountSleeps(true);
            EXPECT_EQ(member.save(*store, round), 0);
            const int64_t slept = FaultVfs::SleptMicros();
            FaultVfs::CountSleeps(false);
            // One busy timeout, not one per entry (three entries would be three timeouts).
            EXPECT_GE(slept, kBusyTimeoutMicros * 9 / 10);
            EXPECT_LE(slept, kBusyTimeoutMicros * 11 / 10);
            file.Exec("commit");
            EXPECT_EQ(member.stored(file), before) << "nothing of the list is stored";

            EXPECT_EQ(member.save(*store, round), 1) << "the lock gone, the same list is stored";
            EXPECT_NE(member.stored(file), before);
            ++round;
        }
    }
}

// The whole list goes to the user selected when the call began: OpenDb waits for the list. The
// switch comes a few milliseconds into the call, where a list stored deal by deal (a commit
// each) would be split between the two users.
TEST_F(ListTransactionTest, AUserSwitchDuringADealListWaitsForTheWholeList) {
    const std::vector<st_Deal_Info_S> deals = Deals(1, 3000);
    std::atomic<bool> started{false};
    int saved = 0;
    std::thread saver([&] {
        started = true;
        saved = store->SaveDealInfo(&deals);
    });
    while (!started) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(store->OpenDb(u"bob"), 1);
    saver.join();
    EXPECT_EQ(saved, 1);
    const auto stored = [&](const char16_t* user) {
        EXPECT_EQ(store->OpenDb(user), 1);
        uint64_t last = 0;
        std::vector<st_Deal_Info_S> loaded;
        EXPECT_EQ(store->LoadDealInfo(0, last, loaded), 1);
        return loaded.size();
    };
    const std::size_t alice = stored(u"alice");
    const std::size_t bob = stored(u"bob");
    EXPECT_TRUE((alice == deals.size() && bob == 0) || (alice == 0 && bob == deals.size()))
        << "alice holds " << alice << " deals, bob " << bob;
}

}  // namespace
}  // namespace vaultry::test
