// Every public member of CVaultry, one row each, for the tests that must reach them all: what
// the member reaches (one store file, every connection, or nothing), whether it reads or writes,
// and one canonical call on a known baseline (CatalogueBaseline.h). A test that walks kMembers
// cannot forget a member, and the compiler's switch warning keeps ReadIntoModel
// (MemberCatalogueModel.h) and the members' other forms (MemberForms.h) complete.
//
// The catalogue, its baseline and its forms need only the public header and the store model (no
// test framework), so a fuzzer can compile them into its own target.
//
//     CVaultry& store = *CVaultry::GetInstance();
//     store.OpenDb(kCatalogueUser);
//     StoreCatalogueBaseline(store);            // 1 when every baseline row is stored
//     StoreModel model = CatalogueBaselineModel();
//     for (const Member& member : kMembers) {
//         MemberResult result;
//         result.status = member.call(store, result);
//         ReadIntoModel(member, result, model);  // a write's effect, a read's check
//     }
//
// The canonical calls assume the baseline and nothing else: each cell of a test runs one call
// from it. Writes touch baseline rows or insert new keys; each new row repeats a baseline row's
// value in one column that is not its key (kOtherUniqueColumns), so a unique index there
// refuses it. A member without a status (CloseDb, DelUserDb, ReleaseInstance) reports 1.
#ifndef VAULTRY_TESTS_MEMBERCATALOGUE_H
#define VAULTRY_TESTS_MEMBERCATALOGUE_H

#include <vaultry/Vaultry.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fixtures/StoreFiles.h"

namespace vaultry::test {

enum class MemberId {
    GetInstance,
    ReleaseInstance,
    OpenDb,
    CloseDb,
    DelUserDb,
    SaveDefaultConfigParamBlobInfo,
    SavUserConfigParamBlobInfo,
    LoadDefaultConfigParamBlobInfo,
    LoadUserConfigParamBlobInfo,
    SavUserLayoutBlobInfo,
    SavDefaultLayoutBlobInfo,
    LoadUserLayoutBlobInfo,
    LoadDefaultLayoutBlobInfo,
    DelUserLayoutBlobInfo,
    DelDefaultLayoutBlobInfo,
    ReNameUserLayoutBlobInfo,
    ReNameDefaultLayoutBlobInfo,
    LoadUserAllLayoutBlobInfo,
    LoadDefaultAllLayoutBlobInfo,
    SaveUserAllLayoutBlobInfo,
    SaveDefaultAllLayoutBlobInfo,
    SaveNews,
    LoadNews,
    SaveUserHandInfo,
    LoadDeaultHandInfo,
    SaveDealInfo,
    LoadDealInfo,
    LoadOneDealInfo,
    SaveEmail,
    SetEmailReadFlag,
    SetEmailDeleteFalg,
    LoadEmails,
    // LoadEmails with purge: the one member with a read form and a write form, so two rows.
    LoadEmailsPurging,
    LoadLocalEmailsMaxID,
};

// One row of kMembers (and of each table of a member's facts) for every MemberId.
inline constexpr std::size_t kMemberIdCount =
    static_cast<std::size_t>(MemberId::LoadLocalEmailsMaxID) + 1;

// What a member reaches.
enum class Reach {
    File,         // the row's file
    Connections,  // every open connection (it closes them); the row's file is the one it names
    Nothing,      // no file at all
};

enum class Access { Read, Write };

// What a canonical call gave back: its status and the outputs it filled.
struct MemberResult {
    int status = 0;
    std::string bytes;     // a blob load's bytes (the whole stored length)
    int probedLength = 0;  // the length its first call (with no buffer) gave
    std::vector<_LayoutInfo> layouts;
    std::vector<st_Deal_Info_S> deals;
    uint64_t lastDealId = 0;
    st_Deal_Info_S deal;
    std::vector<_E_MAIL> mails;
    std::u16string content;
    int check = 0;
    float hand = 0.0f;
    int32_t maxId = 0;
};

struct Member {
    MemberId id;
    // The member's name as declared; "LoadEmails, purging" for the second form.
    const char* name;
    Reach reach;
    VaultryFile file;
    Access access;
    // The canonical call; returns the status and fills result's outputs. REQUIRES:
    // OpenDb(kCatalogueUser) and StoreCatalogueBaseline ran on this store (ReleaseInstance's call
    // takes a new store and selects the user again).
    int (*call)(CVaultry& store, MemberResult& result);
};

extern const Member kMembers[];
extern const std::size_t kMemberCount;

// The members whose reach is the one file (Reach::File), in catalogue order.
std::vector<const Member*> MembersOn(VaultryFile file);

inline constexpr const char16_t* kCatalogueUser = u"catalogue";
inline constexpr int32_t kCatalogueConfigType = 1;
inline constexpr int32_t kCatalogueLayoutType = 5;
// The canonical mail load's reference time: the baseline's old mail lies beyond its 90 days.
inline constexpr uint32_t kCatalogueMailReference = 1000000000;

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_MEMBERCATALOGUE_H
