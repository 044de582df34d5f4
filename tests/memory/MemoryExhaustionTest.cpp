// Memory exhaustion: the k-th allocation fails, for k = 1, 2, ... until a run completes without
// meeting the failure, once among the engine's allocations (a failing allocator installed before
// the engine initializes) and once among the library's own (the global operator new of this
// binary). The workload calls every write member, then every read member of the member catalogue
// runs on the catalogue's baseline. For every k: no crash and, under AddressSanitizer, no leak;
// the member returns 0 or lets std::bad_alloc escape; the store lock and every file lock are
// released, so no transaction is left open; a write's items are wholly as before or after it, a
// read that returns 1 gives what it gives with memory to spare; the later members succeed; and
// after the writes every file passes integrity_check and holds every acknowledged write.
//
// Then the loads of texts from another writer's UTF-8 files, with the engine's allocations
// failing: there every text read is a conversion that allocates.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/memory/FailingAllocators.h"
#include "tests/support/catalogue/CatalogueBaseline.h"
#include "tests/support/catalogue/EveryWriteWorkload.h"
#include "tests/support/catalogue/MemberCatalogue.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/fixtures/TestSupport.h"
#include "tests/support/model/StoreRules.h"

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

// Results hold texts of some thousand units: a difference is shown where it starts.
void ExpectSameResult(const std::string& member, const MemberResult& got,
                      const MemberResult& expected) {
    const std::string given = ResultText(got);
    const std::string wanted = ResultText(expected);
    if (given == wanted) {
        return;
    }
    const auto differ = std::mismatch(given.begin(), given.end(), wanted.begin(), wanted.end());
    const auto at = static_cast<std::size_t>(differ.first - given.begin());
    const std::size_t from = at < 40 ? 0 : at - 40;
    ADD_FAILURE() << member << " gave back " << given.size() << " characters of result text, "
                  << wanted.size() << " expected; from character " << from << ":\n  given    "
                  << given.substr(from, 120) << "\n  expected " << wanted.substr(from, 120);
}

// A read with the k-th allocation of the pool failing, for k = 1, 2, ... until it runs without
// meeting the failure. reference and expected are what it gives with memory to spare: a 1 must
// give exactly that, a 0 must leave no lock held.
void SweepRead(Pool pool, const std::string& member, const char16_t* user,
               const std::function<int(MemberResult&)>& read, int reference,
               const MemberResult& expected, Sweep& sweep) {
    for (int64_t k = 1;; ++k) {
        SCOPED_TRACE(member + ", allocation " + std::to_string(k) + " fails");
        ArmAllocationFailure(pool, k);
        MemberResult got;
        const int status = Counted([&] { return read(got); });
        if (!AllocationFailureStruck()) {
            EXPECT_EQ(status, reference) << member << " failed with memory to spare";
            sweep.Ran(member, k);
            return;
        }
        if (status == 1) {
            // 0 from the reference means the item is absent.
            EXPECT_EQ(reference, 1) << member;
            ExpectSameResult(member, got, expected);
        } else {
            ExpectNothingHeld(member, user);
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
            MemberResult expected;
            const int reference = member.call(*store, expected);
            SweepRead(
                GetParam(), member.name, kCatalogueUser,
                [&](MemberResult& result) { return member.call(*store, result); }, reference,
                expected, sweep);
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

// ---- Another writer's texts in UTF-8 ----

// A text whose UTF-16 form (3000 bytes) and UTF-8 form both outgrow the engine's small-allocation
// slots (1200 bytes by default), so that converting it takes room from the allocator; with
// characters of every UTF-8 length and a pair beyond the basic plane, so a cut anywhere shows.
std::u16string LongText(char16_t tag) {
    std::u16string text(1, tag);
    while (text.size() < 1500) {
        text += u" Kurs \u00e9\u20ac \u56fe\U0001F600";
    }
    return text;
}

// The text's units as bytes in the machine's order: what a blob load gives back for a text
// that another writer stored where the store keeps bytes.
std::string UnitBytes(const std::u16string& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// The file as another writer keeps it: the same tables and rows in a file whose texts are
// UTF-8. A file's encoding is fixed once it holds a table, and a file of another encoding
// cannot be attached, so the rows go over as SQL literals.
void RewriteInUtf8(const std::string& path) {
    std::vector<std::string> statements;
    {
        Db original(path);
        for (const std::string& table :
             original.Rows("select name from sqlite_master where type = 'table'")) {
            statements.push_back(original.Scalar(
                "select sql from sqlite_master where type = 'table' and name = '" + table + "'"));
            std::string values;
            for (const std::string& column :
                 original.Rows("select name from pragma_table_info('" + table + "')")) {
                values += (values.empty() ? "quote(\"" : " || ',' || quote(\"") + column + "\")";
            }
            for (const std::string& row :
                 original.Rows("select " + values + " from \"" + table + "\"")) {
                statements.push_back("insert into \"" + table + "\" values(" + row + ")");
            }
        }
    }
    ASSERT_EQ(std::remove(path.c_str()), 0) << path;
    Db rewritten(path);
    rewritten.Exec("pragma encoding = 'UTF-8';");
    for (const std::string& statement : statements) {
        rewritten.Exec(statement + ";");
    }
    EXPECT_EQ(rewritten.Scalar("pragma encoding"), "UTF-8") << path;
}

// Reading another writer's UTF-8 file, the engine converts every text to UTF-16 as the store
// asks for it, and a conversion that finds no memory gives no text, as a NULL value does. The
// load that meets it returns 0, or 1 with every text whole, never 1 with one empty or cut. Mail
// bodies and configuration blobs that the other writer stored as text read as their UTF-16
// bytes, through the same conversion.
TEST(ForeignTextExhaustionTest, ALoadOfUtf8TextsGivesThemWholeOrFails) {
    ASSERT_TRUE(EngineAllocatorInstalled()) << "the engine was initialized before the test";
    constexpr const char16_t* kUser = u"foreign";
    constexpr E_DB_CONFIG_TYPE kType{3};
    const std::u16string newsId = u"n-" + LongText(u'I');
    const std::u16string news = LongText(u'N');
    const std::u16string configText = LongText(u'C');
    const _LayoutInfo userLayout{LongText(u'L'), 4, 1};
    const _LayoutInfo defaultLayout{LongText(u'D'), 2, 0};
    st_Deal_Info_S deal;
    deal.deal_id = 71;
    deal.order_id = 72;
    deal.time = 1000;
    deal.symbol = LongText(u'S');
    deal.uid = LongText(u'U');
    deal.comment = LongText(u'M');
    deal.ext = LongText(u'E');
    deal.volume = 1.5;
    _E_MAIL mail;
    mail.Id = 5;
    mail.ETime = 2000;
    mail.Subject = LongText(u'T');
    mail.Sender = LongText(u'F');
    mail.Body = LongText(u'B');

    CVaultry::ReleaseInstance();
    ResetAppDir();
    CVaultry* store = CVaultry::GetInstance();
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(store->OpenDb(kUser), 1);
    const std::string bytes = UnitBytes(configText);
    ASSERT_EQ(
        store->SavUserConfigParamBlobInfo(kType, bytes.data(), static_cast<int>(bytes.size())), 1);
    for (const auto& [user, layout] :
         {std::pair(true, userLayout), std::pair(false, defaultLayout)}) {
        const int saved =
            user ? store->SavUserLayoutBlobInfo(kType, layout.strName, layout.nIndex,
                                                layout.nDefault, "blob", 4)
                 : store->SavDefaultLayoutBlobInfo(kType, layout.strName, layout.nIndex,
                                                   layout.nDefault, "blob", 4);
        ASSERT_EQ(saved, 1);
    }
    ASSERT_EQ(store->SaveNews(newsId, news), 1);
    const std::vector<st_Deal_Info_S> deals{deal};
    ASSERT_EQ(store->SaveDealInfo(&deals), 1);
    ASSERT_EQ(store->SaveEmail(mail), 1);
    CVaultry::ReleaseInstance();

    // What the other writer keeps as text where the store keeps bytes, cast in the UTF-16 file,
    // where a blob's bytes read as UTF-16.
    Db(PathOf(VAULTRY_FILE_USER_PARAM_CONFIG, Narrow(kUser)))
        .Exec("update ParamConfigBlob set configBlob = cast(configBlob as text);");
    Db(PathOf(VAULTRY_FILE_EMAIL, Narrow(kUser)))
        .Exec("update EmailTable set Body = cast(Body as text);");
    for (const VaultryFile file : {VAULTRY_FILE_DEFAULT_PARAM_CONFIG, VAULTRY_FILE_NEWS,
                                   VAULTRY_FILE_USER_PARAM_CONFIG, VAULTRY_FILE_EMAIL}) {
        RewriteInUtf8(PathOf(file, Narrow(kUser)));
    }
    ASSERT_FALSE(HasFailure());

    // Each load, and what it gives back with memory to spare.
    struct Load {
        const char* member;
        std::function<int(CVaultry&, MemberResult&)> call;
        std::function<void(MemberResult&)> expect;
    };
    const Load loads[] = {
        {"LoadNews", [&](CVaultry& s, MemberResult& r) { return s.LoadNews(newsId, r.content); },
         [&](MemberResult& r) { r.content = news; }},
        {"LoadUserConfigParamBlobInfo",
         [&](CVaultry& s, MemberResult& r) {
             int length = 0;
             if (s.LoadUserConfigParamBlobInfo(kType, nullptr, length) != 1) {
                 return 0;
             }
             r.bytes.assign(static_cast<std::size_t>(length), '\0');
             const int status = s.LoadUserConfigParamBlobInfo(kType, r.bytes.data(), length);
             r.bytes.resize(static_cast<std::size_t>(length));
             return status;
         },
         [&](MemberResult& r) { r.bytes = bytes; }},
        {"LoadUserAllLayoutBlobInfo",
         [&](CVaultry& s, MemberResult& r) {
             return s.LoadUserAllLayoutBlobInfo(kType, r.layouts);
         },
         [&](MemberResult& r) { r.layouts = {userLayout}; }},
        {"LoadDefaultAllLayoutBlobInfo",
         [&](CVaultry& s, MemberResult& r) {
             return s.LoadDefaultAllLayoutBlobInfo(kType, r.layouts);
         },
         [&](MemberResult& r) { r.layouts = {defaultLayout}; }},
        {"LoadDealInfo",
         [](CVaultry& s, MemberResult& r) {
             const uint64_t after = 0;
             return s.LoadDealInfo(after, r.lastDealId, r.deals);
         },
         [&](MemberResult& r) {
             r.deals = {StoredDeal(deal)};
             r.lastDealId = deal.deal_id;
         }},
        {"LoadOneDealInfo",
         [&](CVaultry& s, MemberResult& r) { return s.LoadOneDealInfo(deal.deal_id, r.deal); },
         [&](MemberResult& r) { r.deal = StoredDeal(deal); }},
        {"LoadEmails",
         [&](CVaultry& s, MemberResult& r) {
             return s.LoadEmails(r.mails, static_cast<uint32_t>(mail.ETime), 0);
         },
         [&](MemberResult& r) { r.mails = {StoredMail(mail)}; }},
    };

    store = CVaultry::GetInstance();
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(store->OpenDb(kUser), 1);
    Sweep sweep;
    for (const Load& load : loads) {
        MemberResult expected;
        load.expect(expected);
        MemberResult reference;
        ASSERT_EQ(load.call(*store, reference), 1) << load.member;
        ExpectSameResult(std::string(load.member) + " with memory to spare", reference, expected);
        SweepRead(
            Pool::Engine, load.member, kUser,
            [&](MemberResult& result) { return load.call(*store, result); }, 1, expected, sweep);
        ASSERT_FALSE(HasFailure());
    }
    CVaultry::ReleaseInstance();
    std::printf("UTF-8 texts under memory exhaustion: %zu loads, %lld runs, k up to %lld (%s)\n",
                std::size(loads), static_cast<long long>(sweep.runs),
                static_cast<long long>(sweep.largestK), sweep.largestMember.c_str());
}

}  // namespace
}  // namespace vaultry::test
