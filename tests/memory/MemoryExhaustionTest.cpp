// Memory exhaustion: the k-th allocation fails, for k = 1, 2, ... until a run completes without
// meeting the failure, once among the engine's allocations (a failing allocator installed before
// the engine initializes) and once among the library's own (the global operator new of this
// binary). The workload calls every member. For every k: no crash and, under AddressSanitizer, no
// leak; the member returns 0 or lets std::bad_alloc escape; the store lock and every file lock
// are released, so no transaction is left open; the member's items are wholly as before or
// after it; the later members succeed; and at the end every file passes integrity_check and
// holds every acknowledged write.
//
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

#include "ConfigVariants.h"
#include "EveryWriteWorkload.h"
#include "FailingAllocators.h"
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
void ExpectNothingHeld(const std::string& member) {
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
        const std::string path = PathOf(info.file, Narrow(kWorkloadUser));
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

// The reads of every load member, each rendered as text, so a read made with the failure armed
// can be compared with the same read made without it.
struct Read {
    std::string member;
    std::function<int(CVaultry&, std::string&)> perform;
};

template <class Load>
int ReadBlob(Load&& load, std::string& got) {
    int length = 0;
    if (load(nullptr, length) != 1) {
        return 0;
    }
    std::vector<unsigned char> buffer(static_cast<std::size_t>(length));
    const int status = load(buffer.data(), length);
    got = BlobRow(buffer.data(), length);
    return status;
}

std::vector<Read> EveryRead() {
    std::vector<Read> reads;
    const E_DB_CONFIG_TYPE layoutType{WorkloadScope().layoutTypes.front()};
    for (const ConfigVariant* set : kVariants) {
        reads.push_back({"config blob load", [set](CVaultry& store, std::string& got) {
                             return ReadBlob(
                                 [&](void* buffer, int& length) {
                                     return set->loadBlob(store, E_DB_CONFIG_TYPE{1}, buffer,
                                                          length);
                                 },
                                 got);
                         }});
        reads.push_back({"layout load", [set, layoutType](CVaultry& store, std::string& got) {
                             return ReadBlob(
                                 [&](void* buffer, int& length) {
                                     return set->loadLayout(store, layoutType, u"chart \U0001F4C8",
                                                            buffer, length);
                                 },
                                 got);
                         }});
        reads.push_back({"layout list load", [set, layoutType](CVaultry& store, std::string& got) {
                             std::vector<_LayoutInfo> list;
                             const int status = set->loadList(store, layoutType, list);
                             for (const _LayoutInfo& entry : list) {
                                 got += Text(entry.strName) + "=" +
                                        PlacementRow(entry.nIndex, entry.nDefault) + ";";
                             }
                             return status;
                         }});
    }
    reads.push_back({"deal list load", [](CVaultry& store, std::string& got) {
                         uint64_t last = 0;
                         std::vector<st_Deal_Info_S> deals;
                         const int status = store.LoadDealInfo(0, last, deals);
                         got = std::to_string(last);
                         for (const st_Deal_Info_S& deal : deals) {
                             got += ";" + DealRow(deal);
                         }
                         return status;
                     }});
    reads.push_back({"deal load", [](CVaultry& store, std::string& got) {
                         st_Deal_Info_S deal;
                         const int status = store.LoadOneDealInfo(6, deal);
                         got = DealRow(deal);
                         return status;
                     }});
    reads.push_back({"mail load", [](CVaultry& store, std::string& got) {
                         std::vector<_E_MAIL> mails;
                         const int status =
                             store.LoadEmails(mails, WorkloadScope().mailReference, 0);
                         got = std::to_string(store.LoadLocalEmailsMaxID(mails));
                         for (const _E_MAIL& mail : mails) {
                             got += ";" + MailRow(mail);
                         }
                         return status;
                     }});
    reads.push_back({"news load", [](CVaultry& store, std::string& got) {
                         std::u16string content;
                         const int status = store.LoadNews(u"n2", content);
                         got = Text(content);
                         return status;
                     }});
    reads.push_back({"hand setting load", [](CVaultry& store, std::string& got) {
                         int check = 0;
                         float hand = 0.0f;
                         const int status = store.LoadDeaultHandInfo(u"account", check, hand);
                         got = HandRow(check, hand);
                         return status;
                     }});
    return reads;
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
            ExpectNothingHeld(step.member);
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

void SweepRead(CVaultry& store, const Read& read, Sweep& sweep) {
    std::string expected;
    const int reference = read.perform(store, expected);
    for (int64_t k = 1;; ++k) {
        SCOPED_TRACE(read.member + ", allocation " + std::to_string(k) + " fails");
        ArmAllocationFailure(GetParamPool(), k);
        std::string got;
        const int status = Counted([&] { return read.perform(store, got); });
        if (!AllocationFailureStruck()) {
            EXPECT_EQ(status, reference) << read.member << " failed with memory to spare";
            sweep.Ran(read.member, k);
            return;
        }
        if (status == 1) {
            // 0 from the reference means the item is absent.
            EXPECT_EQ(reference, 1) << read.member;
            EXPECT_EQ(got, expected) << read.member;
        } else {
            ExpectNothingHeld(read.member);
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
        ExpectNothingHeld(member);
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
}

TEST_P(MemoryExhaustionTest, EveryFailedAllocationIsReportedAndHarmsNothing) {
    ASSERT_TRUE(EngineAllocatorInstalled()) << "the engine was initialized before the test";
    const std::vector<WorkloadStep> steps = EveryWriteWorkload();
    const std::vector<Read> reads = EveryRead();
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
    for (const Read& read : reads) {
        SweepRead(*store, read, sweep);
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
    CVaultry::ReleaseInstance();

    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
    std::printf("memory exhaustion (%s): %zu members swept, %lld runs, k up to %lld (%s), %.1f s\n",
                PoolName(GetParam()), steps.size() + reads.size() + 2,
                static_cast<long long>(sweep.runs), static_cast<long long>(sweep.largestK),
                sweep.largestMember.c_str(), seconds.count());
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
