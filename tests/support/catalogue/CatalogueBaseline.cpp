/*
 * Builds the same starting rows twice, once in a real store through its own save calls and once in
 * a StoreModel, so that the two can be compared. Both sides read the same planted constants, so a
 * row added to one function has to be added to the other. The scope names the keys under which a
 * snapshot looks for these rows and for those written later.
 */
#include "tests/support/catalogue/CatalogueBaseline.h"

#include <vector>

#include "tests/support/catalogue/MemberCatalogue.h"
#include "tests/support/catalogue/MemberCatalogueData.h"
#include "tests/support/fixtures/StoreFiles.h"

namespace vaultry::test {

namespace {

using namespace catalogue;

}  // namespace

// Two tables are listed twice because both parameter files have them; a table is identified by its
// file and name together.
const OtherUniqueColumn kOtherUniqueColumns[8] = {
    {VAULTRY_FILE_DEFAULT_PARAM_CONFIG, "ParamConfigBlob", "configBlob"},
    {VAULTRY_FILE_DEFAULT_PARAM_CONFIG, "LayoutConfigBlob", "nindex"},
    {VAULTRY_FILE_USER_PARAM_CONFIG, "ParamConfigBlob", "configBlob"},
    {VAULTRY_FILE_USER_PARAM_CONFIG, "LayoutConfigBlob", "nindex"},
    {VAULTRY_FILE_USER_PARAM_CONFIG, "DealTable", "order_id"},
    {VAULTRY_FILE_EMAIL, "EmailTable", "Subject"},
    {VAULTRY_FILE_NEWS, "NewsTable", "Content"},
    {VAULTRY_FILE_ACCOUNT, "allaccount", "bcheck"},
};

int StoreCatalogueBaseline(CVaultry& s) {
    int stored = 1;
    // Latches failure: once a status other than 1 arrives, stored stays 0 even if later calls
    // return 1. The remaining rows are still attempted.
    auto expect = [&stored](int status) { stored = stored == 1 && status == 1 ? 1 : 0; };
    // False writes the default set, true the user's. No user is selected here, whereas
    // CatalogueBaselineModel selects kCatalogueUser itself.
    for (const bool user : {false, true}) {
        for (const BlobWrite& blob : kPlantedBlobs) {
            expect(user ? s.SavUserConfigParamBlobInfo(E_DB_CONFIG_TYPE{blob.type}, blob.bytes,
                                                       Length(blob.bytes))
                        : s.SaveDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE{blob.type}, blob.bytes,
                                                           Length(blob.bytes)));
        }
        for (const LayoutRow& row : kPlantedLayouts) {
            expect(SaveLayoutRow(s, user, row));
        }
    }
    const std::vector<st_Deal_Info_S> deals{PlantedDeal()};
    expect(s.SaveDealInfo(&deals));
    for (const _E_MAIL& mail : PlantedMails()) {
        expect(s.SaveEmail(mail));
    }
    expect(s.SaveNews(kPlantedNews.id, kPlantedNews.content));
    expect(s.SaveUserHandInfo(kPlantedHand.account, kPlantedHand.check, kPlantedHand.hand));
    return stored;
}

namespace {

void PlantLayout(StoreModel& model, bool user, const LayoutRow& row) {
    model.SaveLayout(user, kCatalogueLayoutType, row.name, row.index, row.mark, row.bytes);
}

}  // namespace

SnapshotScope CatalogueScope() {
    SnapshotScope scope;
    scope.configTypes = {1, 2, 3};
    scope.layoutTypes = {kCatalogueLayoutType};
    // Takes in the saved keys beside the planted ones, so that a row added by a later write shows
    // up as well.
    scope.newsIds = {kPlantedNews.id, kSavedNews.id};
    scope.accounts = {kPlantedHand.account, kSavedHand.account};
    // Early enough that the purged mail shows while it is stored.
    scope.mailReference = kCatalogueMailReference - 30 * 86400;
    return scope;
}

StoreModel CatalogueBaselineModel(const VaultryFile* without) {
    // A null pointer keeps every file, and is tested before it is dereferenced.
    auto keeps = [without](VaultryFile file) { return without == nullptr || *without != file; };
    StoreModel model;
    // Selected before any row is saved, and also when the user's file is the one left out.
    model.SelectUser(std::u16string(kCatalogueUser));
    for (const bool user : {false, true}) {
        if (!keeps(user ? VAULTRY_FILE_USER_PARAM_CONFIG : VAULTRY_FILE_DEFAULT_PARAM_CONFIG)) {
            continue;
        }
        for (const BlobWrite& blob : kPlantedBlobs) {
            model.SaveBlob(user, blob.type, blob.bytes);
        }
        for (const LayoutRow& row : kPlantedLayouts) {
            PlantLayout(model, user, row);
        }
    }
    // Deals share the user's parameter file, so leaving that file out drops the user blobs, the
    // user layouts and the deal together.
    if (keeps(VAULTRY_FILE_USER_PARAM_CONFIG)) {
        model.SaveDeals({PlantedDeal()});
    }
    if (keeps(VAULTRY_FILE_EMAIL)) {
        for (const _E_MAIL& mail : PlantedMails()) {
            model.SaveMail(mail);
        }
    }
    if (keeps(VAULTRY_FILE_NEWS)) {
        model.SaveNews(kPlantedNews.id, kPlantedNews.content);
    }
    if (keeps(VAULTRY_FILE_ACCOUNT)) {
        model.SaveHand(kPlantedHand.account, kPlantedHand.check, kPlantedHand.hand);
    }
    return model;
}

}  // namespace vaultry::test
