// Every member's facts beyond its row of kMembers, but its text forms (TextForms.cpp).
#include <iterator>

#include "tests/support/catalogue/MemberCatalogueData.h"
#include "tests/support/catalogue/MemberForms.h"

namespace vaultry::test {

namespace {

using namespace catalogue;

// The null-bytes forms store under a type of their own, outside CatalogueScope.
constexpr E_DB_CONFIG_TYPE kNullBlob{4};

// Every member's facts beyond its row of kMembers, one row each in the order of MemberId: its
// share of a soak in thousandths (the members that reach every connection are rare, as in a
// host's day), its null-pointer form, its byte-block form.
struct Traits {
    MemberId id;
    int soakWeight;
    NullForm null;
    BytesForm bytes;
};

constexpr int kShare = 38;

constexpr Traits kTraits[] = {
    {MemberId::GetInstance, 1, {}, {}},
    {MemberId::ReleaseInstance, 1, {}, {}},
    // OpenDb(nullptr) keeps the selected user; user names have a test of their own, so no text
    // form.
    {MemberId::OpenDb, 3, {[](CVaultry& s) { return s.OpenDb(nullptr); }, 0}, {}},
    {MemberId::CloseDb, 2, {}, {}},
    {MemberId::DelUserDb, 1, {}, {}},
    // Null bytes are the empty block (a test of their own reads what is stored).
    {MemberId::SaveDefaultConfigParamBlobInfo,
     kShare,
     {[](CVaultry& s) { return s.SaveDefaultConfigParamBlobInfo(kNullBlob, nullptr, 10); }, 1},
     {true, false, 0, 0}},
    {MemberId::SavUserConfigParamBlobInfo,
     kShare,
     {[](CVaultry& s) { return s.SavUserConfigParamBlobInfo(kNullBlob, nullptr, 10); }, 1},
     {true, false, 0, 0}},
    // A null buffer asks for the length; the baseline's rows are there. A load's key is read back
    // by its write's text form.
    {MemberId::LoadDefaultConfigParamBlobInfo,
     kShare,
     {[](CVaultry& s) {
          int length = 0;
          return s.LoadDefaultConfigParamBlobInfo(kConfig, nullptr, length);
      },
      1},
     {}},
    {MemberId::LoadUserConfigParamBlobInfo,
     kShare,
     {[](CVaultry& s) {
          int length = 0;
          return s.LoadUserConfigParamBlobInfo(kConfig, nullptr, length);
      },
      1},
     {}},
    {MemberId::SavUserLayoutBlobInfo,
     kShare,
     {[](CVaultry& s) { return s.SavUserLayoutBlobInfo(kNullBlob, u"null", 9, 0, nullptr, 10); },
      1},
     {true, true, 5, 0}},
    {MemberId::SavDefaultLayoutBlobInfo,
     kShare,
     {[](CVaultry& s) { return s.SavDefaultLayoutBlobInfo(kNullBlob, u"null", 9, 0, nullptr, 10); },
      1},
     {true, true, 4, 1}},
    {MemberId::LoadUserLayoutBlobInfo,
     kShare,
     {[](CVaultry& s) {
          int length = 0;
          return s.LoadUserLayoutBlobInfo(kLayout, kLoadedLayout, nullptr, length);
      },
      1},
     {}},
    {MemberId::LoadDefaultLayoutBlobInfo,
     kShare,
     {[](CVaultry& s) {
          int length = 0;
          return s.LoadDefaultLayoutBlobInfo(kLayout, kLoadedLayout, nullptr, length);
      },
      1},
     {}},
    {MemberId::DelUserLayoutBlobInfo, kShare, {}, {}},
    {MemberId::DelDefaultLayoutBlobInfo, kShare, {}, {}},
    {MemberId::ReNameUserLayoutBlobInfo, kShare, {}, {}},
    {MemberId::ReNameDefaultLayoutBlobInfo, kShare, {}, {}},
    {MemberId::LoadUserAllLayoutBlobInfo, kShare, {}, {}},
    {MemberId::LoadDefaultAllLayoutBlobInfo, kShare, {}, {}},
    {MemberId::SaveUserAllLayoutBlobInfo,
     kShare,
     {[](CVaultry& s) { return s.SaveUserAllLayoutBlobInfo(kLayout, nullptr); }, 0},
     {}},
    {MemberId::SaveDefaultAllLayoutBlobInfo,
     kShare,
     {[](CVaultry& s) { return s.SaveDefaultAllLayoutBlobInfo(kLayout, nullptr); }, 0},
     {}},
    {MemberId::SaveNews, kShare, {}, {}},
    {MemberId::LoadNews, kShare, {}, {}},
    {MemberId::SaveUserHandInfo, kShare, {}, {}},
    {MemberId::LoadDeaultHandInfo, kShare, {}, {}},
    {MemberId::SaveDealInfo, kShare, {[](CVaultry& s) { return s.SaveDealInfo(nullptr); }, 0}, {}},
    {MemberId::LoadDealInfo, kShare, {}, {}},
    {MemberId::LoadOneDealInfo, kShare, {}, {}},
    {MemberId::SaveEmail, kShare, {}, {}},
    // One host action between two members: half a share each.
    {MemberId::SetEmailReadFlag, kShare / 2, {}, {}},
    {MemberId::SetEmailDeleteFalg, kShare / 2, {}, {}},
    {MemberId::LoadEmails, kShare / 2, {}, {}},
    {MemberId::LoadEmailsPurging, kShare / 2, {}, {}},
    // Every mail load of the soak checks it on the list it read; its own calls take the model's.
    {MemberId::LoadLocalEmailsMaxID, 4, {}, {}},
};

static_assert(std::size(kTraits) == kMemberIdCount, "one row of traits for every member");

constexpr bool InMemberIdOrder() {
    for (std::size_t i = 0; i < std::size(kTraits); ++i) {
        if (kTraits[i].id != static_cast<MemberId>(i)) {
            return false;
        }
    }
    return true;
}
static_assert(InMemberIdOrder(), "the traits are in the order of MemberId");

constexpr int SoakTotal() {
    int total = 0;
    for (const Traits& traits : kTraits) {
        total += traits.soakWeight;
    }
    return total;
}
static_assert(SoakTotal() == 1000, "the soak's shares are thousandths");

const Traits& TraitsOf(MemberId id) {
    return kTraits[static_cast<std::size_t>(id)];
}

}  // namespace

NullForm NullFormOf(MemberId id) {
    return TraitsOf(id).null;
}

BytesForm BytesFormOf(MemberId id) {
    return TraitsOf(id).bytes;
}

int SoakWeight(MemberId id) {
    return TraitsOf(id).soakWeight;
}

}  // namespace vaultry::test
