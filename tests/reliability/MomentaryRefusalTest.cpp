// A file that refuses a writer at the moment the store opens it: write-protected (on POSIX the
// mode 0444, which binds only an unprivileged process) or held by another program that shares
// only reading (on Windows, as scanners and backup programs hold files). The engine then opens
// it for reading only. The read that opened it serves; a write while the refusal lasts fails at
// once and says why; once it is lifted, the next write of the same store is stored, and a load
// that purges works again: the moment does not outlast itself. Nothing stored before is lost.
#include <vaultry/Diagnostics.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/faults/FileHold.h"
#include "tests/support/fixtures/Children.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/fixtures/StoreFixture.h"
#include "tests/support/fixtures/TestSupport.h"
#include "tests/support/model/Records.h"
#include "tests/support/platform/TestPlatform.h"

namespace vaultry::test {
namespace {

const char kUser[] = "refused";
constexpr uint32_t kReference = 2000000000u;

std::string MailIds(CVaultry& store, int purge, int& status) {
    std::vector<_E_MAIL> mails;
    status = store.LoadEmails(mails, kReference, purge);
    std::string ids;
    for (const _E_MAIL& mail : mails) {
        ids += std::to_string(mail.Id) + " ";
    }
    return ids;
}

std::string DealIds(CVaultry& store, int& status) {
    std::vector<st_Deal_Info_S> deals;
    uint64_t last = 0;
    status = store.LoadDealInfo(0, last, deals);
    std::string ids;
    for (const st_Deal_Info_S& deal : deals) {
        ids += std::to_string(deal.deal_id) + " ";
    }
    return ids;
}

// The refusal this system can form, in the process that then calls the store.
class Refusal {
public:
    explicit Refusal(std::string path) : m_path(std::move(path)) {}
    bool Form() {
        return os::kWindows ? m_hold.Start(m_path, true) : os::SetReadOnly(m_path, true);
    }
    bool Lift() {
        if (os::kWindows) {
            m_hold.Release();
            return true;
        }
        return os::SetReadOnly(m_path, false);
    }
    // What the store reports for a write it refused meanwhile.
    static int Reason() {
        return os::kWindows ? VAULTRY_REASON_HELD_BY_ANOTHER_PROGRAM
                            : VAULTRY_REASON_WRITE_PROTECTED;
    }

private:
    std::string m_path;
    FileHold m_hold;
};

struct Report {
    int reason;
    int code;
};

void Hear(const VaultryFailure* failure, void* context) {
    static_cast<std::vector<Report>*>(context)->push_back({failure->reason, failure->code});
}

// The failures of one scenario, one line each, as the child prints them.
class Failures {
public:
    void Expect(bool holds, const std::string& what) {
        if (!holds) {
            m_text += what + "\n";
        }
    }
    // Every report since the last look was the refusal's, and there was one at least.
    void ExpectRefusalReported(std::vector<Report>& heard, const std::string& what) {
        bool all = !heard.empty();
        for (const Report& report : heard) {
            all = all && report.reason == Refusal::Reason() && report.code == 8;
        }
        std::string reports;
        for (const Report& report : heard) {
            reports += " reason " + std::to_string(report.reason) + " code " +
                       std::to_string(report.code) + ";";
        }
        Expect(all, what + ": not the refusal with SQLITE_READONLY alone, but" + reports);
        heard.clear();
    }
    int Print() const {
        std::printf("%s", m_text.c_str());
        std::fflush(stdout);
        return m_text.empty() ? 0 : 1;
    }

private:
    std::string m_text;
};

// The scenario on the mailbox and on the deals, each file refused while a read opens it.
// Unprivileged where the system has users whom a file mode binds.
VAULTRY_TEST_CHILD(momentary_refusal) {
    const std::string user = AppDir() + "UserData/" + kUser + "/";
    for (const std::string& path :
         {AppDir(), AppDir() + "UserData", user, user + FileName(VAULTRY_FILE_EMAIL),
          user + FileName(VAULTRY_FILE_USER_PARAM_CONFIG)}) {
        if (!os::kWindows && !os::GiveToUnprivileged(path)) {
            return 3;
        }
    }
    if (!os::DropPrivileges()) {
        return 3;
    }
    Failures failures;
    std::vector<Report> heard;
    VaultrySetFailureObserver(&Hear, &heard);
    CVaultry& store = *CVaultry::GetInstance();
    if (store.OpenDb(U16(kUser).c_str()) != 1) {
        failures.ExpectRefusalReported(heard, "OpenDb refused");
    }
    int status = 0;
    {
        Refusal refusal(user + FileName(VAULTRY_FILE_EMAIL));
        failures.Expect(refusal.Form(), "the mailbox refused");
        failures.Expect(MailIds(store, 0, status) == "1 " && status == 1,
                        "LoadEmails opening the refused file");
        failures.Expect(store.SaveEmail(FilledMail(2, kReference - 10)) == 0,
                        "SaveEmail while refused returned 1");
        failures.ExpectRefusalReported(heard, "SaveEmail while refused");
        failures.Expect(refusal.Lift(), "the mailbox's refusal lifted");
        failures.Expect(store.SaveEmail(FilledMail(2, kReference - 10)) == 1,
                        "SaveEmail after the refusal");
        failures.Expect(MailIds(store, 1, status) == "1 2 " && status == 1,
                        "LoadEmails with purge after the refusal");
    }
    {
        Refusal refusal(user + FileName(VAULTRY_FILE_USER_PARAM_CONFIG));
        failures.Expect(refusal.Form(), "the deals refused");
        st_Deal_Info_S deal;
        failures.Expect(store.LoadOneDealInfo(1, deal) == 1 && SameDeal(deal, FilledDeal(1, 1001)),
                        "LoadOneDealInfo opening the refused file");
        const std::vector<st_Deal_Info_S> second{FilledDeal(2, 1002)};
        store.SaveDealInfo(&second);
        failures.Expect(store.LoadOneDealInfo(2, deal) == 0, "SaveDealInfo while refused stored");
        failures.ExpectRefusalReported(heard, "SaveDealInfo while refused");
        failures.Expect(refusal.Lift(), "the deals' refusal lifted");
        failures.Expect(store.SaveDealInfo(&second) == 1, "SaveDealInfo after the refusal");
        failures.Expect(store.LoadOneDealInfo(2, deal) == 1 && SameDeal(deal, second[0]),
                        "the deal saved after the refusal");
        failures.Expect(DealIds(store, status) == "1 2 " && status == 1,
                        "LoadDealInfo after the refusal");
    }
    failures.Expect(heard.empty(), "failures reported after the refusals were lifted");
    VaultrySetFailureObserver(nullptr, nullptr);
    CVaultry::ReleaseInstance();
    return failures.Print();
}

using MomentaryRefusalTest = StoreTest;

TEST_F(MomentaryRefusalTest, AWriterRefusedWhileAReadOpensTheFileIsServedOnceItIsLifted) {
    SelectUser(kUser);
    ASSERT_EQ(store->SaveEmail(FilledMail(1, kReference - 10)), 1);
    const std::vector<st_Deal_Info_S> first{FilledDeal(1, 1001)};
    ASSERT_EQ(store->SaveDealInfo(&first), 1);
    CVaultry::ReleaseInstance();

    int out[2];
    ASSERT_TRUE(os::MakePipe(out));
    const int pid = StartChild("momentary_refusal", {}, out[1]);
    os::CloseFd(out[1]);
    ASSERT_GT(pid, 0);
    const std::string failures = ReadToEnd(out[0]);
    os::CloseFd(out[0]);
    EXPECT_EQ(WaitChild(pid), 0) << failures;

    store = CVaultry::GetInstance();
    SelectUser(kUser);
    int status = 0;
    EXPECT_EQ(MailIds(*store, 0, status), "1 2 ");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(DealIds(*store, status), "1 2 ");
    EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace vaultry::test
