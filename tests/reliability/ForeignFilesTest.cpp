// Store files that are not what the store expects: garbage, a table of another shape, a file
// locked by another process, a read-only file. Every member on such a file gives a clear status,
// leaves the file as it is, and the other files keep working.
#include <sqlite3.h>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/HostileInput.h"
#include "tests/support/catalogue/MemberCatalogue.h"
#include "tests/support/catalogue/MemberCatalogueData.h"
#include "tests/support/fixtures/Children.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/fixtures/TestSupport.h"
#include "tests/support/model/StoreModel.h"
#include "tests/support/platform/TestPlatform.h"

namespace vaultry::test {
namespace {

int Call(const Member& member, CVaultry& store) {
    MemberResult result;
    return member.call(store, result);
}

class ForeignFilesTest : public HostileInputTest {};

// A file that is not a database where a store file should be: every member on it reports 0,
// the file is neither rewritten nor "repaired", the other files keep working, and once the host
// puts the real file back the same store reads it without a restart.
TEST_F(ForeignFilesTest, AFileThatIsNotADatabaseIsReportedAndLeftAsItIs) {
    ASSERT_NO_FATAL_FAILURE(UseCatalogueBaseline());
    std::mt19937 random(3);
    std::string garbage(8192, '\0');
    for (char& byte : garbage) {
        byte = static_cast<char>(random());
    }
    garbage.replace(0, 8, "GARBAGE!");
    for (const StoreFileInfo& info : kStoreFiles) {
        const VaultryFile file = info.file;
        SCOPED_TRACE(info.name);
        store->CloseDb();
        const std::string path = CataloguePath(file);
        const std::string original = ReadFile(path);
        ASSERT_FALSE(original.empty());
        WriteFile(path, garbage);
        for (const Member* member : MembersOn(file)) {
            EXPECT_EQ(Call(*member, *store), 0) << member->name;
        }
        EXPECT_TRUE(ReadFile(path) == garbage);
        EXPECT_FALSE(FileExists(path + "-journal"));
        ExpectBaselineReads([file](const Member& member) { return member.file == file; });
        WriteFile(path, original);
        ExpectBaseline();
    }
}

// A table of another shape (another writer's schema): the members on it report 0 and change it
// not; the other tables of the same file, and the other files, are unaffected.
TEST_F(ForeignFilesTest, ATableOfAnotherShapeGivesAClearZero) {
    ASSERT_NO_FATAL_FAILURE(UseCatalogueBaseline());
    struct OtherShape {
        const char* name;
        VaultryFile file;
        const char* table;
        const char* replace;
        std::vector<std::string> failing;
    };
    const OtherShape cases[] = {
        {"NewsTable with one column",
         VAULTRY_FILE_NEWS,
         "NewsTable",
         "drop table NewsTable; create table NewsTable (Id); insert into NewsTable "
         "values('plant');",
         {"SaveNews", "LoadNews"}},
        {"DealTable without its value and text columns",
         VAULTRY_FILE_USER_PARAM_CONFIG,
         "DealTable",
         "drop table DealTable; create table DealTable (deal_id number(8), time number(8), "
         "PRIMARY KEY(deal_id)); insert into DealTable values(7, 500);",
         {"SaveDealInfo", "LoadOneDealInfo", "LoadDealInfo"}},
    };
    for (const OtherShape& shape : cases) {
        SCOPED_TRACE(shape.name);
        store->CloseDb();
        std::string schema;
        {
            Db db(CataloguePath(shape.file));
            db.Exec(shape.replace);
            schema = db.Scalar(std::string("select sql from sqlite_master where name = '") +
                               shape.table + "';");
        }
        for (const Member* member : MembersOn(shape.file)) {
            if (std::find(shape.failing.begin(), shape.failing.end(), member->name) !=
                shape.failing.end()) {
                EXPECT_EQ(Call(*member, *store), 0) << member->name;
            }
        }
        Db db(CataloguePath(shape.file), true);
        EXPECT_EQ(db.Scalar(std::string("select sql from sqlite_master where name = '") +
                            shape.table + "';"),
                  schema);
        EXPECT_EQ(db.Scalar(std::string("select count(*) from ") + shape.table + ";"), "1");
        EXPECT_EQ(db.Scalar("pragma integrity_check;"), "ok");
    }
    st_Deal_Info_S deal;
    deal.symbol = u"untouched";
    EXPECT_EQ(store->LoadOneDealInfo(catalogue::PlantedDeal().deal_id, deal), 0);
    EXPECT_EQ(deal.symbol, u"untouched");
    // Every other read, of the same files too, still gives the baseline.
    ExpectBaselineReads([&cases](const Member& member) {
        return std::any_of(std::begin(cases), std::end(cases), [&member](const OtherShape& shape) {
            return std::find(shape.failing.begin(), shape.failing.end(), member.name) !=
                   shape.failing.end();
        });
    });
}

// Another writer's spelling of a table name: SQL resolves names without regard to the case of
// ASCII letters, so a store table that another writer created as "dealtable" or "NEWSTABLE" is
// the store's table. Every member on it works as on the store's own spelling; none creates the
// table a second time (which the engine would refuse on every call).
TEST_F(ForeignFilesTest, AStoreTableSpeltInAnotherCaseIsTheStoresTable) {
    ASSERT_NO_FATAL_FAILURE(UseCatalogueBaseline());
    store->CloseDb();
    std::vector<std::string> spellings;
    for (const StoreFileInfo& info : kStoreFiles) {
        Db db(CataloguePath(info.file));
        for (const std::string& table :
             db.Rows("select name from sqlite_master where type = 'table';")) {
            std::string other = table;
            for (char& c : other) {
                if (c >= 'a' && c <= 'z') {
                    c = static_cast<char>(c - 'a' + 'A');
                } else if (c >= 'A' && c <= 'Z') {
                    c = static_cast<char>(c - 'A' + 'a');
                }
            }
            // A rename to another case of the same name is refused as a clash with itself.
            db.Exec("alter table " + table + " rename to vaultry_respelt;");
            db.Exec("alter table vaultry_respelt rename to " + other + ";");
            spellings.push_back(other);
        }
    }
    ASSERT_FALSE(spellings.empty());
    ExpectBaseline();
    for (const StoreFileInfo& info : kStoreFiles) {
        SCOPED_TRACE(info.name);
        Db db(CataloguePath(info.file), true);
        // Each file still holds only the other writer's spellings.
        for (const std::string& table :
             db.Rows("select name from sqlite_master where type = 'table';")) {
            EXPECT_NE(std::find(spellings.begin(), spellings.end(), table), spellings.end())
                << table;
        }
    }
}

// Another writer's schema refuses rows: a trigger (RAISE(ABORT) or RAISE(FAIL)), a unique index
// on another column, a CHECK. The refused entry is not stored, so its member reports 0 (and a
// save-all keeps the host's list); only an entry whose own key is stored already is the skip.
// Every row's table holds what it held before.
TEST_F(ForeignFilesTest, AnotherWritersConstraintFailsTheEntryUnlessItsOwnKeyIsStored) {
    const std::string refuse = " begin select raise(abort, 'refused by another writer'); end;";
    auto saveDeal = [](CVaultry& s, uint64_t id) {
        st_Deal_Info_S deal;
        deal.deal_id = id;
        const std::vector<st_Deal_Info_S> deals{deal};
        return s.SaveDealInfo(&deals);
    };
    struct Refusal {
        const char* name;
        VaultryFile file;
        const char* table;
        std::string schema;
        std::function<int(CVaultry&)> call;
        int expected;
    };
    const Refusal cases[] = {
        {"a trigger refuses a new deal", VAULTRY_FILE_USER_PARAM_CONFIG, "DealTable",
         "create trigger refuse before insert on DealTable" + refuse,
         [&](CVaultry& s) { return saveDeal(s, 99); }, 0},
        {"a trigger refuses a deal whose id is stored", VAULTRY_FILE_USER_PARAM_CONFIG, "DealTable",
         "create trigger refuse before insert on DealTable" + refuse,
         [&](CVaultry& s) { return saveDeal(s, kPlantDealId); }, 1},
        {"a trigger refuses a mail", VAULTRY_FILE_EMAIL, "EmailTable",
         "create trigger refuse before insert on EmailTable" + refuse,
         [](CVaultry& s) {
             _E_MAIL mail;
             mail.Id = 99;
             return s.SaveEmail(mail);
         },
         0},
        {"RAISE(FAIL) refuses an article", VAULTRY_FILE_NEWS, "NewsTable",
         "create trigger refuse before insert on NewsTable begin select raise(fail, 'no'); end;",
         [](CVaultry& s) { return s.SaveNews(u"probe", u"x"); }, 0},
        {"a trigger refuses a default configuration block", VAULTRY_FILE_DEFAULT_PARAM_CONFIG,
         "ParamConfigBlob", "create trigger refuse before insert on ParamConfigBlob" + refuse,
         [](CVaultry& s) { return s.SaveDefaultConfigParamBlobInfo(kProbeType, "probe", 5); }, 0},
        {"a trigger refuses a user configuration block", VAULTRY_FILE_USER_PARAM_CONFIG,
         "ParamConfigBlob", "create trigger refuse before insert on ParamConfigBlob" + refuse,
         [](CVaultry& s) { return s.SavUserConfigParamBlobInfo(kProbeType, "probe", 5); }, 0},
        {"a unique index on another column refuses a default layout",
         VAULTRY_FILE_DEFAULT_PARAM_CONFIG, "LayoutConfigBlob",
         "create unique index one_per_type on LayoutConfigBlob(id);",
         [](CVaultry& s) { return s.SavDefaultLayoutBlobInfo(kPlantType, u"other", 1, 0, "p", 1); },
         0},
        {"a unique index on another column refuses a user layout", VAULTRY_FILE_USER_PARAM_CONFIG,
         "LayoutConfigBlob", "create unique index one_per_type on LayoutConfigBlob(id);",
         [](CVaultry& s) { return s.SavUserLayoutBlobInfo(kPlantType, u"other", 1, 0, "p", 1); },
         0},
        {"a trigger refuses the default save-all", VAULTRY_FILE_DEFAULT_PARAM_CONFIG,
         "LayoutConfigBlob", "create trigger refuse before update on LayoutConfigBlob" + refuse,
         [](CVaultry& s) {
             return SaveAllAsHost(s, kDefaultVariant, kPlantType, {{kPlantName, 4, 1}});
         },
         0},
        {"a trigger refuses the user save-all", VAULTRY_FILE_USER_PARAM_CONFIG, "LayoutConfigBlob",
         "create trigger refuse before update on LayoutConfigBlob" + refuse,
         [](CVaultry& s) {
             return SaveAllAsHost(s, kUserVariant, kPlantType, {{kPlantName, 5, 0}});
         },
         0},
        // Last: the table it makes holds no planted row.
        {"a CHECK refuses an article", VAULTRY_FILE_NEWS, "NewsTable",
         "drop table NewsTable; create table NewsTable (Id, Content check (Content != 'x'), "
         "PRIMARY KEY(Id));",
         [](CVaultry& s) { return s.SaveNews(u"probe", u"x"); }, 0},
    };
    for (const Refusal& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        store->CloseDb();
        const std::string everyRow = std::string("select * from ") + refusal.table + ";";
        std::vector<std::string> before;
        {
            Db db(PathOf(refusal.file));
            db.Exec(refusal.schema);
            before = db.Rows(everyRow);
        }
        EXPECT_EQ(refusal.call(*store), refusal.expected);
        store->CloseDb();
        Db db(PathOf(refusal.file));
        EXPECT_EQ(db.Rows(everyRow), before);
        EXPECT_EQ(db.Scalar("pragma integrity_check;"), "ok");
        db.Exec("drop trigger if exists refuse; drop index if exists one_per_type;");
    }
    ExpectPlantedRows({VAULTRY_FILE_NEWS});
}

// Another process holds an exclusive lock on the file for about a second, with a row of its own
// in the transaction. Arguments: file, SQL to run under the lock, milliseconds to hold it.
// Prints "locked" once the lock is held.
VAULTRY_TEST_CHILD(hold_exclusive_lock) {
    sqlite3* db = nullptr;
    if (args.size() != 3 ||
        sqlite3_open_v2(args[0].c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        return 2;
    }
    sqlite3_busy_timeout(db, 10000);
    if (sqlite3_exec(db, "begin exclusive;", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, args[1].c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        return 3;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[2])));
    const int commit = sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return commit == SQLITE_OK ? 0 : 4;
}

TEST_F(ForeignFilesTest, AFileLockedByAnotherProcessIsWaitedForAndThenUsed) {
    struct Locked {
        VaultryFile file;
        const char* childSql;
        int (*write)(CVaultry& s);
        // Reads the row the other process wrote under its lock.
        bool (*seesOtherRow)(CVaultry& s);
    };
    const Locked cases[] = {
        {VAULTRY_FILE_NEWS, "insert into NewsTable values('child', 'held');",
         [](CVaultry& s) { return s.SaveNews(u"parent", u"waited"); },
         [](CVaultry& s) {
             std::u16string content;
             return s.LoadNews(u"child", content) == 1 && content == u"held";
         }},
        {VAULTRY_FILE_DEFAULT_PARAM_CONFIG, "insert into ParamConfigBlob values(77, x'6368');",
         [](CVaultry& s) { return s.SaveDefaultConfigParamBlobInfo(kProbeType, "waited", 6); },
         [](CVaultry& s) {
             char buffer[2] = {};
             int length = 0;
             return s.LoadDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE{77}, buffer, length) == 1 &&
                    std::string(buffer, 2) == "ch";
         }},
        {VAULTRY_FILE_ACCOUNT, "insert into allaccount values('child', 0, 3, 0.5);",
         [](CVaultry& s) { return s.SaveUserHandInfo(u"parent", 1, 1.0f); },
         [](CVaultry& s) {
             int check = 0;
             float hand = 0.0f;
             return s.LoadDeaultHandInfo(u"child", check, hand) == 1 && check == 3;
         }},
    };
    for (const Locked& row : cases) {
        SCOPED_TRACE(FileName(row.file));
        int pipeFds[2];
        ASSERT_TRUE(os::MakePipe(pipeFds));
        const int pid =
            StartChild("hold_exclusive_lock", {PathOf(row.file), row.childSql, "1000"}, pipeFds[1]);
        os::CloseFd(pipeFds[1]);
        ASSERT_GT(pid, 0);
        const std::string ready = ReadLine(pipeFds[0]);
        os::CloseFd(pipeFds[0]);
        ASSERT_EQ(ready, "locked");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(row.write(*store), 1);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        EXPECT_EQ(WaitChild(pid), 0);
        EXPECT_TRUE(row.seesOtherRow(*store));
        std::printf("[ figures  ] %s locked by another process for 1000 ms: write waited %lld ms\n",
                    FileName(row.file), static_cast<long long>(waited.count()));
    }
    ExpectPlantedRows();
}

// Runs every member on one store file in a store of this process and prints "<member> <status>"
// as each returns; the exit status of a child that does so.
int CallMembersAndPrint(VaultryFile file) {
    CVaultry* store = CVaultry::GetInstance();
    if (store == nullptr || store->OpenDb(kCatalogueUser) != 1) {
        return 4;
    }
    for (const Member* member : MembersOn(file)) {
        std::printf("%s %d\n", member->name, Call(*member, *store));
        std::fflush(stdout);
    }
    CVaultry::ReleaseInstance();
    return 0;
}

// Arguments: file index.
VAULTRY_TEST_CHILD(call_members) {
    if (args.size() != 1) {
        return 2;
    }
    return CallMembersAndPrint(static_cast<VaultryFile>(std::stoi(args[0])));
}

// What a child wrote until it ended, or until the bound passed, when it is killed: a member that
// hangs fails its row instead of stopping the run.
std::string OutputWithin(int pid, int readEnd, std::chrono::seconds bound, bool& killed) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + bound;
    killed = false;
    std::string output;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (!killed &&
            !os::WaitReadable(readEnd, std::max<int>(0, static_cast<int>(left.count())))) {
            os::Kill(pid);
            killed = true;
        }
        char buffer[4096];
        const long n = os::ReadSome(readEnd, buffer, sizeof buffer);
        if (n <= 0) {
            // A child on Windows writes its lines in text mode, ending them with "\r\n".
            output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
            return output;
        }
        output.append(buffer, static_cast<std::size_t>(n));
    }
}

// Something other than a file where a store file should be: a FIFO (whose first read would block
// for ever), a socket, a device, a directory, or a link to one of them. Every member on it
// returns 0 at once, through its failure path, and leaves it as it is; a link to a real store
// file is that file. Each row runs in a child with a bound, so a hang is the row's failure.
TEST_F(ForeignFilesTest, AnythingButARegularFileAtAStorePathIsRefusedAtOnce) {
    struct NotAFile {
        const char* name;
        // Makes it at the path, with the store file moved to aside; false when this system cannot.
        std::function<bool(const std::string& path, const std::string& aside)> make;
        bool refused;
        // Where it lies: the file's own path, or its journal's.
        const char* at = "";
    };
    const NotAFile kinds[] = {
        {"a directory",
         [](const std::string& path, const std::string&) { return MakeDirectory(path); }, true},
#ifndef _WIN32
        {"a FIFO",
         [](const std::string& path, const std::string&) {
             return mkfifo(path.c_str(), 0600) == 0;
         },
         true},
        {"a socket",
         [](const std::string& path, const std::string&) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             if (path.size() >= sizeof address.sun_path) {
                 return false;
             }
             std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
             const int socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
             const bool bound =
                 socketFd >= 0 &&
                 bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
             if (socketFd >= 0) {
                 close(socketFd);
             }
             return bound;
         },
         true},
        {"a link to a device",
         [](const std::string& path, const std::string&) {
             return symlink("/dev/null", path.c_str()) == 0;
         },
         true},
        {"a link to a FIFO",
         [](const std::string& path, const std::string&) {
             return mkfifo((path + ".fifo").c_str(), 0600) == 0 &&
                    symlink((path + ".fifo").c_str(), path.c_str()) == 0;
         },
         true},
        {"a link to a directory",
         [](const std::string& path, const std::string&) {
             return MakeDirectory(path + ".dir") &&
                    symlink((path + ".dir").c_str(), path.c_str()) == 0;
         },
         true},
        {"a link to the store file",
         [](const std::string& path, const std::string& aside) {
             return symlink(aside.c_str(), path.c_str()) == 0;
         },
         false},
        // The engine opens a journal it finds beside a file to roll it back, for reading only,
        // and such an open of a FIFO waits for a writer.
        {"a FIFO where the journal lies",
         [](const std::string& path, const std::string& aside) {
             std::filesystem::copy_file(os::PathOf(aside), os::PathOf(path));
             return mkfifo((path + "-journal").c_str(), 0600) == 0;
         },
         true, "-journal"},
#endif
    };
    ASSERT_NO_FATAL_FAILURE(UseCatalogueBaseline());
    for (const StoreFileInfo& info : kStoreFiles) {
        const VaultryFile file = info.file;
        const std::string path = CataloguePath(file);
        const std::string aside = path + ".aside";
        const std::string original = ReadFile(path);
        for (const NotAFile& kind : kinds) {
            SCOPED_TRACE(std::string(info.name) + ", " + kind.name);
            store->CloseDb();
            ASSERT_EQ(std::rename(path.c_str(), aside.c_str()), 0);
            if (!kind.make(path, aside)) {
                std::printf("[ skipped  ] %s: this system cannot make %s there\n", info.name,
                            kind.name);
            } else {
                const std::filesystem::file_status before =
                    std::filesystem::status(os::PathOf(path + kind.at));
                int out[2];
                ASSERT_TRUE(os::MakePipe(out));
                const int pid = StartChild("call_members", {std::to_string(int(file))}, out[1]);
                os::CloseFd(out[1]);
                ASSERT_GT(pid, 0);
                bool killed = false;
                const std::string output =
                    OutputWithin(pid, out[0], std::chrono::seconds(20), killed);
                os::CloseFd(out[0]);
                const int status = WaitChild(pid);
                EXPECT_FALSE(killed) << "a member hangs; it printed:\n" << output;
                if (!killed) {
                    EXPECT_EQ(status, 0);
                }
                for (const Member* member : MembersOn(file)) {
                    const std::string line =
                        std::string(member->name) + " " + (kind.refused ? "0" : "1") + "\n";
                    EXPECT_NE(output.find(line), std::string::npos) << member->name << " in:\n"
                                                                    << output;
                }
                EXPECT_EQ(std::filesystem::status(os::PathOf(path + kind.at)).type(),
                          before.type());
                if (std::string(kind.at).empty()) {
                    EXPECT_FALSE(FileExists(path + "-journal"));
                }
            }
            os::RemoveTree(path);
            os::RemoveTree(path + ".fifo");
            os::RemoveTree(path + "-journal");
            os::RemoveTree(path + ".dir");
            ASSERT_EQ(std::rename(aside.c_str(), path.c_str()), 0);
            // The writes through a link landed in the file; the next kind starts from the baseline.
            WriteFile(path, original);
        }
    }
    ExpectBaseline();
}

// The exit status of call_members_unprivileged when the system lets it write the read-only file
// all the same (Wine run by root maps the attribute to a file mode, which root ignores).
constexpr int kReadOnlyNotEnforced = 5;

// Runs every member on one store file as an unprivileged user (when started as root, who
// ignores file modes) and prints "<member> <status>" per call. Arguments: file index.
VAULTRY_TEST_CHILD(call_members_unprivileged) {
    if (args.size() != 1) {
        return 2;
    }
    const auto file = static_cast<VaultryFile>(std::stoi(args[0]));
    if (!os::DropPrivileges()) {
        return 3;
    }
    if (os::CanWrite(PathOf(file, Narrow(kCatalogueUser)))) {
        return kReadOnlyNotEnforced;
    }
    return CallMembersAndPrint(file);
}

TEST_F(ForeignFilesTest, AReadOnlyStoreFileServesReadsAndRefusesWrites) {
    ASSERT_NO_FATAL_FAILURE(UseCatalogueBaseline());
    store->CloseDb();
    // The unprivileged child must reach the files; the directories get the usual modes.
    ASSERT_TRUE(os::AllowReading(AppDir()));
    for (const StoreFileInfo& info : kStoreFiles) {
        const VaultryFile file = info.file;
        SCOPED_TRACE(info.name);
        const std::string path = CataloguePath(file);
        const std::string before = ReadFile(path);
        ASSERT_TRUE(os::SetReadOnly(path, true));

        int pipeFds[2];
        ASSERT_TRUE(os::MakePipe(pipeFds));
        const int pid =
            StartChild("call_members_unprivileged", {std::to_string(int(file))}, pipeFds[1]);
        os::CloseFd(pipeFds[1]);
        ASSERT_GT(pid, 0);
        std::map<std::string, int> results;
        for (std::string line; !(line = ReadLine(pipeFds[0])).empty();) {
            const std::size_t space = line.rfind(' ');
            results[line.substr(0, space)] = std::stoi(line.substr(space + 1));
        }
        os::CloseFd(pipeFds[0]);
        const int status = WaitChild(pid);
        ASSERT_TRUE(os::SetReadOnly(path, false));
        if (status == kReadOnlyNotEnforced) {
            GTEST_SKIP() << "this system lets the test's user write a read-only file";
        }
        EXPECT_EQ(status, 0);

        for (const Member* member : MembersOn(file)) {
            ASSERT_EQ(results.count(member->name), 1u) << member->name;
            EXPECT_EQ(results[member->name], member->access == Access::Write ? 0 : 1)
                << member->name;
        }
        EXPECT_TRUE(ReadFile(path) == before);
        ExpectIntact(path);
    }
    ASSERT_TRUE(os::KeepPrivate(AppDir()));
    ExpectBaseline();
}

}  // namespace
}  // namespace vaultry::test
