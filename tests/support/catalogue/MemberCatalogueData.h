// The catalogue's baseline and the arguments of its canonical calls, shared by the calls
// (MemberCatalogue.cpp), the baseline (CatalogueBaseline.cpp) and the model that reads their
// results (MemberCatalogueModel.cpp).
// Both configuration sets hold the same baseline rows, each in its own file.
#ifndef VAULTRY_TESTS_MEMBERCATALOGUEDATA_H
#define VAULTRY_TESTS_MEMBERCATALOGUEDATA_H

#include <vaultry/Vaultry.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/catalogue/MemberCatalogue.h"
#include "tests/support/model/Records.h"

namespace vaultry::test::catalogue {

inline int Length(const char* bytes) {
    return static_cast<int>(std::strlen(bytes));
}

inline constexpr E_DB_CONFIG_TYPE kConfig{kCatalogueConfigType};
inline constexpr E_DB_CONFIG_TYPE kLayout{kCatalogueLayoutType};

struct BlobWrite {
    int32_t type;
    const char* bytes;
};

struct LayoutRow {
    const char16_t* name;
    int32_t index;
    int32_t mark;
    const char* bytes;
};

struct NewsRow {
    const char16_t* id;
    const char16_t* content;
};

struct HandRowData {
    const char16_t* account;
    int32_t check;
    float hand;
};

// Baseline: two blobs of distinct bytes, three layouts of distinct indexes.
inline constexpr BlobWrite kPlantedBlobs[] = {{1, "blob one"}, {3, "blob three"}};
inline constexpr LayoutRow kPlantedLayouts[] = {{u"kept", 1, 0, "kept bytes"},
                                                {u"renamed", 2, 0, "renamed bytes"},
                                                {u"deleted", 3, 0, "deleted bytes"}};
inline constexpr NewsRow kPlantedNews{u"plant", u"planted content"};
inline constexpr HandRowData kPlantedHand{u"plant", 2, 1.5f};

inline st_Deal_Info_S PlantedDeal() {
    st_Deal_Info_S deal = Deal(7, 500, 1.25);
    deal.order_id = 70;
    deal.symbol = u"EURUSD";
    deal.type = 1;
    deal.profit = -3.5;
    deal.comment = u"planted";
    return deal;
}

// A baseline or canonical layout, stored in the catalogue's layout type of either set.
inline int SaveLayoutRow(CVaultry& s, bool user, const LayoutRow& row) {
    return user ? s.SavUserLayoutBlobInfo(kLayout, row.name, row.index, row.mark, row.bytes,
                                          Length(row.bytes))
                : s.SavDefaultLayoutBlobInfo(kLayout, row.name, row.index, row.mark, row.bytes,
                                             Length(row.bytes));
}

// A mail within the canonical load's 90 days, and one before them that the purge removes.
inline std::vector<_E_MAIL> PlantedMails() {
    _E_MAIL recent = Mail(11, 1000000000 - 86400, u"planted subject");
    recent.ReadFlag = 1;
    recent.Sender = u"desk";
    recent.Body = u"planted body";
    _E_MAIL old = recent;
    old.Id = 12;
    old.ETime = 1000000000 - 100 * 86400;
    old.Subject = u"old subject";
    return {recent, old};
}

// The canonical writes. Each new value repeats a baseline value in the column that
// kOtherUniqueColumns names: the default blob save inserts type 2 with type 1's bytes, the user
// blob save rewrites type 1 with type 3's; the default layout save inserts "probe" at kept's
// index, the user one moves kept to renamed's; the save-all moves kept to deleted's index.
inline constexpr BlobWrite kBlobWrites[] = {{2, "blob one"}, {1, "blob three"}};
inline constexpr LayoutRow kLayoutWrites[] = {{u"probe", 1, 1, "probe bytes"},
                                              {u"kept", 2, 1, "kept again"}};
inline std::vector<_LayoutInfo> SaveAllList() {
    return {{u"kept", 3, 1}, {u"renamed", 1, 0}};
}
inline constexpr const char16_t* kLoadedLayout = u"kept";
inline constexpr const char16_t* kDeletedLayout = u"deleted";
inline constexpr const char16_t* kRenamedFrom = u"renamed";
inline constexpr const char16_t* kRenamedTo = u"moved";
// The planted content under a new id, the planted check under a new account.
inline constexpr NewsRow kSavedNews{u"probe", u"planted content"};
inline constexpr HandRowData kSavedHand{u"probe", 2, 2.5f};

// The planted deal again (its key is stored: the intended skip) and a new one with its order_id.
inline std::vector<st_Deal_Info_S> SavedDeals() {
    st_Deal_Info_S added = PlantedDeal();
    added.deal_id = 8;
    added.time = 600;
    added.comment = u"added";
    return {PlantedDeal(), added};
}

// A new mail with the recent planted mail's subject.
inline _E_MAIL SavedMail() {
    _E_MAIL mail = PlantedMails()[0];
    mail.Id = 13;
    mail.ETime = 1000000000 - 2 * 86400;
    mail.ReadFlag = 0;
    mail.Body = u"added body";
    return mail;
}

}  // namespace vaultry::test::catalogue

#endif  // VAULTRY_TESTS_MEMBERCATALOGUEDATA_H
