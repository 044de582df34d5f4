// Several clients of one installation: processes that run from the same application directory
// and write its shared files (News.db, Account.db, DefaultParamConfig.db) at the same time.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures/Children.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/fixtures/StoreFixture.h"
#include "tests/support/platform/TestPlatform.h"
#include "vaultry/Diagnostics.h"

namespace vaultry::test {
namespace {

constexpr int kProcesses = 4;
constexpr int kWritesPerProcess = 200;

// The shared keys every process writes; the rest of the keys belong to one process each.
const char kSharedNews[] = "shared-news";
constexpr int kSharedConfigType = 4242;
constexpr int kSharedLayoutType = 4243;
const char kSharedLayout[] = "shared";

// The bytes of a blob written with the given tag: the tag repeated, so a blob read back is
// checked in full and its length varies from write to write.
std::string BlobOf(const std::string& tag) {
    std::string bytes;
    for (std::size_t i = 0; i < 1 + tag.size() % 7; ++i) {
        bytes += tag + ";";
    }
    return bytes;
}

// One acknowledged write, as a child reports it on its stdout: "<kind> <key> <value>".
struct Ack {
    std::string kind;
    std::string key;
    std::string value;
};

// The write that a child performs as its k-th, and what it reports.
struct Write {
    std::string kind;
    std::string key;
    std::string value;
    int result = 0;
};

Write WriteOnce(CVaultry& store, int process, int k) {
    const std::string tag = "p" + std::to_string(process) + "k" + std::to_string(k);
    const bool shared = k % 4 == 3;
    Write write;
    write.value = tag;
    switch (k % 5) {
        case 0:
            write.kind = "news";
            write.key = shared ? kSharedNews : tag;
            write.result = store.SaveNews(U16(write.key), U16(tag));
            break;
        case 1: {
            // A few accounts per process, each saved again and again: the later saves update.
            write.kind = "hand";
            write.key = "acct-p" + std::to_string(process) + "-" + std::to_string(k % 3);
            write.value = std::to_string(k);
            write.result = store.SaveUserHandInfo(U16(write.key), k, static_cast<float>(k) / 4);
            break;
        }
        case 2: {
            write.kind = "config";
            const int type = shared ? kSharedConfigType : 1000 + process * 10 + k % 7;
            write.key = std::to_string(type);
            const std::string bytes = BlobOf(tag);
            write.result = store.SaveDefaultConfigParamBlobInfo(
                E_DB_CONFIG_TYPE{type}, bytes.data(), static_cast<int>(bytes.size()));
            break;
        }
        default: {
            write.kind = "layout";
            const int type = shared ? kSharedLayoutType : 2000 + process;
            const std::string name = shared ? kSharedLayout : "n" + std::to_string(k % 11);
            write.key = std::to_string(type) + "/" + name;
            const std::string bytes = BlobOf(tag);
            write.result =
                store.SavDefaultLayoutBlobInfo(E_DB_CONFIG_TYPE{type}, U16(name), k, k % 2,
                                               bytes.data(), static_cast<int>(bytes.size()));
            break;
        }
    }
    return write;
}

// What the failure observer heard about the last failed write, as one line of text.
void HearFailure(const VaultryFailure* failure, void* context) {
    std::ostringstream why;
    why << failure->member << " reason " << failure->reason << " code " << failure->code << " "
        << failure->codeName << " action " << failure->action << " entry " << failure->entry
        << " message \"" << Narrow(reinterpret_cast<const char16_t*>(failure->message)) << "\"";
    static_cast<std::string*>(context)->append(why.str());
}

// A writer process: waits until the parent lets all of them go at once, so they race for the
// files of a fresh installation, then performs its writes and reports each result, a failure
// with what the store's failure observer said about it.
// args: process index, number of writes, the file whose appearance lets them go.
VAULTRY_TEST_CHILD(shared_file_writer) {
    const int process = std::stoi(args.at(0));
    const int writes = std::stoi(args.at(1));
    while (!FileExists(args.at(2))) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    std::string why;
    VaultrySetFailureObserver(&HearFailure, &why);
    CVaultry* store = CVaultry::GetInstance();
    if (store == nullptr || store->OpenDb(U16("proc" + std::to_string(process)).c_str()) != 1) {
        return 2;
    }
    for (int k = 0; k < writes; ++k) {
        why.clear();
        const Write write = WriteOnce(*store, process, k);
        std::printf("%s %s %s %s %s\n", write.result == 1 ? "ack" : "fail", write.kind.c_str(),
                    write.key.c_str(), write.value.c_str(), why.c_str());
    }
    std::fflush(stdout);
    CVaultry::ReleaseInstance();
    return 0;
}

class SharedFilesTest : public StoreTest {
protected:
    // What a stored key reads back as, in the form the children report values.
    bool Holds(const Ack& ack) {
        if (ack.kind == "news") {
            std::u16string content;
            return store->LoadNews(U16(ack.key), content) == 1 && content == U16(ack.value);
        }
        if (ack.kind == "hand") {
            int check = -1;
            float hand = -1;
            const int k = std::stoi(ack.value);
            return store->LoadDeaultHandInfo(U16(ack.key), check, hand) == 1 && check == k &&
                   hand == static_cast<float>(k) / 4;
        }
        // The length first, with no buffer: another process may have stored a longer blob.
        const int type = std::stoi(ack.key);
        const std::u16string name = U16(ack.key.substr(ack.key.find('/') + 1));
        auto load = [&](void* buffer, int& length) {
            return ack.kind == "config" ? store->LoadDefaultConfigParamBlobInfo(
                                              E_DB_CONFIG_TYPE{type}, buffer, length)
                                        : store->LoadDefaultLayoutBlobInfo(E_DB_CONFIG_TYPE{type},
                                                                           name, buffer, length);
        };
        int length = -1;
        if (load(nullptr, length) != 1 || length <= 0) {
            return false;
        }
        std::string bytes(static_cast<std::size_t>(length), '\0');
        return load(bytes.data(), length) == 1 && bytes == BlobOf(ack.value);
    }
};

TEST_F(SharedFilesTest, FourProcessesRacingOnAFreshInstallationLoseNoAcknowledgedWrite) {
    // The gate is a file rather than a pipe, so that no descriptor has to pass to the children.
    const std::string go = AppDir() + "go";
    std::vector<int> pids;
    std::vector<int> outputs;
    for (int process = 0; process < kProcesses; ++process) {
        int out[2];
        ASSERT_TRUE(os::MakePipe(out));
        pids.push_back(StartChild("shared_file_writer",
                                  {std::to_string(process), std::to_string(kWritesPerProcess), go},
                                  out[1]));
        os::CloseFd(out[1]);
        outputs.push_back(out[0]);
    }
    const auto start = std::chrono::steady_clock::now();
    WriteFile(go, "");

    // Per key, the value of the last acknowledged write of the one process that owns it; for
    // the shared keys, every acknowledged value (the last one stored wins, whoever wrote it).
    std::map<std::string, Ack> lastOwn;
    std::map<std::string, std::set<std::string>> sharedValues;
    std::vector<std::string> failures;
    int acks = 0;
    for (int process = 0; process < kProcesses; ++process) {
        std::istringstream lines(ReadToEnd(outputs[process]));
        os::CloseFd(outputs[process]);
        EXPECT_EQ(WaitChild(pids[process]), 0) << "writer process " << process;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string status;
            Ack ack;
            if (!(words >> status >> ack.kind >> ack.key >> ack.value)) {
                continue;
            }
            const std::string id = ack.kind + " " + ack.key;
            if (status != "ack") {
                std::string why;
                std::getline(words, why);
                failures.push_back(id + " <- " + ack.value + ":" + why);
                continue;
            }
            ++acks;
            const bool shared = ack.key == kSharedNews ||
                                ack.key == std::to_string(kSharedConfigType) ||
                                ack.key.rfind(std::to_string(kSharedLayoutType) + "/", 0) == 0;
            if (shared) {
                sharedValues[id].insert(ack.value);
            } else {
                lastOwn[id] = ack;
            }
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ figures  ] %d processes x %d writes: %d acknowledged, %zu failed, %.2f s\n",
                kProcesses, kWritesPerProcess, acks, failures.size(), seconds);
    RecordProperty("processes", kProcesses);
    RecordProperty("writes_acknowledged", acks);

    // With the 60 s busy timeout no write may fail for a lock or a table the others hold.
    EXPECT_TRUE(failures.empty()) << failures.size() << " writes returned 0, first: "
                                  << (failures.empty() ? "" : failures.front());
    EXPECT_EQ(acks + static_cast<int>(failures.size()), kProcesses * kWritesPerProcess);

    for (const auto& [id, ack] : lastOwn) {
        EXPECT_TRUE(Holds(ack)) << id << " does not hold its last acknowledged value " << ack.value;
    }
    EXPECT_EQ(sharedValues.size(), 3u);
    for (const auto& [id, values] : sharedValues) {
        const std::size_t space = id.find(' ');
        Ack ack{id.substr(0, space), id.substr(space + 1), ""};
        const bool heldByOne = std::any_of(values.begin(), values.end(), [&](const auto& value) {
            ack.value = value;
            return Holds(ack);
        });
        EXPECT_TRUE(heldByOne) << id << " holds none of its " << values.size()
                               << " acknowledged values";
    }
    for (const VaultryFile shared :
         {VAULTRY_FILE_NEWS, VAULTRY_FILE_ACCOUNT, VAULTRY_FILE_DEFAULT_PARAM_CONFIG}) {
        const char* file = FileName(shared);
        Db db(AppDir() + file);
        EXPECT_EQ(db.Scalar("pragma integrity_check;"), "ok") << file;
    }
}

// Another client of the installation that opens the shared file again and again, as each of
// its clients does on its first use: until the stop file appears it reads the file and closes
// it. It says "opening" once it has opened the file, and at the end how many times it opened
// it. args: the stop file.
VAULTRY_TEST_CHILD(shared_file_opener) {
    CVaultry* store = CVaultry::GetInstance();
    if (store == nullptr) {
        return 2;
    }
    long opens = 0;
    for (; opens == 0 || !FileExists(args.at(0)); ++opens) {
        int length = 0;
        store->LoadDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE{1}, nullptr, length);
        store->CloseDb();
        if (opens == 0) {
            std::printf("opening\n");
            std::fflush(stdout);
        }
    }
    std::printf("%ld\n", opens);
    std::fflush(stdout);
    CVaultry::ReleaseInstance();
    return 0;
}

// The race above, where it failed: another client's look at the journal's path as it opens
// must not disturb a commit, which ends by removing the journal (where the journal is
// removed at all). A look that holds the journal open keeps a removed journal's name in place,
// and the next writer then meets a journal it cannot remove or reuse.
TEST_F(SharedFilesTest, CommitsWhileAnotherClientKeepsOpeningTheFileAreStored) {
    std::string why;
    VaultrySetFailureObserver(&HearFailure, &why);
    ASSERT_EQ(store->SaveDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE{1}, "start", 5), 1);
    const std::string stop = AppDir() + "stop";
    int out[2];
    ASSERT_TRUE(os::MakePipe(out));
    const int opener = StartChild("shared_file_opener", {stop}, out[1]);
    os::CloseFd(out[1]);
    // The writes begin once the other client is at work: started by a parent with much memory
    // (a sanitizer's), it can take longer to come up than the writes take.
    EXPECT_EQ(ReadLine(out[0]), "opening") << "the other client never opened the file";

    int failures = 0;
    std::string first;
    for (int k = 0; k < 400; ++k) {
        const std::string bytes = BlobOf("k" + std::to_string(k));
        why.clear();
        if (store->SaveDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE{2 + k % 3}, bytes.data(),
                                                  static_cast<int>(bytes.size())) != 1 &&
            failures++ == 0) {
            first = "write " + std::to_string(k) + ": " + why;
        }
    }
    WriteFile(stop, "");
    ReadLine(out[0]);  // the count of its opens
    os::CloseFd(out[0]);
    EXPECT_EQ(WaitChild(opener), 0);
    VaultrySetFailureObserver(nullptr, nullptr);

    EXPECT_EQ(failures, 0) << "first: " << first;
}

// The narrow window of the race above, made certain: the store has compiled its write when
// another client changes the file's schema (creates a table) and commits. The engine then
// reports the compiled statement as expired; the store must recompile it, not fail the write.
TEST_F(SharedFilesTest, WriteThatMeetsAnotherClientsSchemaChangeIsStored) {
    const char first[] = "first";
    ASSERT_EQ(store->SaveDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE{1}, first, 5), 1);

    Db other(AppDir() + FileName(VAULTRY_FILE_DEFAULT_PARAM_CONFIG));
    other.Exec("begin immediate; create table OtherClient (x);");
    int result = -1;
    const char second[] = "second";
    std::thread writer(
        [&] { result = store->SaveDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE{2}, second, 6); });
    // The writer reads past the other client's reserved lock and then waits for it at its
    // insert; the commit lets it go with the schema changed under its compiled statement.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    other.Exec("commit;");
    writer.join();

    EXPECT_EQ(result, 1);
    char bytes[16] = {};
    int length = 0;
    EXPECT_EQ(store->LoadDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE{2}, bytes, length), 1);
    EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(length)), "second");
}

// Another client in the middle of its commit: holds an exclusive lock on the file until the gate
// file appears (at most 60 s). Arguments: file, gate. Prints "locked" once the lock is held.
VAULTRY_TEST_CHILD(hold_exclusive_until_gate) {
    sqlite3* db = nullptr;
    if (args.size() != 2 ||
        sqlite3_open_v2(args[0].c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        return 2;
    }
    if (sqlite3_exec(db, "begin exclusive;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return 3;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!FileExists(args[1]) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int commit = sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return commit == SQLITE_OK ? 0 : 4;
}

// Every member that closes connections returns while another process still holds the file in
// the middle of its commit: none waits for the lock, and the store works again once it is gone.
// A close that waits shows as one that has not returned within the bound, not as a stuck run.
class OtherProcessLockTest : public StoreTest {};

TEST_F(OtherProcessLockTest, ClosingWaitsForNoLockThatAnotherProcessHolds) {
    struct Closing {
        const char* name;
        const char* file;
        std::function<void(CVaultry&)> close;
    };
    const Closing cases[] = {
        {"CloseDb", FileName(VAULTRY_FILE_NEWS), [](CVaultry& s) { s.CloseDb(); }},
        {"OpenDb", FileName(VAULTRY_FILE_ACCOUNT),
         [](CVaultry& s) { EXPECT_EQ(s.OpenDb(u"bob"), 1); }},
        {"DelUserDb", "UserData/alice/ParamConfig.db", [](CVaultry& s) { s.DelUserDb(); }},
        {"ReleaseInstance", FileName(VAULTRY_FILE_DEFAULT_PARAM_CONFIG),
         [](CVaultry&) { CVaultry::ReleaseInstance(); }},
    };
    for (const Closing& closing : cases) {
        SCOPED_TRACE(closing.name);
        store = CVaultry::GetInstance();
        ASSERT_EQ(store->OpenDb(u"alice"), 1);
        // Every connection open, in the mode the store runs its files in.
        ASSERT_EQ(store->SaveNews(u"n", u"c"), 1);
        ASSERT_EQ(store->SaveUserHandInfo(u"a", 1, 1.0f), 1);
        ASSERT_EQ(store->SaveDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE{1}, "x", 1), 1);
        ASSERT_EQ(store->SavUserConfigParamBlobInfo(E_DB_CONFIG_TYPE{1}, "x", 1), 1);
        _E_MAIL mail;
        mail.Id = 1;
        ASSERT_EQ(store->SaveEmail(mail), 1);

        const std::string gate = AppDir() + "gate";
        os::RemoveTree(gate);
        int out[2];
        ASSERT_TRUE(os::MakePipe(out));
        const int pid =
            StartChild("hold_exclusive_until_gate", {AppDir() + closing.file, gate}, out[1]);
        os::CloseFd(out[1]);
        ASSERT_GT(pid, 0);
        const std::string ready = ReadLine(out[0]);
        os::CloseFd(out[0]);
        ASSERT_EQ(ready, "locked");

        std::future<void> closed = std::async(std::launch::async, [&] { closing.close(*store); });
        // Far below the busy timeout, far above any close that does not wait.
        const bool returned =
            closed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(returned) << "the close waits for the other process's lock";
        WriteFile(gate, "");
        closed.get();
        EXPECT_EQ(WaitChild(pid), 0);

        store = CVaultry::GetInstance();
        std::u16string content;
        EXPECT_EQ(store->LoadNews(u"n", content), 1);
        EXPECT_EQ(content, u"c");
        EXPECT_EQ(store->SaveNews(u"n2", u"c"), 1);
        store->CloseDb();
        EXPECT_FALSE(FileExists(AppDir() + "News.db-journal"))
            << "a close that finds the file free removes the journal left beside it";
    }
}

}  // namespace
}  // namespace vaultry::test
