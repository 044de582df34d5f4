// A bounded soak in one process: a long run of mixed calls of every public member (each with its
// share from the member catalogue) over a few users' worth of keys. The working set stays bounded
// (keys are overwritten, deal identifiers repeat, mails are purged), so the files and the engine's
// caches stop growing after warm-up; from then on the resident memory must stay flat. Every status
// must be the one the store promises, and every load must agree with a model of what was stored.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/catalogue/ConfigVariants.h"
#include "tests/support/catalogue/MemberCatalogue.h"
#include "tests/support/catalogue/MemberForms.h"
#include "tests/support/fixtures/Sanitizers.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/fixtures/StoreFixture.h"
#include "tests/support/model/Records.h"
#include "tests/support/model/StoreModel.h"
#include "tests/support/platform/TestPlatform.h"

namespace vaultry::test {
namespace {

// The sanitizer's allocator keeps freed memory in quarantine, so its resident size says nothing
// about the store; the run is shorter and only the leak check speaks to memory there.
const int kOperations = ScaledCount(kSanitized ? 25000 : 100000);
constexpr bool kMeasureMemory = !kSanitized;
// Integer division: 100000 operations give a warm-up of 10000. The reading is taken when op + 1
// equals this value, so a run of fewer than 10 operations would have a warm-up of 0, take no
// reading and fail the check on afterWarmUp.
const int kWarmUp = kOperations / 10;
// 4096 KiB, compared with a strict less-than against the end reading minus the warm-up reading.
constexpr int64_t kAllowedGrowthKiB = 4 * 1024;

// Also the length of m_mailClocks, so a user index has to stay within 0 to 2.
constexpr int kUsers = 3;
constexpr int kTypes = 4;
constexpr int kLayoutNames = 6;
constexpr int kNewsIds = 32;
constexpr int kAccounts = 8;
constexpr uint64_t kDealIds = 256;
// LoadMails passes the clock as a 32-bit unsigned reference. From this start, at 86400 per saved
// mail, there is room for 38136 mails per user before the value would wrap, which limits how far
// kOperations can be raised.
constexpr int64_t kMailStart = 1000000000;

// The soak's own clock and mail numbering per user: mails are one day apart, so identifiers rise
// with time.
struct MailClock {
    // A value of 1 also means that no mail was saved for this user yet, which SetMailFlag relies
    // on. Identifier 0 stays unused, because 0 is the greatest identifier expected for an empty
    // list.
    uint64_t nextMailId = 1;
    int64_t clock = kMailStart;
};

// Drives the store and the model side by side. Step picks a member, and its helper draws
// arguments, calls the store, checks the result and makes the same change in the model, so a later
// load can be compared with it. The caller selects a user with SwitchUser before the first Step,
// so that store, model and mail clock agree on who is current.
class Soak {
public:
    // The seed is fixed, and Pick takes a plain remainder of the engine's output instead of a
    // library distribution, so the same catalogue and operation count give the same sequence of
    // draws, and a failure can be repeated.
    explicit Soak(CVaultry& store) : m_store(&store), m_random(20240601) {
        for (std::size_t i = 0; i < kMemberCount; ++i) {
            m_totalWeight += SoakWeight(kMembers[i].id);
            // The running total is stored, not the single share. Shares of 5, 0 and 3 become 5, 5
            // and 8: picks 0 to 4 reach the first member, 5 to 7 the third, and the second is
            // never called. The totals must not fall, because Step does a binary search on them.
            m_mix.emplace_back(m_totalWeight, &kMembers[i]);
        }
    }

    // Runs one call of a member picked at random by its share, with arguments of its own.
    void Step() {
        // The pick lies between 0 and the total minus 1, so some entry is above it and the search
        // result can be dereferenced. The shares must add up to more than 0, as Pick divides by
        // the total.
        const int pick = Pick(m_totalWeight);
        const Member& member =
            *std::upper_bound(m_mix.begin(), m_mix.end(), pick,
                              [](int value, const std::pair<int, const Member*>& entry) {
                                  return value < entry.first;
                              })
                 ->second;
        // The default and user twins share a branch, and the file named in the catalogue entry
        // tells the helper which set to use. A member added to the catalogue with a share needs a
        // case here, or its picks do nothing.
        switch (member.id) {
            case MemberId::GetInstance:
                Expect(CVaultry::GetInstance() == m_store, "GetInstance gave another store");
                break;
            case MemberId::ReleaseInstance:
                // A host's restart: a new store, the same user selected again.
                CVaultry::ReleaseInstance();
                // The old pointer is dead after the release, so it is replaced before SwitchUser
                // calls through it. The model keeps its contents, which makes later loads check
                // that the data outlived the old store.
                m_store = CVaultry::GetInstance();
                SwitchUser(m_user);
                break;
            case MemberId::OpenDb:
                SwitchUser(Pick(kUsers));
                break;
            case MemberId::CloseDb:
                // Neither m_user nor the model changes, and the user is not selected again. The
                // calls that follow still expect success and the same data, so they test that the
                // store works on after a close.
                m_store->CloseDb();
                break;
            case MemberId::DelUserDb:
                m_store->DelUserDb();
                // The user's mail clock is not reset, so mails saved after the deletion get new
                // identifiers and later times, and SetMailFlag may name mails that went with the
                // file.
                m_model.DeleteUserFile();
                break;
            case MemberId::SaveDefaultConfigParamBlobInfo:
            case MemberId::SavUserConfigParamBlobInfo:
                SaveBlob(member.file == VAULTRY_FILE_USER_PARAM_CONFIG);
                break;
            case MemberId::LoadDefaultConfigParamBlobInfo:
            case MemberId::LoadUserConfigParamBlobInfo:
                LoadBlob(member.file == VAULTRY_FILE_USER_PARAM_CONFIG);
                break;
            case MemberId::SavUserLayoutBlobInfo:
            case MemberId::SavDefaultLayoutBlobInfo:
                SaveLayout(member.file == VAULTRY_FILE_USER_PARAM_CONFIG);
                break;
            case MemberId::LoadUserLayoutBlobInfo:
            case MemberId::LoadDefaultLayoutBlobInfo:
                LoadLayout(member.file == VAULTRY_FILE_USER_PARAM_CONFIG);
                break;
            case MemberId::ReNameUserLayoutBlobInfo:
            case MemberId::ReNameDefaultLayoutBlobInfo:
                RenameLayout(member.file == VAULTRY_FILE_USER_PARAM_CONFIG);
                break;
            case MemberId::DelUserLayoutBlobInfo:
            case MemberId::DelDefaultLayoutBlobInfo:
                DeleteLayout(member.file == VAULTRY_FILE_USER_PARAM_CONFIG);
                break;
            case MemberId::LoadUserAllLayoutBlobInfo:
            case MemberId::LoadDefaultAllLayoutBlobInfo:
                LoadAllLayouts(member.file == VAULTRY_FILE_USER_PARAM_CONFIG);
                break;
            case MemberId::SaveUserAllLayoutBlobInfo:
            case MemberId::SaveDefaultAllLayoutBlobInfo:
                SaveAllLayouts(member.file == VAULTRY_FILE_USER_PARAM_CONFIG);
                break;
            case MemberId::SaveNews:
                SaveNews();
                break;
            case MemberId::LoadNews:
                LoadNews();
                break;
            case MemberId::SaveUserHandInfo:
                SaveHand();
                break;
            case MemberId::LoadDeaultHandInfo:
                LoadHand();
                break;
            case MemberId::SaveDealInfo:
                SaveDeals();
                break;
            case MemberId::LoadOneDealInfo:
                LoadOneDeal();
                break;
            case MemberId::LoadDealInfo:
                LoadDeals();
                break;
            case MemberId::SaveEmail:
                SaveMail();
                break;
            case MemberId::SetEmailReadFlag:
            case MemberId::SetEmailDeleteFalg:
                SetMailFlag(member.id == MemberId::SetEmailReadFlag);
                break;
            case MemberId::LoadEmails:
            case MemberId::LoadEmailsPurging:
                LoadMails(member.id == MemberId::LoadEmailsPurging);
                break;
            case MemberId::LoadLocalEmailsMaxID:
                GreatestMailId();
                break;
        }
    }

    // The user index, the store and the model have to change together: m_user chooses the mail
    // clock, and the model answers for the user selected last. Selecting the current user again is
    // a normal case and must also return 1.
    void SwitchUser(int user) {
        m_user = user;
        Status("OpenDb", m_store->OpenDb(U16(UserName(user)).c_str()), 1);
        m_model.SelectUser(UserName(user));
    }

    // Static and public because the test needs the same names to find each user's files after the
    // run.
    static std::string UserName(int user) { return "soak" + std::to_string(user); }

    int Mismatches() const { return m_mismatches; }

private:
    // Gives 0 to n - 1. n must be above 0, since it is the divisor.
    int Pick(int n) { return static_cast<int>(m_random() % static_cast<uint64_t>(n)); }
    MailClock& Mails() { return m_mailClocks[static_cast<std::size_t>(m_user)]; }

    void Expect(bool ok, const std::string& what) {
        // The counter rises only on a failure, as the && stops before it otherwise. The first ten
        // mismatches are printed and later ones only counted, so one early fault does not flood
        // the log, while the test still sees the full number.
        if (!ok && ++m_mismatches <= 10) {
            ADD_FAILURE() << what;
        }
    }
    void Status(const char* member, int got, int expected) {
        Expect(got == expected, std::string(member) + " returned " + std::to_string(got));
    }

    std::string RandomBytes(int maxLength) {
        // The length is 1 to maxLength, never 0, so an empty blob is not among the cases tried
        // here.
        std::string bytes(static_cast<std::size_t>(1 + Pick(maxLength)), '\0');
        for (char& byte : bytes) {
            // Any byte value can come up, zero included, so the loads must compare by length and
            // not stop at a zero byte.
            byte = static_cast<char>(m_random());
        }
        return bytes;
    }
    std::u16string RandomText(int maxLength) {
        // Unlike RandomBytes, this may give an empty text: the length runs from 0 to maxLength.
        std::u16string text(static_cast<std::size_t>(Pick(maxLength + 1)), u'\0');
        for (char16_t& unit : text) {
            unit = static_cast<char16_t>(u'a' + Pick(26));
        }
        return text;
    }
    // Only L0 to L5 exist, so saves soon overwrite, and renames and deletes hit both stored and
    // absent names.
    std::u16string LayoutName() { return u"L" + U16(std::to_string(Pick(kLayoutNames))); }

    void SaveBlob(bool user) {
        const int type = Pick(kTypes);
        const std::string bytes = RandomBytes(2048);
        Status("save blob",
               VariantOf(user).saveBlob(*m_store, E_DB_CONFIG_TYPE{type}, bytes.data(),
                                        static_cast<int>(bytes.size())),
               1);
        m_model.SaveBlob(user, type, bytes);
    }

    void LoadBlob(bool user) {
        const int type = Pick(kTypes);
        // The load is told no capacity, so the buffer must hold the largest blob SaveBlob can
        // write. Raise both 2048 values together.
        std::vector<char> buffer(2048);
        // Starts at a value no load should give, so an absent blob passes only if the call itself
        // sets the length to 0.
        int length = -1;
        const int result =
            VariantOf(user).loadBlob(*m_store, E_DB_CONFIG_TYPE{type}, buffer.data(), length);
        const std::optional<std::string> stored = m_model.Blob(user, type);
        if (!stored) {
            Expect(result == 0 && length == 0, "load of an absent blob found one");
            return;
        }
        // The result is tested first, so the length is used to build a string only after a load
        // that reported success.
        Expect(
            result == 1 && std::string(buffer.data(), static_cast<std::size_t>(length)) == *stored,
            "blob read back differs");
    }

    void SaveLayout(bool user) {
        const int type = Pick(kTypes);
        const std::u16string name = LayoutName();
        // Indexes run from 0 to 99 and are not kept unique, so two layouts of a type may share
        // one. LoadAllLayouts has to allow for that.
        const LayoutState layout{RandomBytes(512), Pick(100), Pick(2)};
        Status("save layout",
               VariantOf(user).saveLayout(*m_store, E_DB_CONFIG_TYPE{type}, name, layout.index,
                                          layout.mark, layout.bytes.data(),
                                          static_cast<int>(layout.bytes.size())),
               1);
        m_model.SaveLayout(user, type, name, layout.index, layout.mark, layout.bytes);
    }

    void LoadLayout(bool user) {
        const int type = Pick(kTypes);
        const std::u16string name = LayoutName();
        // Must match the 512 byte limit in SaveLayout, for the same reason as the buffer in
        // LoadBlob.
        std::vector<char> buffer(512);
        int length = -1;
        const int result = VariantOf(user).loadLayout(*m_store, E_DB_CONFIG_TYPE{type}, name,
                                                      buffer.data(), length);
        const std::optional<LayoutState> stored = m_model.Layout(user, type, name);
        if (!stored) {
            Expect(result == 0 && length == 0, "load of an absent layout found one");
            return;
        }
        Expect(result == 1 &&
                   std::string(buffer.data(), static_cast<std::size_t>(length)) == stored->bytes,
               "layout read back differs");
    }

    void RenameLayout(bool user) {
        const int type = Pick(kTypes);
        const std::u16string from = LayoutName();
        const std::u16string to = LayoutName();
        // The model is asked whether the rename is refused before it applies the rename, since its
        // answer depends on the names stored at that moment. Both names come from the same six, so
        // they can be equal, and the source may be absent.
        Status("rename layout",
               VariantOf(user).renameLayout(*m_store, E_DB_CONFIG_TYPE{type}, from, to),
               m_model.RenameRefused(user, type, from, to) ? 0 : 1);
        m_model.RenameLayout(user, type, from, to);
    }

    void DeleteLayout(bool user) {
        const int type = Pick(kTypes);
        const std::u16string name = LayoutName();
        // Deleting a name that is not stored must return 1 as well.
        Status("delete layout",
               VariantOf(user).deleteLayout(*m_store, E_DB_CONFIG_TYPE{type}, name), 1);
        m_model.DeleteLayout(user, type, name);
    }

    void LoadAllLayouts(bool user) {
        const int type = Pick(kTypes);
        std::vector<_LayoutInfo> list;
        Status("load layout list", VariantOf(user).loadList(*m_store, E_DB_CONFIG_TYPE{type}, list),
               1);
        Expect(std::is_sorted(
                   list.begin(), list.end(),
                   [](const _LayoutInfo& a, const _LayoutInfo& b) { return a.nIndex < b.nIndex; }),
               "layout list not ordered by index");
        // The order by index was checked above, but it leaves ties open: L1 and L3, both at index
        // 40, may come in either order. Sorting by name gives one fixed order to compare, and the
        // model's list must come in that order too.
        std::sort(list.begin(), list.end(),
                  [](const _LayoutInfo& a, const _LayoutInfo& b) { return a.strName < b.strName; });
        const std::vector<_LayoutInfo> expected = m_model.Layouts(user, type);
        // The sizes are compared first because std::equal reads as many elements from the expected
        // list as the loaded list has.
        Expect(list.size() == expected.size() &&
                   std::equal(list.begin(), list.end(), expected.begin(),
                              [](const _LayoutInfo& a, const _LayoutInfo& b) {
                                  return a.strName == b.strName && a.nIndex == b.nIndex &&
                                         a.nDefault == b.nDefault;
                              }),
               "layout list differs");
    }

    // Reorders the stored layouts of a type, with one name that is not stored (it changes
    // nothing and creates nothing).
    void SaveAllLayouts(bool user) {
        const int type = Pick(kTypes);
        std::vector<_LayoutInfo> list = m_model.Layouts(user, type);
        list.push_back({u"not stored", 0, 0});
        for (_LayoutInfo& entry : list) {
            // The new values are drawn once into the list that goes to both the store and the
            // model, so both get the same placements.
            entry.nIndex = Pick(100);
            entry.nDefault = Pick(2);
        }
        Status("save layout list",
               SaveAllAsHost(*m_store, VariantOf(user), E_DB_CONFIG_TYPE{type}, list), 1);
        m_model.SavePlacements(user, type, list);
    }

    void SaveNews() {
        const std::u16string id = u"n" + U16(std::to_string(Pick(kNewsIds)));
        const std::u16string content = RandomText(300);
        Status("SaveNews", m_store->SaveNews(id, content), 1);
        m_model.SaveNews(id, content);
    }

    void LoadNews() {
        const std::u16string id = u"n" + U16(std::to_string(Pick(kNewsIds)));
        // Status 1 is expected whether or not the identifier was ever saved, so only the content
        // can show a fault. A load that leaves the argument alone is seen by this text.
        std::u16string content = u"stale";
        Status("LoadNews", m_store->LoadNews(id, content), 1);
        Expect(content == m_model.News(id), "news differs");
    }

    void SaveHand() {
        const std::u16string account = u"acc" + U16(std::to_string(Pick(kAccounts)));
        // Gives -1, 0 or 1.
        const int check = Pick(3) - 1;
        // Steps of 0.25 from 0 to 1 are exact in binary, so LoadHand can compare with == after a
        // round trip.
        const float hand = 0.25f * static_cast<float>(Pick(5));
        Status("SaveUserHandInfo", m_store->SaveUserHandInfo(account, check, hand), 1);
        m_model.SaveHand(account, check, hand);
    }

    void LoadHand() {
        const std::u16string account = u"acc" + U16(std::to_string(Pick(kAccounts)));
        // Both start values lie outside what SaveHand writes. An absent account must leave them
        // untouched, unlike a blob load, which sets its length to 0.
        int check = 77;
        float hand = 7.0f;
        const int result = m_store->LoadDeaultHandInfo(account, check, hand);
        const std::optional<HandState> stored = m_model.Hand(account);
        if (!stored) {
            Expect(result == 0 && check == 77 && hand == 7.0f, "absent account found");
            return;
        }
        Expect(result == 1 && check == stored->check && hand == stored->hand,
               "hand setting differs");
    }

    void SaveDeals() {
        std::vector<st_Deal_Info_S> deals(static_cast<std::size_t>(1 + Pick(3)));
        for (st_Deal_Info_S& deal : deals) {
            // Identifiers run from 1 to 256 and may repeat within one batch of one to three deals,
            // so order inside the batch can matter.
            deal.deal_id = 1 + static_cast<uint64_t>(Pick(static_cast<int>(kDealIds)));
            // Time follows from the identifier, so overwriting a deal never moves it, and order by
            // time equals order by identifier. Times run from 10 to 2560.
            deal.time = deal.deal_id * 10;
            // Eighths are exact in a double, so the price should survive storage unchanged.
            deal.price = static_cast<double>(Pick(1000)) / 8.0;
            deal.symbol = u"SYM";
        }
        Status("SaveDealInfo", m_store->SaveDealInfo(&deals), 1);
        m_model.SaveDeals(deals);
    }

    void LoadOneDeal() {
        // Reaches 276, while SaveDeals stops at 256, so the last 20 identifiers are sure to test
        // an absent deal.
        const uint64_t id = 1 + static_cast<uint64_t>(Pick(static_cast<int>(kDealIds) + 20));
        st_Deal_Info_S deal;
        const int result = m_store->LoadOneDealInfo(id, deal);
        const std::optional<st_Deal_Info_S> stored = m_model.Deal(id);
        if (!stored) {
            Expect(result == 0, "absent deal found");
            return;
        }
        Expect(result == 1 && SameDeal(deal, *stored), "deal differs");
    }

    void LoadDeals() {
        // The threshold is a time from 0 to 2579. Values above 2560 lie past the latest possible
        // deal and give an empty batch.
        const uint64_t after = static_cast<uint64_t>(Pick(static_cast<int>(kDealIds) * 10 + 20));
        // Larger than any deal identifier used here, so a call that does not set it is noticed.
        uint64_t last = 12345;
        std::vector<st_Deal_Info_S> deals;
        Status("LoadDealInfo", m_store->LoadDealInfo(after, last, deals), 1);
        const std::vector<st_Deal_Info_S> expected = m_model.DealsAfter(after);
        // For an empty batch the store must still report the last deal identifier it holds, not
        // leave the argument alone. Otherwise it is that of the last deal in the batch.
        const uint64_t expectedLast =
            expected.empty() ? m_model.LastDealId() : expected.back().deal_id;
        Expect(deals.size() == expected.size() &&
                   std::equal(deals.begin(), deals.end(), expected.begin(), SameDeal) &&
                   last == expectedLast,
               "deal batch differs");
    }

    void SaveMail() {
        _E_MAIL mail;
        mail.Id = Mails().nextMailId++;
        // The mail takes the clock's value before the clock moves on a day, so the newest mail is
        // one day older than the reference LoadMails uses. The first mail has time 1000000000, and
        // the clock then stands at 1000086400.
        mail.ETime = Mails().clock;
        Mails().clock += 86400;
        mail.ReadFlag = Pick(2);
        mail.Subject = u"s" + U16(std::to_string(mail.Id));
        mail.Body = RandomText(200);
        Status("SaveEmail", m_store->SaveEmail(mail), 1);
        m_model.SaveMail(mail);
    }

    void SetMailFlag(bool read) {
        if (Mails().nextMailId == 1) {
            return;
        }
        const uint64_t newest = Mails().nextMailId - 1;
        // Chooses among the newest 100 mails, or all of them if there are fewer. With 5 mails the
        // offset is 0 to 4 and the identifier 5 to 1, never 0.
        const uint64_t id =
            newest - static_cast<uint64_t>(Pick(int(std::min<uint64_t>(100, newest))));
        const int flag = Pick(2);
        const int mailId = static_cast<int>(id);
        // The identifier comes from the counter, not from the mails still stored. It may name one
        // already purged or deleted with the user's file, and the call must return 1 even then.
        Status("set mail flag",
               read ? m_store->SetEmailReadFlag(mailId, flag)
                    : m_store->SetEmailDeleteFalg(mailId, flag),
               1);
        read ? m_model.SetMailReadFlag(id, flag) : m_model.SetMailDeleteFlag(id, flag);
    }

    void LoadMails(bool purge) {
        const auto reference = static_cast<uint32_t>(Mails().clock);
        // Starts with one blank mail, so a load that appends instead of replacing the list gives a
        // wrong size.
        std::vector<_E_MAIL> mails(1);
        Status("LoadEmails", m_store->LoadEmails(mails, reference, purge ? 1 : 0), 1);
        // The model purges before its list is read, so the expected mailbox is the one left after
        // the purge.
        if (purge) {
            m_model.PurgeMails(reference);
        }
        const std::vector<_E_MAIL> expected = m_model.Mails(reference);
        Expect(mails.size() == expected.size() &&
                   std::equal(mails.begin(), mails.end(), expected.begin(), SameMail),
               "mailbox differs");
        ExpectGreatestMailId(mails, expected);
    }

    // On the list the model gives, which may hold mails of any age.
    void GreatestMailId() {
        // The model's list serves as both argument and expectation, so this call does not depend
        // on a load from the store.
        const std::vector<_E_MAIL> mails = m_model.Mails(static_cast<uint32_t>(Mails().clock));
        ExpectGreatestMailId(mails, mails);
    }

    void ExpectGreatestMailId(const std::vector<_E_MAIL>& mails,
                              const std::vector<_E_MAIL>& expected) {
        const int32_t maxId = m_store->LoadLocalEmailsMaxID(mails);
        // Takes the first expected mail as the greatest, so the model must list mails with the
        // highest identifier first. An empty list must give 0.
        Expect(maxId == (expected.empty() ? 0 : static_cast<int32_t>(expected.front().Id)),
               "greatest mail identifier differs");
    }

    // Not owned, and replaced whenever Step releases the instance, so no copy of it should be kept
    // across steps.
    CVaultry* m_store;
    std::mt19937_64 m_random;
    // Cumulative shares: the member whose entry is the first above the pick is called.
    std::vector<std::pair<int, const Member*>> m_mix;
    int m_totalWeight = 0;
    int m_mismatches = 0;
    int m_user = 0;
    StoreModel m_model;
    // One clock per user, so switching users does not disturb another user's rising identifiers.
    MailClock m_mailClocks[kUsers];
};

class SoakTest : public StoreTest {};

TEST_F(SoakTest, MixedOperationsKeepResultsRightAndMemoryFlat) {
    // Tests before this one in the process may have left freed heap resident; growth could hide
    // in it, so it goes back to the system first.
    if (kMeasureMemory) {
        os::ReturnFreedHeap();
    }
    const int64_t atStart = os::ResidentKiB();
    const auto start = std::chrono::steady_clock::now();
    Soak soak(*store);
    // Must come before the first Step, as the model has no user selected until then.
    soak.SwitchUser(0);
    int64_t afterWarmUp = 0;
    int64_t peak = 0;
    for (int op = 0; op < kOperations; ++op) {
        soak.Step();
        if (op + 1 == kWarmUp) {
            afterWarmUp = os::ResidentKiB();
        }
        // Sampled at operations 0, 1000, 2000 and so on. A short spike can fall between samples,
        // and the end reading is not included, so it may exceed the printed peak.
        if (op % 1000 == 0) {
            peak = std::max(peak, os::ResidentKiB());
        }
    }
    // Read before the file sizes are gathered and the figures printed, so that work does not count
    // as growth.
    const int64_t atEnd = os::ResidentKiB();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int64_t files = 0;
    for (const StoreFileInfo& info : kStoreFiles) {
        // A file kept per user is added up for all three users, any other once, where the user
        // name passed is that of user 0. A negative size counts as 0.
        for (int user = 0; user < (info.inUserDir ? kUsers : 1); ++user) {
            files += std::max<int64_t>(0, FileSize(PathOf(info.file, Soak::UserName(user))));
        }
    }

    if (kSanitized) {
        std::printf(
            "[ figures  ] sanitizer build: %d operations, scaled down from 100000; resident "
            "memory not judged (the sanitizer's allocator quarantines freed memory)\n",
            kOperations);
    }
    std::printf(
        "[ figures  ] soak: %d operations in %.1f s (%.0f ops/s); resident memory: "
        "start %lld KiB, after %d-operation warm-up %lld KiB, end %lld KiB, sampled peak "
        "%lld KiB; growth after warm-up %lld KiB; store files at end %lld KiB\n",
        kOperations, seconds, kOperations / seconds, static_cast<long long>(atStart), kWarmUp,
        static_cast<long long>(afterWarmUp), static_cast<long long>(atEnd),
        static_cast<long long>(peak), static_cast<long long>(atEnd - afterWarmUp),
        static_cast<long long>(files / 1024));
    RecordProperty("operations", kOperations);
    RecordProperty("rss_after_warmup_kib", static_cast<int>(afterWarmUp));
    RecordProperty("rss_end_kib", static_cast<int>(atEnd));

    // Covers the mismatches past the tenth too, which were counted without a message.
    EXPECT_EQ(soak.Mismatches(), 0);
    if (kMeasureMemory) {
        // A reading of 0 would mean that the warm-up sample was not taken or gave nothing, and the
        // growth below would then be meaningless.
        ASSERT_GT(afterWarmUp, 0);
        // Only the two readings are judged, not the peak, and memory that shrank after warm-up
        // passes.
        EXPECT_LT(atEnd - afterWarmUp, kAllowedGrowthKiB);
    }
}

}  // namespace
}  // namespace vaultry::test
