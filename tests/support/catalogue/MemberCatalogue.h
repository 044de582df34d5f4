// Every public member of CVaultry, one row each, for the tests that must reach them all: what
// the member reaches (one store file, every connection, or nothing), whether it reads or writes,
// and one canonical call on a known baseline. A test that walks kMembers cannot forget a
// member, and the compiler's switch warning keeps ReadIntoModel complete. The facts only some
// tests need (a member's null-pointer form, byte-block form, text forms, share of a soak) are
// one more row a member in MemberCatalogue.cpp, in MemberId's order (checked at compile time),
// read through NullFormOf, BytesFormOf, TextFormsOf and SoakWeight.
//
// The catalogue and its baseline's model need only the public header and the store model (no
// test framework), so a fuzzer can compile MemberCatalogue.cpp into its own target.
// ReadIntoModel, which checks a call's result with the framework, is in MemberCatalogueModel.cpp.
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

class StoreModel;
struct SnapshotScope;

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
    StoreFile file;
    Access access;
    // The canonical call; returns the status and fills result's outputs. REQUIRES:
    // OpenDb(kCatalogueUser) and StoreCatalogueBaseline ran on this store (ReleaseInstance's call
    // takes a new store and selects the user again).
    int (*call)(CVaultry& store, MemberResult& result);
};

extern const Member kMembers[];
extern const std::size_t kMemberCount;

// The members whose reach is the one file (Reach::File), in catalogue order.
std::vector<const Member*> MembersOn(StoreFile file);

// The member called with every pointer argument null, and the status it must give; no call
// for a member that takes no pointer.
struct NullForm {
    int (*call)(CVaultry& store) = nullptr;
    int expected = 0;
};
NullForm NullFormOf(MemberId id);

// One text argument of a write, and the reads that give it back. save stores text under the
// number i: as the key (textIsKey; the row's value is then a payload that names i) or as a
// value of a row whose key names i. read gives back what the store holds for (i, text): the
// payload of i for a key, the text for a value, or a marker that says what was wrong. Each
// form keeps to its own rows, so forms and texts can be stored side by side.
struct TextForm {
    const char* name;
    bool textIsKey;
    int (*save)(CVaultry& store, int i, const std::u16string& text);
    std::u16string (*read)(CVaultry& store, int i, const std::u16string& text);
};
// The payload a key form stores under i.
std::u16string TextPayload(int i);
// The member's text arguments; none for a member whose text arguments a write's form reads
// back already (a load's key), for OpenDb (user names have a test of their own) and for a
// member that takes none.
std::vector<TextForm> TextFormsOf(MemberId id);

// How a member stores a byte block under a configuration type, for the tests of hostile bytes
// and lengths: stores is false for a member that stores none. A layout's block goes under one
// name with this index and mark (the tests' planted placement).
struct BytesForm {
    bool stores = false;
    bool layout = false;
    int32_t index = 0;
    int32_t mark = 0;
};
BytesForm BytesFormOf(MemberId id);

// The member's share of a soak's calls, in thousandths (they add up to 1000): the members that
// reach every connection are rare, as in a host's day; two members that are one host action
// between them (the two mail flags, the mail load with and without its purge) share a share.
int SoakWeight(MemberId id);

inline constexpr const char16_t* kCatalogueUser = u"catalogue";
inline constexpr int32_t kCatalogueConfigType = 1;
inline constexpr int32_t kCatalogueLayoutType = 5;
// The canonical mail load's reference time: the baseline's old mail lies beyond its 90 days.
inline constexpr uint32_t kCatalogueMailReference = 1000000000;

// Per store table, a column that is not the table's key, where every canonical insert or update
// repeats the value of a baseline row: a unique index there refuses each such write.
struct OtherUniqueColumn {
    StoreFile file;
    const char* table;
    const char* column;
};
extern const OtherUniqueColumn kOtherUniqueColumns[8];

// Stores the baseline through the store; 1 when every row was stored.
int StoreCatalogueBaseline(CVaultry& store);

// The model of the baseline with kCatalogueUser selected; without the rows of `without` when
// given (the model of a store whose file was replaced by an empty one).
StoreModel CatalogueBaselineModel(const StoreFile* without = nullptr);

// Where TakeSnapshot finds every row of the baseline and of the canonical writes.
SnapshotScope CatalogueScope();

// Takes the call's result into the model: a write's effect as its status reports it (0 of a
// single transaction changes nothing; 0 of a list may leave some entries stored), a read that
// returned 1 checked against what the model allows (a test failure otherwise).
void ReadIntoModel(const Member& member, const MemberResult& result, StoreModel& model);

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_MEMBERCATALOGUE_H
