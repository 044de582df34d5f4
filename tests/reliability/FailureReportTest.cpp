// The failure observer (vaultry/Diagnostics.h) as a host meets it: every kind of failure the
// suite provokes (refused arguments and names, I/O faults of the fault file system, another
// writer's triggers, a taken name, a directory where a store file belongs) is one record that
// names the member, the file, the code or reason, what the store did and the failed entry; a
// success, the intended skip and a 0 that is an answer are none. Then the observer's own rules:
// it may call back into the store, what it throws is dropped, and a C host's observer hears the
// same.
#include <sqlite3.h>
#include <vaultry/Diagnostics.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/reliability/ObserverFromC.h"
#include "tests/support/faults/FaultVfs.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/fixtures/StoreFixture.h"
#include "tests/support/fixtures/TestSupport.h"
#include "tests/support/model/Records.h"

namespace vaultry::test {
namespace {

const E_DB_CONFIG_TYPE kType{7};
const char kUser[] = "reported";
// A deal identifier the store refuses (2^63 and above), and the time of the tests' mails.
constexpr uint64_t kTooLarge = uint64_t{1} << 63;
constexpr int64_t kMailTime = 1700000000;

// One record as the observer heard it, copied out of the call.
struct Heard {
    std::string member;
    int file = -1;
    std::u16string path;
    int reason = -1;
    int code = -1;
    std::string codeName;
    std::u16string message;
    int action = -1;
    // Starts at -2 because -1 is a real answer (no single entry failed), so a record whose entry
    // was not filled in cannot pass for one.
    int64_t entry = -2;
};

// Reads up to the terminating zero unit, so the text must not be null and must be terminated.
std::u16string Copy(const uint16_t* text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text));
}

// The initialiser is positional: its order must follow the members of Heard, or a file number
// would land in the reason without a compile error. The strings become owned copies, so a test can
// compare them after the observer's call has returned.
Heard CopyOf(const VaultryFailure& failure) {
    return {failure.member,        failure.file,   Copy(failure.path),
            failure.reason,        failure.code,   failure.codeName,
            Copy(failure.message), failure.action, failure.entry};
}

// Records every failure while it lives; an optional reaction runs inside the observer's call.
class Recorder {
public:
    // Registers its own address as the context, once m_react is in place. The destructor sets the
    // observer to null whatever was registered in between, so an outer Recorder would hear nothing
    // after an inner one ends.
    explicit Recorder(std::function<void(const VaultryFailure&)> react = nullptr)
        : m_react(std::move(react)) {
        VaultrySetFailureObserver(&Recorder::Observe, this);
    }
    ~Recorder() { VaultrySetFailureObserver(nullptr, nullptr); }
    // A copy would have another address than the registered one, and its destructor would remove
    // the observer while the original still lives.
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::vector<Heard> heard;

private:
    // Static because the observer is a plain function pointer; the context leads back to the
    // Recorder. The record is stored before the reaction runs, so a reaction that throws or calls
    // the store still leaves its failure counted.
    static void Observe(const VaultryFailure* failure, void* context) {
        auto* self = static_cast<Recorder*>(context);
        self->heard.push_back(CopyOf(*failure));
        if (self->m_react) {
            self->m_react(*failure);
        }
    }

    std::function<void(const VaultryFailure&)> m_react;
};

class FailureReportTest : public StoreTest {
public:
    void SetUp() override {
        // Comes before the base fixture opens anything: SQLite binds a connection to its file
        // system when it opens, so a later install would not reach connections already open.
        FaultVfs::Install();
        StoreTest::SetUp();
        userDir = SelectUser(kUser);
    }
    void TearDown() override {
        // Faults go first, so that the base fixture's cleanup does not run into one that a test
        // left armed.
        FaultVfs::Lift();
        StoreTest::TearDown();
    }

    // The call under a fault of the file system (every such operation from the first on, or
    // only the first), lifted afterwards.
    int UnderFault(FaultOp op, int code, const std::function<int()>& call, bool persistent = true) {
        // The 1 in the armed plan means the first matching operation. Arming happens right before
        // the call, so operations of the row's preparation do not count towards it.
        FaultVfs::Arm({op, 1, code, persistent});
        const int status = call();
        FaultVfs::Lift();
        return status;
    }

    // Ends with a separator: file names are appended to it directly, and the C observer test
    // computes a path length from it.
    std::string userDir;
};

// What one row expects: exactly one record with these fields; the path ends with the file's name
// (nothing for VAULTRY_FILE_NONE), and an engine code comes with the engine's message.
struct Expected {
    std::string member;
    int file;
    int reason;
    int code;
    int action;
    // Index from 0 into the list the host passed, or -1 when the failure belongs to the call as a
    // whole. In a list of deals 1, 2, 3 a refused deal 2 is entry 1.
    int64_t entry;
    // Left empty by the rows whose code is 0, where the store itself refused or gave up and no
    // engine text exists.
    std::string codeName = "";
    std::string message = "";
};

struct Row {
    const char* name;
    // Prepares the store and its files; no record is expected from it.
    std::function<void(CVaultry&, FailureReportTest&)> arrange;
    // The failing call, returning the member's status (0 expected).
    std::function<int(CVaultry&, FailureReportTest&)> call;
    Expected expected;
};

void Nothing(CVaultry&, FailureReportTest&) {}

// Another writer's trigger on the user's file, which the store does not own.
void ForeignTrigger(CVaultry& store, FailureReportTest& test, const std::string& sql) {
    store.CloseDb();
    Db other(test.userDir + FileName(VAULTRY_FILE_USER_PARAM_CONFIG));
    other.Exec(sql);
}

std::vector<Row> Rows() {
    const Expected refusedDealList{"SaveDealInfo",
                                   VAULTRY_FILE_USER_PARAM_CONFIG,
                                   VAULTRY_REASON_REFUSED_ARGUMENT,
                                   0,
                                   VAULTRY_ACTION_REFUSED,
                                   -1};
    return {
        {"NegativeLengthIsRefusedBeforeAnyFile",
         Nothing,
         [](CVaultry& s, FailureReportTest&) {
             return s.SavUserConfigParamBlobInfo(kType, "bytes", -1);
         },
         {"SavUserConfigParamBlobInfo", VAULTRY_FILE_USER_PARAM_CONFIG,
          VAULTRY_REASON_REFUSED_ARGUMENT, 0, VAULTRY_ACTION_REFUSED, -1}},
        {"NegativeLayoutLengthIsRefused",
         Nothing,
         [](CVaultry& s, FailureReportTest&) {
             return s.SavDefaultLayoutBlobInfo(kType, u"L", 0, 0, "bytes", -5);
         },
         {"SavDefaultLayoutBlobInfo", VAULTRY_FILE_DEFAULT_PARAM_CONFIG,
          VAULTRY_REASON_REFUSED_ARGUMENT, 0, VAULTRY_ACTION_REFUSED, -1}},
        {"NullDealListIsRefused", Nothing,
         [](CVaultry& s, FailureReportTest&) { return s.SaveDealInfo(nullptr); }, refusedDealList},
        {"NullLayoutListIsRefused",
         Nothing,
         [](CVaultry& s, FailureReportTest&) {
             return s.SaveDefaultAllLayoutBlobInfo(kType, nullptr);
         },
         {"SaveDefaultAllLayoutBlobInfo", VAULTRY_FILE_DEFAULT_PARAM_CONFIG,
          VAULTRY_REASON_REFUSED_ARGUMENT, 0, VAULTRY_ACTION_REFUSED, -1}},
        {"HandValueThatIsNotFiniteIsRefused",
         Nothing,
         [](CVaultry& s, FailureReportTest&) {
             return s.SaveUserHandInfo(u"10042", 1, std::nanf(""));
         },
         {"SaveUserHandInfo", VAULTRY_FILE_ACCOUNT, VAULTRY_REASON_REFUSED_ARGUMENT, 0,
          VAULTRY_ACTION_REFUSED, -1}},
        {"NullUserNameIsRefusedWithoutAFile",
         Nothing,
         [](CVaultry& s, FailureReportTest&) { return s.OpenDb(nullptr); },
         {"OpenDb", VAULTRY_FILE_NONE, VAULTRY_REASON_REFUSED_ARGUMENT, 0, VAULTRY_ACTION_REFUSED,
          -1}},
        {"UserNameLeavingUserDataIsRefused",
         Nothing,
         [](CVaultry& s, FailureReportTest&) { return s.OpenDb(u".."); },
         {"OpenDb", VAULTRY_FILE_NONE, VAULTRY_REASON_REFUSED_NAME, 0, VAULTRY_ACTION_REFUSED, -1}},
        {"UnstorableDealIsRefusedAsItsEntry",
         Nothing,
         [](CVaultry& s, FailureReportTest&) {
             const std::vector<st_Deal_Info_S> deals{Deal(1, 1), Deal(kTooLarge, kTooLarge),
                                                     Deal(3, 3)};
             return s.SaveDealInfo(&deals);
         },
         {"SaveDealInfo", VAULTRY_FILE_USER_PARAM_CONFIG, VAULTRY_REASON_REFUSED_ARGUMENT, 0,
          VAULTRY_ACTION_REFUSED, 1}},
        {"WriteFaultClosesTheLayoutConnection",
         [](CVaultry& s, FailureReportTest&) {
             s.SavUserLayoutBlobInfo(kType, u"L", 0, 0, "x", 1);
         },
         [](CVaultry& s, FailureReportTest& t) {
             return t.UnderFault(FaultOp::Write, SQLITE_IOERR_WRITE,
                                 [&] { return s.DelUserLayoutBlobInfo(kType, u"L"); });
         },
         {"DelUserLayoutBlobInfo", VAULTRY_FILE_USER_PARAM_CONFIG, VAULTRY_REASON_ENGINE,
          SQLITE_IOERR_WRITE, VAULTRY_ACTION_CLOSED, -1, "SQLITE_IOERR_WRITE", "disk I/O error"}},
        {"ReadFaultAtTheOpenLeavesTheConnectionClosed",
         [](CVaultry& s, FailureReportTest&) {
             s.SaveNews(u"n", u"content");
             s.CloseDb();
         },
         [](CVaultry& s, FailureReportTest& t) {
             std::u16string content;
             return t.UnderFault(
                 FaultOp::Read, SQLITE_IOERR_READ, [&] { return s.LoadNews(u"n", content); },
                 /*persistent=*/false);
         },
         {"LoadNews", VAULTRY_FILE_NEWS, VAULTRY_REASON_ENGINE, SQLITE_IOERR_READ,
          VAULTRY_ACTION_CLOSED, -1, "SQLITE_IOERR_READ", "disk I/O error"}},
        {"FullDiskFailsTheDealListAsAWhole",
         Nothing,
         [](CVaultry& s, FailureReportTest& t) {
             const std::vector<st_Deal_Info_S> deals{Deal(1, 1), Deal(2, 2), Deal(3, 3)};
             return t.UnderFault(FaultOp::Write, SQLITE_FULL,
                                 [&] { return s.SaveDealInfo(&deals); });
         },
         {"SaveDealInfo", VAULTRY_FILE_USER_PARAM_CONFIG, VAULTRY_REASON_ENGINE, SQLITE_FULL,
          VAULTRY_ACTION_ROLLED_BACK, -1, "SQLITE_FULL", "database or disk is full"}},
        {"SyncFaultFailsTheMailCommit",
         Nothing,
         [](CVaultry& s, FailureReportTest& t) {
             return t.UnderFault(FaultOp::Sync, SQLITE_IOERR_FSYNC,
                                 [&] { return s.SaveEmail(Mail(1, kMailTime)); });
         },
         {"SaveEmail", VAULTRY_FILE_EMAIL, VAULTRY_REASON_ENGINE, SQLITE_IOERR_FSYNC,
          VAULTRY_ACTION_ROLLED_BACK, -1, "SQLITE_IOERR_FSYNC", "disk I/O error"}},
        {"ForeignTriggerRefusesOneDealOfTheList",
         [](CVaultry& s, FailureReportTest& t) {
             st_Deal_Info_S deal;
             s.LoadOneDealInfo(0, deal);  // makes the table
             ForeignTrigger(s, t,
                            "create trigger refuse before insert on DealTable when new.deal_id = 2 "
                            "begin select raise(abort, 'deal 2 refused'); end;");
         },
         [](CVaultry& s, FailureReportTest&) {
             const std::vector<st_Deal_Info_S> deals{Deal(1, 1), Deal(2, 2), Deal(3, 3)};
             return s.SaveDealInfo(&deals);
         },
         {"SaveDealInfo", VAULTRY_FILE_USER_PARAM_CONFIG, VAULTRY_REASON_OTHER_CONSTRAINT,
          SQLITE_CONSTRAINT_TRIGGER, VAULTRY_ACTION_ENTRY_UNDONE, 1, "SQLITE_CONSTRAINT_TRIGGER",
          "deal 2 refused"}},
        // A write that a trigger drops raised nothing: the store's own reason, with code 0.
        {"ForeignTriggerDropsOneDealOfTheList",
         [](CVaultry& s, FailureReportTest& t) {
             st_Deal_Info_S deal;
             s.LoadOneDealInfo(0, deal);  // makes the table
             ForeignTrigger(
                 s, t,
                 "create trigger drop_it before insert on DealTable when new.deal_id = 2 "
                 "begin select raise(ignore); end;");
         },
         [](CVaultry& s, FailureReportTest&) {
             const std::vector<st_Deal_Info_S> deals{Deal(1, 1), Deal(2, 2), Deal(3, 3)};
             return s.SaveDealInfo(&deals);
         },
         {"SaveDealInfo", VAULTRY_FILE_USER_PARAM_CONFIG, VAULTRY_REASON_OTHER_CONSTRAINT, 0,
          VAULTRY_ACTION_ENTRY_UNDONE, 1}},
        {"ForeignTriggerDropsANewConfigurationBlock",
         [](CVaultry& s, FailureReportTest& t) {
             int length = 0;
             s.LoadUserConfigParamBlobInfo(kType, nullptr, length);  // makes the table
             ForeignTrigger(s, t,
                            "create trigger drop_it before insert on paramconfigblob "
                            "begin select raise(ignore); end;");
         },
         [](CVaultry& s, FailureReportTest&) {
             return s.SavUserConfigParamBlobInfo(kType, "bytes", 5);
         },
         {"SavUserConfigParamBlobInfo", VAULTRY_FILE_USER_PARAM_CONFIG,
          VAULTRY_REASON_OTHER_CONSTRAINT, 0, VAULTRY_ACTION_CLOSED, -1}},
        {"ForeignTriggerStopsTheLayoutList",
         [](CVaultry& s, FailureReportTest& t) {
             for (const char16_t* name : {u"A", u"B", u"C"}) {
                 s.SavUserLayoutBlobInfo(kType, name, 0, 0, "x", 1);
             }
             ForeignTrigger(s, t,
                            "create trigger refuse before update on LayoutConfigBlob when "
                            "new.name = 'B' begin select raise(fail, 'B is pinned'); end;");
         },
         [](CVaultry& s, FailureReportTest&) {
             std::vector<_LayoutInfo> list{{u"A", 2, 0}, {u"B", 1, 0}, {u"C", 0, 1}};
             return s.SaveUserAllLayoutBlobInfo(kType, &list);
         },
         {"SaveUserAllLayoutBlobInfo", VAULTRY_FILE_USER_PARAM_CONFIG,
          VAULTRY_REASON_OTHER_CONSTRAINT, SQLITE_CONSTRAINT_TRIGGER, VAULTRY_ACTION_ENTRY_UNDONE,
          1, "SQLITE_CONSTRAINT_TRIGGER", "B is pinned"}},
        {"RenameOntoATakenNameIsTheKeyTaken",
         [](CVaultry& s, FailureReportTest&) {
             s.SavUserLayoutBlobInfo(kType, u"A", 0, 0, "a", 1);
             s.SavUserLayoutBlobInfo(kType, u"B", 1, 0, "b", 1);
         },
         [](CVaultry& s, FailureReportTest&) {
             return s.ReNameUserLayoutBlobInfo(kType, u"A", u"B");
         },
         {"ReNameUserLayoutBlobInfo", VAULTRY_FILE_USER_PARAM_CONFIG, VAULTRY_REASON_KEY_TAKEN,
          SQLITE_CONSTRAINT_PRIMARYKEY, VAULTRY_ACTION_CLOSED, -1, "SQLITE_CONSTRAINT_PRIMARYKEY",
          "UNIQUE constraint failed: LayoutConfigBlob.id, LayoutConfigBlob.name"}},
        {"DirectoryAtAStorePathIsNoRegularFile",
         [](CVaultry& s, FailureReportTest&) {
             s.CloseDb();
             ASSERT_TRUE(MakeDirectory(AppDir() + FileName(VAULTRY_FILE_NEWS)));
         },
         [](CVaultry& s, FailureReportTest&) {
             std::u16string content;
             return s.LoadNews(u"n", content);
         },
         {"LoadNews", VAULTRY_FILE_NEWS, VAULTRY_REASON_NOT_REGULAR_FILE, 0, VAULTRY_ACTION_REFUSED,
          -1}},
        {"UserFileThatCannotBeRemoved",
         [](CVaultry& s, FailureReportTest& t) {
             s.DelUserDb();
             ASSERT_TRUE(MakeDirectory(t.userDir + FileName(VAULTRY_FILE_USER_PARAM_CONFIG)));
         },
         [](CVaultry& s, FailureReportTest&) {
             s.DelUserDb();
             return 0;
         },
         {"DelUserDb", VAULTRY_FILE_USER_PARAM_CONFIG, VAULTRY_REASON_NOT_REMOVED, 0,
          VAULTRY_ACTION_CLOSED, -1}},
    };
}

TEST_F(FailureReportTest, EachKindOfFailureIsOneRecordThatSaysWhatHappened) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        row.arrange(*store, *this);
        Recorder recorder;
        EXPECT_EQ(row.call(*store, *this), 0);
        if (recorder.heard.size() != 1) {
            ADD_FAILURE() << recorder.heard.size() << " records";
            continue;
        }
        const Heard& heard = recorder.heard.front();
        const Expected& expected = row.expected;
        EXPECT_EQ(heard.member, expected.member);
        EXPECT_EQ(heard.file, expected.file);
        const std::string path = Narrow(heard.path);
        const std::string file = expected.file == VAULTRY_FILE_NONE
                                     ? std::string()
                                     : FileName(static_cast<VaultryFile>(expected.file));
        if (expected.reason == VAULTRY_REASON_NO_DIRECTORY) {
            EXPECT_EQ(path, AppDir() + "UserData/blocked/");
        } else if (file.empty()) {
            EXPECT_EQ(path, "");
        } else {
            EXPECT_EQ(path.rfind(AppDir(), 0), 0u) << path;
            EXPECT_EQ(path.substr(path.size() - std::min(path.size(), file.size())), file);
        }
        EXPECT_EQ(heard.reason, expected.reason);
        EXPECT_EQ(heard.code, expected.code);
        EXPECT_EQ(heard.codeName, expected.codeName);
        EXPECT_EQ(Narrow(heard.message), expected.message);
        EXPECT_EQ(heard.action, expected.action);
        EXPECT_EQ(heard.entry, expected.entry);
    }
}

// Every member succeeding, a taken deal_id skipped and loads whose 0 is their answer: nothing
// went wrong, so nothing is heard.
TEST_F(FailureReportTest, SuccessSkipAndAnswerAreNotFailures) {
    Recorder recorder;
    EXPECT_EQ(store->SaveDefaultConfigParamBlobInfo(kType, "d", 1), 1);
    EXPECT_EQ(store->SavUserConfigParamBlobInfo(kType, "u", 1), 1);
    EXPECT_EQ(store->SavUserLayoutBlobInfo(kType, u"A", 0, 1, "a", 1), 1);
    std::vector<_LayoutInfo> list;
    EXPECT_EQ(store->LoadUserAllLayoutBlobInfo(kType, list), 1);
    EXPECT_EQ(store->SaveUserAllLayoutBlobInfo(kType, &list), 1);
    const std::vector<st_Deal_Info_S> deals{Deal(1, 1), Deal(2, 2)};
    EXPECT_EQ(store->SaveDealInfo(&deals), 1);
    EXPECT_EQ(store->SaveDealInfo(&deals), 1);  // both taken: the intended skip
    EXPECT_EQ(store->SaveEmail(Mail(1, kMailTime)), 1);
    EXPECT_EQ(store->SaveEmail(Mail(1, kMailTime)), 1);  // taken: the intended skip
    EXPECT_EQ(store->SaveNews(u"n", u"c"), 1);
    EXPECT_EQ(store->SaveUserHandInfo(u"10042", 1, 0.5f), 1);
    int length = 0;
    EXPECT_EQ(store->LoadUserConfigParamBlobInfo(E_DB_CONFIG_TYPE{99}, nullptr, length), 0);
    EXPECT_EQ(store->LoadDefaultLayoutBlobInfo(kType, u"absent", nullptr, length), 0);
    st_Deal_Info_S deal;
    EXPECT_EQ(store->LoadOneDealInfo(77, deal), 0);
    int check = 0;
    float hand = 0.0f;
    EXPECT_EQ(store->LoadDeaultHandInfo(u"absent", check, hand), 0);
    store->DelUserDb();
    EXPECT_TRUE(recorder.heard.empty()) << recorder.heard.front().member;
}

// The observer runs under the store lock, which is recursive: a call back into the store works,
// and a failure of such a call is not heard (the observer is never entered again). An entry's
// failure is heard once its list's transaction has ended, so a call back on the same file runs
// outside it and the list is stored as without an observer.
TEST_F(FailureReportTest, ObserverMayCallBackIntoTheStore) {
    ASSERT_EQ(store->SaveNews(u"n", u"what the observer reads"), 1);
    std::u16string content;
    std::vector<int> inner;
    Recorder recorder([&](const VaultryFailure&) {
        inner.push_back(store->LoadNews(u"n", content));
        st_Deal_Info_S deal;
        inner.push_back(store->LoadOneDealInfo(1, deal));
        store->SaveDealInfo(nullptr);
    });
    const std::vector<st_Deal_Info_S> deals{Deal(1, 1), Deal(kTooLarge, kTooLarge), Deal(3, 3)};
    EXPECT_EQ(store->SaveDealInfo(&deals), 0);
    EXPECT_EQ(inner, (std::vector<int>{1, 1}));
    EXPECT_EQ(content, u"what the observer reads");
    ASSERT_EQ(recorder.heard.size(), 1u);
    EXPECT_EQ(recorder.heard.front().entry, 1);
    st_Deal_Info_S deal;
    EXPECT_EQ(store->LoadOneDealInfo(3, deal), 1);
}

TEST_F(FailureReportTest, WhatTheObserverThrowsIsDropped) {
    Recorder recorder([](const VaultryFailure&) { throw std::runtime_error("observer failed"); });
    EXPECT_EQ(store->SaveDealInfo(nullptr), 0);
    // A successful save between two failures shows that the exception left the store usable; the
    // second failure shows that the observer stays registered after throwing.
    EXPECT_EQ(store->SavUserConfigParamBlobInfo(kType, "u", 1), 1);
    EXPECT_EQ(store->SaveDealInfo(nullptr), 0);
    EXPECT_EQ(recorder.heard.size(), 2u);
}

TEST_F(FailureReportTest, RemovedObserverHearsNothing) {
    { Recorder recorder; }
    // Still alive when the observer is removed by hand, so an empty list means that the removal
    // worked and not that the recorder had gone.
    Recorder replaced;
    VaultrySetFailureObserver(nullptr, nullptr);
    EXPECT_EQ(store->SaveDealInfo(nullptr), 0);
    EXPECT_TRUE(replaced.heard.empty());
}

// The record arrives in code the C compiler built (ObserverFromC.c).
TEST_F(FailureReportTest, ObserverSetFromC) {
    CHeard heard;
    CObserverStart(&heard);
    const std::vector<st_Deal_Info_S> deals{Deal(1, 1), Deal(kTooLarge, kTooLarge)};
    EXPECT_EQ(store->SaveDealInfo(&deals), 0);
    CObserverStop();
    EXPECT_EQ(store->SaveDealInfo(nullptr), 0);
    EXPECT_EQ(heard.calls, 1);
    EXPECT_STREQ(heard.member, "SaveDealInfo");
    EXPECT_EQ(heard.file, VAULTRY_FILE_USER_PARAM_CONFIG);
    EXPECT_EQ(heard.pathUnits, static_cast<int32_t>(userDir.size() + 14));
    EXPECT_EQ(heard.pathLastUnit, u'b');
    EXPECT_EQ(heard.reason, VAULTRY_REASON_REFUSED_ARGUMENT);
    EXPECT_EQ(heard.code, 0);
    EXPECT_STREQ(heard.codeName, "");
    EXPECT_EQ(heard.action, VAULTRY_ACTION_REFUSED);
    EXPECT_EQ(heard.entry, 1);
}

}  // namespace
}  // namespace vaultry::test
