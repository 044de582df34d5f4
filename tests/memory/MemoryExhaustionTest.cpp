// Memory exhaustion: the k-th allocation fails, for k = 1, 2, ... until a run completes without
// meeting the failure, once among the engine's allocations (a failing allocator installed before
// the engine initializes) and once among the library's own (the global operator new of this
// binary). The workload calls every write member, then every read member of the member catalogue
// runs on the catalogue's baseline. For every k: no crash and, under AddressSanitizer, no leak;
// the member returns 0 or lets std::bad_alloc escape; the store lock and every file lock are
// released, so no transaction is left open; a write's items are wholly as before or after it, a
// read that returns 1 gives what it gives with memory to spare; the later members succeed; and
// after the writes every file passes integrity_check and holds every acknowledged write.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "EveryWriteWorkload.h"
#include "FailingAllocators.h"
#include "MemberCatalogue.h"
#include "StoreFiles.h"
#include "TestSupport.h"

namespace vaultry::test {
namespace {

const char* PoolName(Pool pool) {
    return pool == Pool::Engine ? "engine" : "library";
}

struct LockProbe {
    std::mutex mutex;
    std::condition_variable changed;
    int64_t requested = 0;
    int64_t answered = 0;
};

// One thread takes the store lock for every probe. (A thread started for each probe sometimes
// did not start for more than 20 s under Wine, which looked like a kept lock.) A probe that
// never comes back leaves the thread waiting for the lock; the process ends it.
LockProbe& Prober() {
    static const std::shared_ptr<LockProbe> probe = [] {
        auto shared = std::make_shared<LockProbe>();
        std::thread([shared] {
            std::unique_lock<std::mutex> lock(shared->mutex);
            for (;;) {
                shared->changed.wait(lock, [&] { return shared->requested > shared->answered; });
                const int64_t ticket = shared->requested;
                lock.unlock();
                CVaultry::GetInstance();
                lock.lock();
                shared->answered = ticket;
                shared->changed.notify_all();
            }
        }).detach();
        return shared;
    }();
    return *probe;
}

// The store lock is free when another thread can take it; no file is locked when a connection
// of its own can take each one exclusively without waiting.
void ExpectNothingHeld(const std::string& member, const char16_t* user) {
    LockProbe& probe = Prober();
    {
        std::unique_lock<std::mutex> lock(probe.mutex);
        const int64_t ticket = ++probe.requested;
        probe.changed.notify_all();
        EXPECT_TRUE(probe.changed.wait_for(lock, std::chrono::seconds(20),
                                           [&] { return probe.answered >= ticket; }))
            << member << " kept the store lock";
    }
    for (const StoreFileInfo& info : kStoreFiles) {
        const std::string path = PathOf(info.file, Narrow(user));
        if (FileExists(path)) {
            Db db(path);
            sqlite3_busy_timeout(db.Handle(), 0);
            EXPECT_EQ(
                sqlite3_exec(db.Handle(), "begin exclusive; commit;", nullptr, nullptr, nullptr),
                SQLITE_OK)
                << member << " left " << path << " locked";
        }
    }
}

// Everything a canonical call gave back, as text, so a read made with the failure armed can be
// compared with the same read made without it.
std::string ResultText(const MemberResult& result) {
    std::string text = BlobRow(result.bytes.data(), static_cast<int>(result.bytes.size()));
    for (const _LayoutInfo& entry : result.layouts) {
        text += ";" + Text(entry.strName) + "=" + PlacementRow(entry.nIndex, entry.nDefault);
    }
    for (const st_Deal_Info_S& deal : result.deals) {
        text += ";" + DealRow(deal);
    }
    text += ";" + std::to_string(result.lastDealId) + ";" + DealRow(result.deal);
    for (const _E_MAIL& mail : result.mails) {
        text += ";" + MailRow(mail);
    }
    return text + ";" + Text(result.content) + ";" + HandRow(result.check, result.hand) + ";" +
           std::to_string(result.maxId);
}

class MemoryExhaustionTest : public ::testing::TestWithParam<Pool> {};

Pool GetParamPool() {
    return MemoryExhaustionTest::GetParam();
}

// The store's files and their journals, byte for byte; absent files are absent from the map.
using Images = std::map<std::string, std::string>;

std::vector<std::string> ImagePaths() {
    std::vector<std::string> paths;
    for (const StoreFileInfo& info : kStoreFiles) {
        const std::string path = PathOf(info.file, Narrow(kWorkloadUser));
        paths.push_back(path);
        paths.push_back(path + "-journal");
    }
    return paths;
}

Images ReadImages() {
    Images images;
    for (const std::string& path : ImagePaths()) {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            images[path].assign(std::istreambuf_iterator<char>(in), {});
        }
    }
    return images;
}

void WriteImages(const Images& images) {
    for (const std::string& path : ImagePaths()) {
        const auto found = images.find(path);
        if (found == images.end()) {
            std::remove(path.c_str());
        } else {
            WriteFile(path, found->second);
        }
    }
}

struct Sweep {
    int64_t runs = 0;
    int64_t largestK = 0;
    std::string largestMember;

    void Ran(const std::string& member, int64_t k) {
        runs += k;
        if (k > largestK) {
            largestK = k;
            largestMember = member;
        }
    }
};

// Runs the step with its k-th allocation failing, for k = 1, 2, ... until it runs without
// meeting the failure, each time from the same files; the model then holds the step's effect.
void SweepStep(CVaultry& store, const WorkloadStep& step, StoreModel& model, Sweep& sweep) {
    const Images images = ReadImages();
    StoreModel attempted = model;
    step.apply(attempted);
    const Snapshot before = model.View(WorkloadScope());
    const Snapshot after = attempted.View(WorkloadScope());
    for (int64_t k = 1;; ++k) {
        SCOPED_TRACE(step.member + ", allocation " + std::to_string(k) + " fails");
        ArmAllocationFailure(GetParamPool(), k);
        const int status = Counted([&] { return step.perform(store); });
        if (!AllocationFailureStruck()) {
            EXPECT_EQ(status, 1) << step.member << " failed with memory to spare";
            model = attempted;
            sweep.Ran(step.member, k);
            return;
        }
        EXPECT_TRUE(status == 0 || status == 1 || status == kEscaped)
            << step.member << " returned " << status;
        if (status != 1) {
            ExpectNothingHeld(step.member, kWorkloadUser);
            // Rolled back: the files are as they were, which is the state before.
            if (ReadImages() == images) {
                continue;
            }
        }
        const Snapshot found = TakeSnapshot(store, WorkloadScope());
        const std::string landed = status == 1 ? ExpectBeforeOrAfter(found, after, after)
                                               : ExpectBeforeOrAfter(found, before, after);
        ExpectExistingFilesIntact(Narrow(kWorkloadUser));
        if (::testing::Test::HasFailure()) {
            return;
        }
        if (landed != "had not landed") {
            store.CloseDb();
            WriteImages(images);
        }
    }
}

// A read member of the catalogue on its baseline.
void SweepRead(CVaultry& store, const Member& read, Sweep& sweep) {
    MemberResult expected;
    const int reference = read.call(store, expected);
    for (int64_t k = 1;; ++k) {
        SCOPED_TRACE(std::string(read.name) + ", allocation " + std::to_string(k) + " fails");
        ArmAllocationFailure(GetParamPool(), k);
        MemberResult got;
        const int status = Counted([&] { return read.call(store, got); });
        if (!AllocationFailureStruck()) {
            EXPECT_EQ(status, reference) << read.name << " failed with memory to spare";
            sweep.Ran(read.name, k);
            return;
        }
        if (status == 1) {
            // 0 from the reference means the item is absent.
            EXPECT_EQ(reference, 1) << read.name;
            EXPECT_EQ(ResultText(got), ResultText(expected)) << read.name;
        } else {
            ExpectNothingHeld(read.name, kCatalogueUser);
        }
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
}

// The lifecycle members, which the sweep of every other member runs between: the store is
// made and the user selected, then the files closed, with the k-th allocation failing.
template <class Lifecycle>
void SweepLifecycle(const std::string& member, Lifecycle&& lifecycle, Sweep& sweep) {
    for (int64_t k = 1;; ++k) {
        SCOPED_TRACE(member + ", allocation " + std::to_string(k) + " fails");
        ArmAllocationFailure(GetParamPool(), k);
        const int status = Counted(lifecycle);
        if (!AllocationFailureStruck()) {
            EXPECT_EQ(status, 1) << member << " failed with memory to spare";
            sweep.Ran(member, k);
            return;
        }
        ExpectNothingHeld(member, kWorkloadUser);
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
}

TEST_P(MemoryExhaustionTest, EveryFailedAllocationIsReportedAndHarmsNothing) {
    ASSERT_TRUE(EngineAllocatorInstalled()) << "the engine was initialized before the test";
    const std::vector<WorkloadStep> steps = EveryWriteWorkload();
    const auto started = std::chrono::steady_clock::now();
    Sweep sweep;
    CVaultry::ReleaseInstance();
    ResetAppDir();
    SweepLifecycle(
        "GetInstance and OpenDb",
        [] {
            CVaultry::ReleaseInstance();
            // GetInstance reports a store it could not make as null.
            CVaultry* store = CVaultry::GetInstance();
            return store != nullptr ? store->OpenDb(kWorkloadUser) : 0;
        },
        sweep);
    // GetInstance allocates the store, so the library's pool reaches it unless the library's
    // allocations bypass the replaced operator new (as a DLL's do, through its own runtime).
#ifndef VAULTRY_LIBRARY_POOL_MISSES_LIBRARY
    if (GetParam() == Pool::Library) {
        EXPECT_GT(sweep.largestK, 1) << "no allocation of GetInstance met the failure";
    }
#endif
    CVaultry* store = CVaultry::GetInstance();
    ASSERT_NE(store, nullptr);
    StoreModel model = WorkloadModel();
    for (const WorkloadStep& step : steps) {
        SweepStep(*store, step, model, sweep);
        ASSERT_FALSE(HasFailure());
    }
    SweepLifecycle(
        "CloseDb",
        [store] {
            store->CloseDb();
            return 1;
        },
        sweep);

    // Allocations succeed again: every acknowledged write is there, in intact files.
    CVaultry::ReleaseInstance();
    ExpectExistingFilesIntact(Narrow(kWorkloadUser));
    store = CVaultry::GetInstance();
    ASSERT_EQ(store->OpenDb(kWorkloadUser), 1);
    const Snapshot found = TakeSnapshot(*store, WorkloadScope());
    const Snapshot expected = model.View(WorkloadScope());
    EXPECT_EQ(ExpectBeforeOrAfter(found, expected, expected), "would change nothing");

    // Every read member of the catalogue, on its baseline in files of their own.
    CVaultry::ReleaseInstance();
    ResetAppDir();
    store = CVaultry::GetInstance();
    ASSERT_EQ(store->OpenDb(kCatalogueUser), 1);
    ASSERT_EQ(StoreCatalogueBaseline(*store), 1);
    std::size_t reads = 0;
    for (std::size_t i = 0; i < kMemberCount; ++i) {
        const Member& member = kMembers[i];
        if (member.access == Access::Read) {
            SweepRead(*store, member, sweep);
            ASSERT_FALSE(HasFailure());
            ++reads;
        }
    }
    CVaultry::ReleaseInstance();

    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
    std::printf("memory exhaustion (%s): %zu members swept, %lld runs, k up to %lld (%s), %.1f s\n",
                PoolName(GetParam()), steps.size() + reads + 2, static_cast<long long>(sweep.runs),
                static_cast<long long>(sweep.largestK), sweep.largestMember.c_str(),
                seconds.count());
    RecordProperty("runs", static_cast<int>(sweep.runs));
    RecordProperty("largest_k", static_cast<int>(sweep.largestK));
}

INSTANTIATE_TEST_SUITE_P(Pools, MemoryExhaustionTest,
                         ::testing::Values(Pool::Engine, Pool::Library),
                         [](const ::testing::TestParamInfo<Pool>& info) {
                             return std::string(PoolName(info.param));
                         });

}  // namespace
}  // namespace vaultry::test
