// The edges the store does not own, as one matrix: every member of the catalogue against every
// condition that another process, another writer or the file system can put a store file in.
// Each cell starts from the catalogue's baseline with the store's connections open, forms the
// condition on the member's file, makes the member's canonical call, then lifts the condition,
// and checks that
//   - the status is honest: the model takes it (a write's 1 must be there, a single write's 0
//     changed nothing), a read that returned 1 gave what the model holds, and where the
//     condition decides the status (a lock, a thing that is not a database) it is that status;
//   - the call waited one busy timeout at the most, and the close after it waited for nothing
//     (the engine's sleeps are counted, not slept, so a 60 s timeout costs no time);
//   - once the condition is lifted, a new write to the file is stored, and a new store finds
//     everything the model holds (nothing acknowledged before is lost) in files that pass
//     integrity_check.
// Each cell runs in a child process under a watchdog: a call that never returns fails its cell
// and the matrix goes on. Cells a system cannot form (a FIFO on Windows) are skipped and counted.
#include <gtest/gtest-spi.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/catalogue/CatalogueBaseline.h"
#include "tests/support/catalogue/MemberCatalogue.h"
#include "tests/support/catalogue/MemberCatalogueModel.h"
#include "tests/support/faults/FaultVfs.h"
#include "tests/support/faults/FileHold.h"
#include "tests/support/fixtures/Children.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/fixtures/TestSupport.h"
#include "tests/support/model/Records.h"
#include "tests/support/model/StoreModelChecks.h"
#include "tests/support/platform/TestPlatform.h"

namespace vaultry::test {
namespace {

// The store's busy timeout, and what a call may wait beyond it for its retries' own steps.
constexpr int64_t kBusyTimeoutMicros = 60000000;
constexpr int64_t kOneBusyWaitMicros = kBusyTimeoutMicros * 11 / 10;

enum class Edge {
    LockShared,
    LockReserved,
    LockExclusive,
    Removed,
    Directory,
    Fifo,
    Symlink,
    NotADatabase,
    Empty,
    TriggerAbort,
    TriggerFail,
    Check,
    UniqueIndex,
    Wal,
    ReadOnlyFile,
    ReadOnlyDirectory,
    UserDirectory,
    ReadOnlyAtOpen,
    HeldAtOpen,
};

// The status a canonical call must return under the condition, where the condition decides it.
enum class Expect { One, Zero, Model };

struct Condition {
    const char* name;
    Edge edge;
    Expect read;
    Expect write;
    // Another thing is at the path while the condition holds; lifting it puts the original
    // file back, so what the call wrote there is gone with it.
    bool replaces;
    // Formed before the store opens, in a process that runs as an unprivileged user.
    bool unprivileged;
    // Formed before the store opens, and lifted while its connections stay open: what the open
    // met must not outlast the condition.
    bool atOpen;
};

const Condition kConditions[] = {
    {"LockShared", Edge::LockShared, Expect::One, Expect::Zero, false, false, false},
    {"LockReserved", Edge::LockReserved, Expect::One, Expect::Zero, false, false, false},
    {"LockExclusive", Edge::LockExclusive, Expect::Zero, Expect::Zero, false, false, false},
    {"Removed", Edge::Removed, Expect::Model, Expect::Model, true, false, false},
    {"Directory", Edge::Directory, Expect::Zero, Expect::Zero, true, false, false},
    // The engine opens a FIFO it may write without blocking, and a read-only one for reading,
    // which waits for a writer: one of another user's, as the unprivileged process meets it.
    {"Fifo", Edge::Fifo, Expect::Zero, Expect::Zero, true, true, false},
    {"Symlink", Edge::Symlink, Expect::One, Expect::One, false, false, false},
    {"NotADatabase", Edge::NotADatabase, Expect::Zero, Expect::Zero, true, false, false},
    {"Empty", Edge::Empty, Expect::Model, Expect::Model, true, false, false},
    {"TriggerAbort", Edge::TriggerAbort, Expect::One, Expect::Zero, false, false, false},
    {"TriggerFail", Edge::TriggerFail, Expect::One, Expect::Zero, false, false, false},
    {"Check", Edge::Check, Expect::One, Expect::Model, false, false, false},
    {"UniqueIndex", Edge::UniqueIndex, Expect::One, Expect::Model, false, false, false},
    {"Wal", Edge::Wal, Expect::One, Expect::One, false, false, false},
    {"ReadOnlyFile", Edge::ReadOnlyFile, Expect::One, Expect::Zero, false, true, false},
    {"ReadOnlyDirectory", Edge::ReadOnlyDirectory, Expect::One, Expect::Zero, false, true, false},
    {"UserDirectory", Edge::UserDirectory, Expect::One, Expect::One, false, false, false},
    // The file refused a writer when the store opened it, then takes one again: write-protected
    // (a POSIX cell: no mode that Windows lets a test set binds its user), or held by another
    // program that shares only reading (a Windows cell: POSIX has no sharing modes).
    {"ReadOnlyAtOpen", Edge::ReadOnlyAtOpen, Expect::One, Expect::Zero, false, true, true},
    {"HeldAtOpen", Edge::HeldAtOpen, Expect::One, Expect::Zero, false, false, true},
};

std::string User() {
    return Narrow(kCatalogueUser);
}

std::string BaselineDir() {
    return ScratchDir() + "edge-baseline/";
}

std::string ReleaseFile() {
    return AppDir() + "edge-release";
}

// ---- The cell, in its own process ----

// Another process's lock on the file, held until the release file appears (or a minute passes,
// so that a holder whose cell was killed does not stay). Arguments: file, kind, release file.
// Prints "locked" once the lock is held.
VAULTRY_TEST_CHILD(edge_lock_holder) {
    if (args.size() != 3) {
        return 2;
    }
    const char* begin = args[1] == "shared"     ? "begin; select count(*) from sqlite_master;"
                        : args[1] == "reserved" ? "begin immediate;"
                                                : "begin exclusive;";
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(args[0].c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, begin, nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return 3;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!FileExists(args[2]) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sqlite3_exec(db, "rollback;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}

class LockHolder {
public:
    bool Start(const std::string& path, const char* kind) {
        int out[2];
        if (!os::MakePipe(out)) {
            return false;
        }
        m_pid = StartChild("edge_lock_holder", {path, kind, ReleaseFile()}, out[1]);
        os::CloseFd(out[1]);
        const std::string ready = m_pid > 0 ? ReadLine(out[0]) : "";
        os::CloseFd(out[0]);
        return ready == "locked";
    }
    void Release() {
        if (m_pid > 0) {
            WriteFile(ReleaseFile(), "");
            EXPECT_EQ(WaitChild(m_pid), 0) << "the lock holder";
            m_pid = -1;
            std::filesystem::remove(os::PathOf(ReleaseFile()));
        }
    }
    ~LockHolder() { Release(); }

private:
    int m_pid = -1;
};

std::vector<const char*> TablesOf(VaultryFile file) {
    std::vector<const char*> tables;
    for (const OtherUniqueColumn& column : kOtherUniqueColumns) {
        if (column.file == file) {
            tables.push_back(column.table);
        }
    }
    return tables;
}

// Another writer rebuilds each table with the CREATE text given (its rows kept).
void RebuildTables(const std::string& path, const std::vector<std::string>& creates,
                   const std::vector<const char*>& tables) {
    Db other(path);
    other.Exec("pragma ignore_check_constraints = on; begin;");
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const std::string table = tables[i];
        other.Exec("alter table " + table + " rename to edge_old; " + creates[i] +
                   "; insert into " + table + " select * from edge_old; drop table edge_old;");
    }
    other.Exec("commit; pragma ignore_check_constraints = off;");
}

// One condition on one file: formed, then lifted. Form() returns false, with the reason in
// skipped, where the system cannot form it.
class Edges {
public:
    Edges(const Condition& condition, VaultryFile file, CVaultry& store)
        : m_condition(condition), m_file(file), m_path(PathOf(file, User())), m_store(store) {}

    bool Form(std::string& skipped) {
        const bool replacing = m_condition.replaces || m_condition.edge == Edge::Symlink;
        if (replacing && os::kWindows) {
            // Windows refuses to remove or replace a file a connection holds open.
            m_store.CloseDb();
        }
        const std::filesystem::path path = os::PathOf(m_path);
        std::error_code error;
        switch (m_condition.edge) {
            case Edge::LockShared:
                return Lock("shared");
            case Edge::LockReserved:
                return Lock("reserved");
            case Edge::LockExclusive:
                return Lock("exclusive");
            case Edge::Removed:
                return KeepOriginal() && std::filesystem::remove(path, error);
            case Edge::Directory:
                return KeepOriginal() && std::filesystem::remove(path, error) &&
                       std::filesystem::create_directory(path, error);
            case Edge::Fifo:
                if (os::kWindows) {
                    skipped = "Windows has no FIFO";
                    return false;
                }
                return KeepOriginal() && std::filesystem::remove(path, error) &&
                       os::MakeFifo(m_path) && os::SetReadOnly(m_path, true);
            case Edge::Symlink: {
                if (os::kWindows) {
                    skipped = "a symbolic link needs a privilege on Windows";
                    return false;
                }
                // The file itself moves elsewhere, and a link at the path names it.
                const std::filesystem::path elsewhere = os::PathOf(AppDir() + "elsewhere");
                std::filesystem::create_directory(elsewhere, error);
                m_target = elsewhere / path.filename();
                std::filesystem::rename(path, m_target, error);
                std::filesystem::create_symlink(m_target, path, error);
                return !error;
            }
            case Edge::NotADatabase:
                if (!KeepOriginal()) {
                    return false;
                }
                WriteFile(m_path, Garbage());
                return true;
            case Edge::Empty:
                if (!KeepOriginal()) {
                    return false;
                }
                WriteFile(m_path, "");
                return true;
            case Edge::TriggerAbort:
            case Edge::TriggerFail: {
                const std::string raise = m_condition.edge == Edge::TriggerAbort ? "abort" : "fail";
                Db other(m_path);
                for (const char* table : TablesOf(m_file)) {
                    for (const char* event : {"insert", "update", "delete"}) {
                        other.Exec(std::string("create trigger edge_") + table + "_" + event +
                                   " before " + event + " on " + table + " begin select raise(" +
                                   raise + ", 'refused by another writer'); end;");
                    }
                }
                return true;
            }
            case Edge::Check: {
                std::vector<std::string> checked;
                {
                    Db other(m_path, true);
                    for (const char* table : TablesOf(m_file)) {
                        m_creates.push_back(other.Scalar(
                            std::string("select sql from sqlite_master where name = '") + table +
                            "';"));
                        const std::string& create = m_creates.back();
                        checked.push_back(create.substr(0, create.rfind(')')) + ", CHECK (0))");
                    }
                }
                RebuildTables(m_path, checked, TablesOf(m_file));
                return true;
            }
            case Edge::UniqueIndex: {
                Db other(m_path);
                for (const OtherUniqueColumn& column : kOtherUniqueColumns) {
                    if (column.file == m_file) {
                        other.Exec(std::string("create unique index edge_unique_") + column.table +
                                   " on " + column.table + "(" + column.column + ");");
                    }
                }
                return true;
            }
            case Edge::Wal: {
                Db other(m_path);
                return other.Scalar("pragma journal_mode = wal;") == "wal";
            }
            case Edge::ReadOnlyFile:
            case Edge::ReadOnlyAtOpen:
                return os::SetReadOnly(m_path, true);
            case Edge::HeldAtOpen:
                if (!os::kWindows) {
                    skipped = "POSIX has no sharing modes";
                    return false;
                }
                EXPECT_TRUE(m_hold.Start(m_path, true)) << "no hold sharing only reading";
                return true;
            case Edge::ReadOnlyDirectory:
                std::filesystem::permissions(
                    os::PathOf(Directory()),
                    std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec, error);
                return !error;
            case Edge::UserDirectory: {
                // A file stands where the new user's directory would be made.
                WriteFile(AppDir() + "UserData/blocked", "");
                EXPECT_EQ(m_store.OpenDb(u"blocked"), 0)
                    << "OpenDb returned 1 for a user whose directory cannot be made";
                return true;
            }
        }
        return false;
    }

    // What the condition leaves to check once the call and the close are done.
    void CheckBeforeLift() {
        // DelUserDb removes whatever is at the user file's path.
        if (m_condition.edge == Edge::NotADatabase && FileExists(m_path)) {
            EXPECT_TRUE(ReadFile(m_path) == Garbage()) << "the store rewrote a file not its own";
            EXPECT_FALSE(FileExists(m_path + "-journal")) << "a journal beside a file not its own";
        }
        if (m_condition.edge == Edge::Wal && FileExists(m_path)) {
            Db other(m_path, true);
            EXPECT_EQ(other.Scalar("pragma journal_mode;"), "wal")
                << "the store's close switched another writer's file out of WAL mode";
        }
    }

    void Lift() {
        std::error_code error;
        // A condition in the file went with it when the call removed the file (DelUserDb).
        const bool inTheFile = !m_condition.replaces && m_condition.edge != Edge::Symlink &&
                               m_condition.edge != Edge::ReadOnlyDirectory &&
                               m_condition.edge != Edge::UserDirectory && !IsLock();
        if (inTheFile && !FileExists(m_path)) {
            return;
        }
        switch (m_condition.edge) {
            case Edge::LockShared:
            case Edge::LockReserved:
            case Edge::LockExclusive:
                m_holder.Release();
                return;
            case Edge::Removed:
            case Edge::Directory:
            case Edge::Fifo:
            case Edge::NotADatabase:
            case Edge::Empty:
                os::RemoveTree(m_path);
                WriteFile(m_path, m_original);
                return;
            case Edge::Symlink:
                std::filesystem::remove(os::PathOf(m_path), error);
                std::filesystem::rename(m_target, os::PathOf(m_path), error);
                EXPECT_FALSE(error) << error.message();
                return;
            case Edge::TriggerAbort:
            case Edge::TriggerFail: {
                Db other(m_path);
                for (const char* table : TablesOf(m_file)) {
                    for (const char* event : {"insert", "update", "delete"}) {
                        other.Exec(std::string("drop trigger edge_") + table + "_" + event + ";");
                    }
                }
                return;
            }
            case Edge::Check:
                RebuildTables(m_path, m_creates, TablesOf(m_file));
                return;
            case Edge::UniqueIndex: {
                Db other(m_path);
                for (const char* table : TablesOf(m_file)) {
                    other.Exec(std::string("drop index edge_unique_") + table + ";");
                }
                return;
            }
            case Edge::Wal: {
                Db other(m_path);
                EXPECT_EQ(other.Scalar("pragma journal_mode = delete;"), "delete");
                return;
            }
            case Edge::ReadOnlyFile:
            case Edge::ReadOnlyAtOpen:
                EXPECT_TRUE(os::SetReadOnly(m_path, false));
                return;
            case Edge::HeldAtOpen:
                m_hold.Release();
                return;
            case Edge::ReadOnlyDirectory:
                std::filesystem::permissions(os::PathOf(Directory()),
                                             std::filesystem::perms::owner_all, error);
                EXPECT_FALSE(error) << error.message();
                return;
            case Edge::UserDirectory:
                std::filesystem::remove(os::PathOf(AppDir() + "UserData/blocked"), error);
                return;
        }
    }

private:
    static std::string Garbage() { return "GARBAGE!" + Pattern(4088, 7); }

    // Another process holds the file: a lock, or a hold of the file itself.
    bool IsLock() const {
        return m_condition.edge == Edge::LockShared || m_condition.edge == Edge::LockReserved ||
               m_condition.edge == Edge::LockExclusive || m_condition.edge == Edge::HeldAtOpen;
    }

    bool Lock(const char* kind) {
        EXPECT_TRUE(m_holder.Start(m_path, kind)) << "no " << kind << " lock";
        return true;
    }

    bool KeepOriginal() {
        m_original = ReadFile(m_path);
        return !m_original.empty();
    }

    std::string Directory() const { return InfoOf(m_file).inUserDir ? UserDir(User()) : AppDir(); }

    const Condition& m_condition;
    const VaultryFile m_file;
    const std::string m_path;
    CVaultry& m_store;
    LockHolder m_holder;
    FileHold m_hold;
    std::string m_original;
    std::filesystem::path m_target;
    std::vector<std::string> m_creates;
};

// A write to the file that must succeed once the condition is lifted, taken into the model.
void WriteAgain(CVaultry& store, VaultryFile file, StoreModel& model) {
    switch (file) {
        case VAULTRY_FILE_DEFAULT_PARAM_CONFIG:
            EXPECT_EQ(store.SaveDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE{9}, "again", 5), 1);
            model.SaveBlob(false, 9, "again");
            return;
        case VAULTRY_FILE_USER_PARAM_CONFIG:
            EXPECT_EQ(store.SavUserConfigParamBlobInfo(E_DB_CONFIG_TYPE{9}, "again", 5), 1);
            model.SaveBlob(true, 9, "again");
            return;
        case VAULTRY_FILE_EMAIL: {
            const _E_MAIL mail = Mail(19, kCatalogueMailReference, u"again");
            EXPECT_EQ(store.SaveEmail(mail), 1);
            model.SaveMail(mail);
            return;
        }
        case VAULTRY_FILE_NEWS:
            EXPECT_EQ(store.SaveNews(u"again", u"again"), 1);
            model.SaveNews(u"again", u"again");
            return;
        case VAULTRY_FILE_ACCOUNT:
            EXPECT_EQ(store.SaveUserHandInfo(u"again", 1, 1.0f), 1);
            model.SaveHand(u"again", 1, 1.0f);
            return;
        case VAULTRY_FILE_NONE:
            break;
    }
    ADD_FAILURE() << "no file to write again";
}

SnapshotScope Scope() {
    SnapshotScope scope = CatalogueScope();
    scope.configTypes.push_back(9);
    scope.newsIds.push_back(u"again");
    scope.accounts.push_back(u"again");
    return scope;
}

void RestoreBaseline() {
    ResetAppDir();
    MakeDirectory(AppDir() + "UserData");
    MakeDirectory(UserDir(User()));
    for (const StoreFileInfo& info : kStoreFiles) {
        WriteFile(PathOf(info.file, User()), ReadFile(BaselineDir() + info.name));
    }
}

bool GiveCellToUnprivileged() {
    bool given = os::GiveToUnprivileged(AppDir()) &&
                 os::GiveToUnprivileged(AppDir() + "UserData") &&
                 os::GiveToUnprivileged(UserDir(User()));
    for (const StoreFileInfo& info : kStoreFiles) {
        given = given && os::GiveToUnprivileged(PathOf(info.file, User()));
    }
    return given && os::DropPrivileges();
}

int64_t Slept() {
    return FaultVfs::SleptMicros();
}

// The cell; returns the reason when it was skipped.
std::string RunCell(const Condition& condition, const Member& member) {
    FaultVfs::Install();
    FaultVfs::CountSleeps(true);
    RestoreBaseline();
    if (condition.unprivileged) {
        if (os::kWindows) {
            return "the tests' user on Windows is bound by no file mode that can be set";
        }
        if (!GiveCellToUnprivileged()) {
            ADD_FAILURE() << "cannot run the cell as an unprivileged user";
            return "";
        }
    }
    StoreModel model = CatalogueBaselineModel();
    CVaultry* store = CVaultry::GetInstance();
    if (store == nullptr || store->OpenDb(kCatalogueUser) != 1) {
        ADD_FAILURE() << "no store on the baseline";
        return "";
    }
    Edges edges(condition, member.file, *store);
    std::string skipped;
    const bool beforeOpen = condition.unprivileged || condition.atOpen;
    if (beforeOpen && !edges.Form(skipped)) {
        if (skipped.empty() && !condition.unprivileged) {
            ADD_FAILURE() << "the condition could not be formed";
        }
        return skipped.empty() ? "the condition could not be formed" : skipped;
    }
    // The store's connections are open, as a host's are after its first calls; where the
    // condition comes before the store opens, it meets them on its first call.
    if (!beforeOpen) {
        ExpectSnapshot(model, "the baseline", TakeSnapshot(*store, Scope()), Scope());
    }
    if (!beforeOpen && !edges.Form(skipped)) {
        if (skipped.empty()) {
            ADD_FAILURE() << "the condition could not be formed";
        }
        return skipped;
    }

    const StoreModel before = model;
    StoreModel during = condition.edge == Edge::Removed || condition.edge == Edge::Empty
                            ? CatalogueBaselineModel(&member.file)
                            : model;
    MemberResult result;
    int64_t start = Slept();
    result.status = member.call(*store, result);
    store = CVaultry::GetInstance();
    // A member that closes connections is a close: it waits for nothing.
    EXPECT_LE(Slept() - start, member.reach == Reach::Connections ? 0 : kOneBusyWaitMicros)
        << "the call waited " << (Slept() - start) / 1000 << " ms of busy timeouts";
    const Expect expect = member.reach != Reach::File     ? Expect::One
                          : member.access == Access::Read ? condition.read
                                                          : condition.write;
    if (expect != Expect::Model) {
        EXPECT_EQ(result.status, expect == Expect::One ? 1 : 0) << "the status";
    }
    ReadIntoModel(member, result, during);
    if (condition.edge == Edge::Removed || condition.edge == Edge::Empty) {
        // The file now at the path holds what the model says.
        ExpectSnapshot(during, "the file that replaced the store's", TakeSnapshot(*store, Scope()),
                       Scope());
    }

    auto close = [&] {
        start = Slept();
        store->CloseDb();
        EXPECT_EQ(Slept() - start, 0) << "the close waited for another process's lock";
    };
    if (condition.atOpen) {
        // With the connection the call opened still open: the write again must reopen it.
        edges.Lift();
    } else {
        close();
        edges.CheckBeforeLift();
        edges.Lift();
    }

    model = condition.replaces ? before : during;
    if (condition.edge == Edge::UserDirectory || member.id == MemberId::DelUserDb ||
        member.id == MemberId::OpenDb || member.id == MemberId::ReleaseInstance) {
        EXPECT_EQ(store->OpenDb(kCatalogueUser), 1);
    }
    WriteAgain(*store, member.file, model);
    if (condition.atOpen) {
        close();
    }
    CVaultry::ReleaseInstance();
    store = CVaultry::GetInstance();
    EXPECT_EQ(store->OpenDb(kCatalogueUser), 1);
    ExpectSnapshot(model, "a new store after the condition", TakeSnapshot(*store, Scope()),
                   Scope());
    CVaultry::ReleaseInstance();
    ExpectFilesIntact(User());
    return "";
}

std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

// Reports each failure as a line "failure <text>", a skip as "skip <reason>", and "done".
VAULTRY_TEST_CHILD(edge_cell) {
    if (args.size() != 2) {
        return 2;
    }
    const Condition& condition = kConditions[std::stoul(args[0])];
    const Member& member = kMembers[std::stoul(args[1])];
    ::testing::TestPartResultArray failures;
    std::string skipped;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
        skipped = RunCell(condition, member);
    }
    for (int i = 0; i < failures.size(); ++i) {
        const ::testing::TestPartResult& part = failures.GetTestPartResult(i);
        if (part.failed()) {
            std::printf("failure %s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                        part.line_number(), OneLine(part.message()).c_str());
        }
    }
    if (!skipped.empty()) {
        std::printf("skip %s\n", skipped.c_str());
    }
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}

// ---- The matrix, in the test process ----

int WatchdogMillis() {
    // A cell takes well under a second (a few under an emulator); the watchdog only has to tell
    // a hang from slowness, and a matrix of hanging cells must still end within the test's time
    // limit. VAULTRY_EDGE_WATCHDOG_SECONDS sets another bound.
    const char* setting = std::getenv("VAULTRY_EDGE_WATCHDOG_SECONDS");
    const int seconds = setting != nullptr ? std::atoi(setting) : 0;
    return (seconds > 0 ? seconds : 10) * 1000;
}

struct CellReport {
    std::vector<std::string> failures;
    std::string skipped;
};

CellReport RunCellChild(std::size_t condition, std::size_t member) {
    CellReport report;
    int out[2];
    if (!os::MakePipe(out)) {
        report.failures.push_back("no pipe");
        return report;
    }
    const int pid =
        StartChild("edge_cell", {std::to_string(condition), std::to_string(member)}, out[1]);
    os::CloseFd(out[1]);
    if (pid < 0) {
        os::CloseFd(out[0]);
        report.failures.push_back("the cell's process could not be started");
        return report;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(WatchdogMillis());
    std::string pending;
    bool done = false;
    bool hung = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || !os::WaitReadable(out[0], static_cast<int>(left))) {
            hung = true;
            break;
        }
        char buffer[4096];
        const long n = os::ReadSome(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (line.rfind("failure ", 0) == 0) {
                report.failures.push_back(line.substr(8));
            } else if (line.rfind("skip ", 0) == 0) {
                report.skipped = line.substr(5);
            } else if (line == "done") {
                done = true;
            }
        }
    }
    if (hung) {
        os::Kill(pid);
    }
    os::CloseFd(out[0]);
    const int status = WaitChild(pid);
    if (hung) {
        report.failures.push_back("no result within " + std::to_string(WatchdogMillis() / 1000) +
                                  " s: the cell hangs");
    } else if (!done || status != 0) {
        report.failures.push_back("the cell ended without its result, exit status " +
                                  std::to_string(status));
    }
    return report;
}

class EdgeMatrixTest : public ::testing::TestWithParam<std::size_t> {
protected:
    // The baseline's files, made once through the store; every cell starts from a copy.
    static void SetUpTestSuite() {
        CVaultry::ReleaseInstance();
        ResetAppDir();
        CVaultry* store = CVaultry::GetInstance();
        ASSERT_EQ(store->OpenDb(kCatalogueUser), 1);
        ASSERT_EQ(StoreCatalogueBaseline(*store), 1);
        CVaultry::ReleaseInstance();
        MakeDirectory(BaselineDir());
        for (const StoreFileInfo& info : kStoreFiles) {
            WriteFile(BaselineDir() + info.name, ReadFile(PathOf(info.file, User())));
        }
        ResetAppDir();
    }
};

TEST_P(EdgeMatrixTest, EveryMemberIsHonestAndTheStoreWorksAgain) {
    const Condition& condition = kConditions[GetParam()];
    const auto started = std::chrono::steady_clock::now();
    int skipped = 0;
    int failed = 0;
    std::string skipReason;
    for (std::size_t member = 0; member < kMemberCount; ++member) {
        const CellReport report = RunCellChild(GetParam(), member);
        if (!report.skipped.empty()) {
            ++skipped;
            skipReason = report.skipped;
        }
        failed += report.failures.empty() ? 0 : 1;
        for (const std::string& failure : report.failures) {
            ADD_FAILURE() << condition.name << " x " << kMembers[member].name << ": " << failure;
        }
    }
    ResetAppDir();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("[ figures  ] %s: %zu cells, %d skipped%s%s, %d failed, %.1f s\n", condition.name,
                kMemberCount, skipped, skipped > 0 ? ": " : "", skipReason.c_str(), failed,
                seconds);
    RecordProperty("cells_skipped", skipped);
}

INSTANTIATE_TEST_SUITE_P(Edges, EdgeMatrixTest,
                         ::testing::Range(std::size_t{0}, std::size(kConditions)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(kConditions[info.param].name);
                         });

}  // namespace
}  // namespace vaultry::test
