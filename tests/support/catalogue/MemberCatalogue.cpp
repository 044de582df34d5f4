// The catalogue's rows: each member's reach, access and canonical call.
#include "tests/support/catalogue/MemberCatalogue.h"

#include <memory>
#include <string>

#include "tests/support/catalogue/MemberCatalogueData.h"
#include "tests/support/fixtures/StoreFiles.h"

namespace vaultry::test {

namespace {

using namespace catalogue;

// A blob load as a host makes it: the length first, then the whole blob.
template <class Load>
int LoadWhole(Load&& load, MemberResult& result) {
    // For the baseline layout "kept" the probe gives 10, a buffer of ten zero bytes is made, and
    // the second call fills it with "kept bytes".
    int length = 0;
    // A failed probe or a negative length ends the load before anything is allocated. Whatever
    // status the probe gave, the caller sees 0 and an unchanged result.
    if (load(nullptr, length) != 1 || length < 0) {
        return 0;
    }
    // Kept apart from the bytes so that a test can compare the announced length with the length
    // actually delivered.
    result.probedLength = length;
    // Even for a length of zero, data() is not null, so the second call still differs from the
    // probe.
    result.bytes.assign(static_cast<std::size_t>(length), '\0');
    int copied = 0;
    const int status = load(result.bytes.data(), copied);
    // Trims the buffer to the count the load reported. A negative count becomes zero, because
    // converting it to size_t would ask for an enormous string.
    result.bytes.resize(static_cast<std::size_t>(copied < 0 ? 0 : copied));
    return status;
}

// The default save-all takes over a list made with new only when it returns 1.
template <class SaveAll>
int SaveAllAsHost(SaveAll&& saveAll, bool takesOverTheList) {
    // Allocated with new because the callee may become the owner; until then the unique_ptr frees
    // it on every way out.
    auto list = std::make_unique<std::vector<_LayoutInfo>>(SaveAllList());
    const int status = saveAll(list.get());
    if (status == 1 && takesOverTheList) {
        // Gives up ownership without deleting. Keeping it after a takeover would free the list
        // twice, and giving it up after a failed save would leak it.
        static_cast<void>(list.release());
    }
    return status;
}

}  // namespace

// Rows follow the order of MemberId. The lambdas capture nothing, which lets them convert to the
// plain function pointer in Member, so a call can use only its two parameters and namespace-level
// data.
const Member kMembers[] = {
    {MemberId::GetInstance, "GetInstance", Reach::Nothing, VAULTRY_FILE_DEFAULT_PARAM_CONFIG,
     Access::Read,
     [](CVaultry& s, MemberResult&) { return CVaultry::GetInstance() == &s ? 1 : 0; }},
    {MemberId::ReleaseInstance, "ReleaseInstance", Reach::Connections, VAULTRY_FILE_ACCOUNT,
     Access::Write,
     [](CVaultry&, MemberResult&) {
         // The store parameter is left unnamed because the rest of the call works on the instance
         // fetched after the release. Callers should likewise fetch the store again after this
         // row.
         CVaultry::ReleaseInstance();
         CVaultry* again = CVaultry::GetInstance();
         // Selects the user again so that the new store is ready for further calls; a null
         // instance or a failed open gives 0.
         return again != nullptr && again->OpenDb(kCatalogueUser) == 1 ? 1 : 0;
     }},
    {MemberId::OpenDb, "OpenDb", Reach::Connections, VAULTRY_FILE_USER_PARAM_CONFIG, Access::Write,
     [](CVaultry& s, MemberResult&) { return s.OpenDb(kCatalogueUser); }},
    {MemberId::CloseDb, "CloseDb", Reach::Connections, VAULTRY_FILE_NEWS, Access::Write,
     [](CVaultry& s, MemberResult&) {
         s.CloseDb();
         return 1;
     }},
    {MemberId::DelUserDb, "DelUserDb", Reach::Connections, VAULTRY_FILE_USER_PARAM_CONFIG,
     Access::Write,
     [](CVaultry& s, MemberResult&) {
         // The 1 says only that the call came back. Whether the file is gone is for the test to
         // check.
         s.DelUserDb();
         return 1;
     }},
    {MemberId::SaveDefaultConfigParamBlobInfo, "SaveDefaultConfigParamBlobInfo", Reach::File,
     VAULTRY_FILE_DEFAULT_PARAM_CONFIG, Access::Write,
     [](CVaultry& s, MemberResult&) {
         // Entry 0 belongs to the default set and entry 1 to the user set. Length stops at the
         // terminator, so "blob one" is passed as 8 bytes without a trailing zero.
         const BlobWrite& w = kBlobWrites[0];
         return s.SaveDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE{w.type}, w.bytes,
                                                 Length(w.bytes));
     }},
    {MemberId::SavUserConfigParamBlobInfo, "SavUserConfigParamBlobInfo", Reach::File,
     VAULTRY_FILE_USER_PARAM_CONFIG, Access::Write,
     [](CVaultry& s, MemberResult&) {
         // Replaces the 8 bytes of type 1 with the 10 of "blob three", so the stored length
         // changes along with the contents.
         const BlobWrite& w = kBlobWrites[1];
         return s.SavUserConfigParamBlobInfo(E_DB_CONFIG_TYPE{w.type}, w.bytes, Length(w.bytes));
     }},
    {MemberId::LoadDefaultConfigParamBlobInfo, "LoadDefaultConfigParamBlobInfo", Reach::File,
     VAULTRY_FILE_DEFAULT_PARAM_CONFIG, Access::Read,
     [](CVaultry& s, MemberResult& r) {
         // The lambda fixes the member and its type, leaving the buffer and length that LoadWhole
         // supplies in its two calls. The baseline's type 1 holds "blob one", 8 bytes.
         return LoadWhole(
             [&](void* buffer, int& length) {
                 return s.LoadDefaultConfigParamBlobInfo(kConfig, buffer, length);
             },
             r);
     }},
    {MemberId::LoadUserConfigParamBlobInfo, "LoadUserConfigParamBlobInfo", Reach::File,
     VAULTRY_FILE_USER_PARAM_CONFIG, Access::Read,
     [](CVaultry& s, MemberResult& r) {
         return LoadWhole(
             [&](void* buffer, int& length) {
                 return s.LoadUserConfigParamBlobInfo(kConfig, buffer, length);
             },
             r);
     }},
    {MemberId::SavUserLayoutBlobInfo, "SavUserLayoutBlobInfo", Reach::File,
     VAULTRY_FILE_USER_PARAM_CONFIG, Access::Write,
     [](CVaultry& s, MemberResult&) { return SaveLayoutRow(s, true, kLayoutWrites[1]); }},
    {MemberId::SavDefaultLayoutBlobInfo, "SavDefaultLayoutBlobInfo", Reach::File,
     VAULTRY_FILE_DEFAULT_PARAM_CONFIG, Access::Write,
     [](CVaultry& s, MemberResult&) { return SaveLayoutRow(s, false, kLayoutWrites[0]); }},
    {MemberId::LoadUserLayoutBlobInfo, "LoadUserLayoutBlobInfo", Reach::File,
     VAULTRY_FILE_USER_PARAM_CONFIG, Access::Read,
     [](CVaultry& s, MemberResult& r) {
         // Reads "kept", a layout that neither the delete row nor the rename rows touch.
         return LoadWhole(
             [&](void* buffer, int& length) {
                 return s.LoadUserLayoutBlobInfo(kLayout, kLoadedLayout, buffer, length);
             },
             r);
     }},
    {MemberId::LoadDefaultLayoutBlobInfo, "LoadDefaultLayoutBlobInfo", Reach::File,
     VAULTRY_FILE_DEFAULT_PARAM_CONFIG, Access::Read,
     [](CVaultry& s, MemberResult& r) {
         return LoadWhole(
             [&](void* buffer, int& length) {
                 return s.LoadDefaultLayoutBlobInfo(kLayout, kLoadedLayout, buffer, length);
             },
             r);
     }},
    {MemberId::DelUserLayoutBlobInfo, "DelUserLayoutBlobInfo", Reach::File,
     VAULTRY_FILE_USER_PARAM_CONFIG, Access::Write,
     [](CVaultry& s, MemberResult&) { return s.DelUserLayoutBlobInfo(kLayout, kDeletedLayout); }},
    {MemberId::DelDefaultLayoutBlobInfo, "DelDefaultLayoutBlobInfo", Reach::File,
     VAULTRY_FILE_DEFAULT_PARAM_CONFIG, Access::Write,
     [](CVaultry& s, MemberResult&) {
         return s.DelDefaultLayoutBlobInfo(kLayout, kDeletedLayout);
     }},
    {MemberId::ReNameUserLayoutBlobInfo, "ReNameUserLayoutBlobInfo", Reach::File,
     VAULTRY_FILE_USER_PARAM_CONFIG, Access::Write,
     [](CVaultry& s, MemberResult&) {
         // "moved" is not a baseline name, so the rename meets no layout already called that.
         return s.ReNameUserLayoutBlobInfo(kLayout, kRenamedFrom, kRenamedTo);
     }},
    {MemberId::ReNameDefaultLayoutBlobInfo, "ReNameDefaultLayoutBlobInfo", Reach::File,
     VAULTRY_FILE_DEFAULT_PARAM_CONFIG, Access::Write,
     [](CVaultry& s, MemberResult&) {
         return s.ReNameDefaultLayoutBlobInfo(kLayout, kRenamedFrom, kRenamedTo);
     }},
    {MemberId::LoadUserAllLayoutBlobInfo, "LoadUserAllLayoutBlobInfo", Reach::File,
     VAULTRY_FILE_USER_PARAM_CONFIG, Access::Read,
     [](CVaultry& s, MemberResult& r) { return s.LoadUserAllLayoutBlobInfo(kLayout, r.layouts); }},
    {MemberId::LoadDefaultAllLayoutBlobInfo, "LoadDefaultAllLayoutBlobInfo", Reach::File,
     VAULTRY_FILE_DEFAULT_PARAM_CONFIG, Access::Read,
     [](CVaultry& s, MemberResult& r) {
         return s.LoadDefaultAllLayoutBlobInfo(kLayout, r.layouts);
     }},
    {MemberId::SaveUserAllLayoutBlobInfo, "SaveUserAllLayoutBlobInfo", Reach::File,
     VAULTRY_FILE_USER_PARAM_CONFIG, Access::Write,
     [](CVaultry& s, MemberResult&) {
         // The list stays with the helper, which frees it after the call whatever the status. The
         // default set's row passes true instead, and swapping the two flags would leak one list
         // and free the other twice.
         return SaveAllAsHost(
             [&](std::vector<_LayoutInfo>* list) {
                 return s.SaveUserAllLayoutBlobInfo(kLayout, list);
             },
             false);
     }},
    {MemberId::SaveDefaultAllLayoutBlobInfo, "SaveDefaultAllLayoutBlobInfo", Reach::File,
     VAULTRY_FILE_DEFAULT_PARAM_CONFIG, Access::Write,
     [](CVaultry& s, MemberResult&) {
         // On a status of 1 the list belongs to the store, so nothing here may touch it
         // afterwards.
         return SaveAllAsHost(
             [&](std::vector<_LayoutInfo>* list) {
                 return s.SaveDefaultAllLayoutBlobInfo(kLayout, list);
             },
             true);
     }},
    {MemberId::SaveNews, "SaveNews", Reach::File, VAULTRY_FILE_NEWS, Access::Write,
     [](CVaultry& s, MemberResult&) { return s.SaveNews(kSavedNews.id, kSavedNews.content); }},
    {MemberId::LoadNews, "LoadNews", Reach::File, VAULTRY_FILE_NEWS, Access::Read,
     [](CVaultry& s, MemberResult& r) { return s.LoadNews(kPlantedNews.id, r.content); }},
    {MemberId::SaveUserHandInfo, "SaveUserHandInfo", Reach::File, VAULTRY_FILE_ACCOUNT,
     Access::Write,
     [](CVaultry& s, MemberResult&) {
         return s.SaveUserHandInfo(kSavedHand.account, kSavedHand.check, kSavedHand.hand);
     }},
    {MemberId::LoadDeaultHandInfo, "LoadDeaultHandInfo", Reach::File, VAULTRY_FILE_ACCOUNT,
     Access::Read,
     [](CVaultry& s, MemberResult& r) {
         // The planted row holds 2 and 1.5 while a fresh result holds zeros, so outputs that were
         // never filled can be told from loaded ones.
         return s.LoadDeaultHandInfo(kPlantedHand.account, r.check, r.hand);
     }},
    {MemberId::SaveDealInfo, "SaveDealInfo", Reach::File, VAULTRY_FILE_USER_PARAM_CONFIG,
     Access::Write,
     [](CVaultry& s, MemberResult&) {
         // A local list, passed by address and destroyed when the call returns; unlike the default
         // save-all, no ownership changes hands.
         const std::vector<st_Deal_Info_S> deals = SavedDeals();
         return s.SaveDealInfo(&deals);
     }},
    {MemberId::LoadDealInfo, "LoadDealInfo", Reach::File, VAULTRY_FILE_USER_PARAM_CONFIG,
     Access::Read,
     [](CVaultry& s, MemberResult& r) {
         // Zero lies below the planted deal's id of 7, so the starting point does not exclude it.
         const uint64_t after = 0;
         return s.LoadDealInfo(after, r.lastDealId, r.deals);
     }},
    {MemberId::LoadOneDealInfo, "LoadOneDealInfo", Reach::File, VAULTRY_FILE_USER_PARAM_CONFIG,
     Access::Read,
     [](CVaultry& s, MemberResult& r) { return s.LoadOneDealInfo(PlantedDeal().deal_id, r.deal); }},
    {MemberId::SaveEmail, "SaveEmail", Reach::File, VAULTRY_FILE_EMAIL, Access::Write,
     [](CVaultry& s, MemberResult&) { return s.SaveEmail(SavedMail()); }},
    {MemberId::SetEmailReadFlag, "SetEmailReadFlag", Reach::File, VAULTRY_FILE_EMAIL, Access::Write,
     [](CVaultry& s, MemberResult&) {
         // Mail 11 is planted with a read flag of 1, so writing 0 makes a visible change. The
         // member takes an int, hence the cast, and 11 fits.
         return s.SetEmailReadFlag(static_cast<int>(PlantedMails()[0].Id), 0);
     }},
    {MemberId::SetEmailDeleteFalg, "SetEmailDeleteFalg", Reach::File, VAULTRY_FILE_EMAIL,
     Access::Write,
     [](CVaultry& s, MemberResult&) {
         return s.SetEmailDeleteFalg(static_cast<int>(PlantedMails()[0].Id), 1);
     }},
    {MemberId::LoadEmails, "LoadEmails", Reach::File, VAULTRY_FILE_EMAIL, Access::Read,
     [](CVaultry& s, MemberResult& r) {
         // The window opens at 1000000000 - 90 * 86400 = 992224000. Mail 11, dated 999913600, is
         // inside it and mail 12, dated 991360000, is not. With the last argument 0 both stay
         // stored.
         return s.LoadEmails(r.mails, kCatalogueMailReference, 0);
     }},
    {MemberId::LoadEmailsPurging, "LoadEmails, purging", Reach::File, VAULTRY_FILE_EMAIL,
     Access::Write,
     [](CVaultry& s, MemberResult& r) {
         // The same load with purging on, which removes mail 12 and makes this row a write,
         // although it fills the mails as well.
         return s.LoadEmails(r.mails, kCatalogueMailReference, 1);
     }},
    {MemberId::LoadLocalEmailsMaxID, "LoadLocalEmailsMaxID", Reach::Nothing, VAULTRY_FILE_EMAIL,
     Access::Read,
     [](CVaultry& s, MemberResult& r) {
         // The member works on the list passed in, with ids 11 and 12. It returns an id and not a
         // status, so the id goes to maxId and the row reports 1 itself.
         r.maxId = s.LoadLocalEmailsMaxID(PlantedMails());
         return 1;
     }},
};

// The header declares the array without a bound, so the count is worked out here, where the
// initializer gives the size.
const std::size_t kMemberCount = sizeof kMembers / sizeof kMembers[0];
// A new MemberId without a row stops the build here. Only the totals are compared, so matching
// each row's id to its call is up to whoever edits the table.
static_assert(sizeof kMembers / sizeof kMembers[0] == kMemberIdCount, "one row for every member");

// Returns pointers into the table, which stay valid for the whole run; a file that no row reaches
// gives an empty list.
std::vector<const Member*> MembersOn(VaultryFile file) {
    std::vector<const Member*> members;
    for (const Member& member : kMembers) {
        // The file alone is not enough, since rows of other reach name one too. For the news file
        // this keeps SaveNews and LoadNews and leaves out CloseDb.
        if (member.reach == Reach::File && member.file == file) {
            members.push_back(&member);
        }
    }
    return members;
}

}  // namespace vaultry::test
