/*
 * Plants known rows through the store before each test and reads them back afterwards, so data
 * changed by a hostile call shows up as a mismatch. One list of blob members drives both planting
 * and checking, which keeps the two in step. A second path replaces the planted rows with the
 * catalogue baseline: UseCatalogueBaseline has to run before the two baseline checks, because they
 * compare the store with the `model` it fills, and the planted rows are gone from then on.
 */
#include "tests/reliability/HostileInput.h"

#include <algorithm>
#include <vector>

#include "tests/support/catalogue/CatalogueBaseline.h"
#include "tests/support/catalogue/MemberCatalogueData.h"
#include "tests/support/catalogue/MemberCatalogueModel.h"
#include "tests/support/catalogue/MemberForms.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/fixtures/TestSupport.h"
#include "tests/support/model/StoreModelChecks.h"

namespace vaultry::test {

namespace {

// The catalogue's recent planted mail, under the identifier and time of these tests.
_E_MAIL PlantedMail() {
    // Subject, body and read flag stay as the catalogue has them, so they have to match the
    // literals that ExpectPlantedRows compares.
    _E_MAIL mail = catalogue::PlantedMails()[0];
    mail.Id = kPlantMailId;
    mail.ETime = kMailTime;
    return mail;
}

}  // namespace

// Built once, on the first call, and shared by the tests in the process. Each entry keeps a
// reference to its variant and the catalogue's name pointer, so both must outlive the list.
const std::vector<BlobMember>& BlobMembers() {
    static const std::vector<BlobMember> members = [] {
        std::vector<BlobMember> found;
        for (std::size_t i = 0; i < kMemberCount; ++i) {
            const Member& member = kMembers[i];
            const BytesForm form = BytesFormOf(member.id);
            // Catalogue members that store no byte block are left out here.
            if (form.stores) {
                found.push_back({member.name,
                                 VariantOf(member.file == VAULTRY_FILE_USER_PARAM_CONFIG),
                                 form.layout, form.index, form.mark, member.name});
            }
        }
        return found;
    }();
    return members;
}

// A layout is saved under kPlantName for any type, so saves of one member differ only in type and
// bytes.
int BlobMember::Save(CVaultry& store, E_DB_CONFIG_TYPE type, const void* bytes, int length) const {
    return layout ? variant.saveLayout(store, type, kPlantName, index, mark, bytes, length)
                  : variant.saveBlob(store, type, bytes, length);
}

int BlobMember::Load(CVaultry& store, E_DB_CONFIG_TYPE type, void* buffer, int& length) const {
    return layout ? variant.loadLayout(store, type, kPlantName, buffer, length)
                  : variant.loadBlob(store, type, buffer, length);
}

std::string Bytes(const unsigned char* data, int length) {
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
}

void HostileInputTest::SetUp() {
    StoreTest::SetUp();
    // The user must be selected before planting, since some of the rows go into that user's own
    // files.
    SelectUser(kHostileUser);
    PlantKnownRows();
}

void HostileInputTest::PlantKnownRows() {
    for (const BlobMember& member : BlobMembers()) {
        // The length is that of the name without a terminating zero.
        const std::string& bytes = member.planted;
        ASSERT_EQ(member.Save(*store, kPlantType, bytes.data(), static_cast<int>(bytes.size())), 1)
            << member.name;
    }
    // The member catalogue's planted deal, whose deal_id is kPlantDealId.
    const std::vector<st_Deal_Info_S> deals{catalogue::PlantedDeal()};
    ASSERT_EQ(store->SaveDealInfo(&deals), 1);
    ASSERT_EQ(store->SaveEmail(PlantedMail()), 1);
    ASSERT_EQ(store->SaveNews(kPlantName, u"planted content"), 1);
    ASSERT_EQ(store->SaveUserHandInfo(kPlantName, 2, 1.5f), 1);
}

std::string HostileInputTest::LoadBlob(const BlobMember& member, E_DB_CONFIG_TYPE type) {
    int length = -1;
    if (member.Load(*store, type, nullptr, length) != 1 || length <= 0) {
        return "<none>";
    }
    // The load is not told the buffer's size, so the buffer takes exactly the length the first
    // call reported.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(length));
    if (member.Load(*store, type, buffer.data(), length) != 1) {
        return "<failed>";
    }
    return Bytes(buffer.data(), length);
}

// A failed ASSERT returns from here at once, so the later files then go unchecked.
void HostileInputTest::ExpectPlantedRows(const std::set<VaultryFile>& skipFiles, bool skipDeal) {
    for (const BlobMember& member : BlobMembers()) {
        if (skipFiles.count(member.variant.file) != 0) {
            continue;
        }
        EXPECT_EQ(LoadBlob(member, kPlantType), member.planted) << member.name;
        if (member.layout) {
            std::vector<_LayoutInfo> list;
            EXPECT_EQ(member.variant.loadList(*store, kPlantType, list), 1) << member.name;
            // Guards list[0] below, and also fails if a test left a second layout under
            // kPlantType.
            ASSERT_EQ(list.size(), 1u) << member.name;
            EXPECT_EQ(list[0].strName, kPlantName);
            EXPECT_EQ(list[0].nIndex, member.index);
            EXPECT_EQ(list[0].nDefault, member.mark);
        }
    }
    // skipDeal drops only the deal; the blobs and layout in the same file are still checked above.
    if (skipFiles.count(VAULTRY_FILE_USER_PARAM_CONFIG) == 0 && !skipDeal) {
        st_Deal_Info_S deal;
        EXPECT_EQ(store->LoadOneDealInfo(kPlantDealId, deal), 1);
        EXPECT_EQ(deal.symbol, u"EURUSD");
        // Exact comparison works because 1.25, -3.5 and 1.5 have exact binary forms.
        EXPECT_EQ(deal.price, 1.25);
        EXPECT_EQ(deal.profit, -3.5);
        EXPECT_EQ(deal.comment, u"planted");
    }
    if (skipFiles.count(VAULTRY_FILE_EMAIL) == 0) {
        std::vector<_E_MAIL> mails;
        EXPECT_EQ(store->LoadEmails(mails, kMailTime, 0), 1);
        // Searched by identifier because a test may have saved other mails with the same time.
        const auto mail = std::find_if(mails.begin(), mails.end(),
                                       [](const _E_MAIL& m) { return m.Id == kPlantMailId; });
        ASSERT_NE(mail, mails.end());
        EXPECT_EQ(mail->Subject, u"planted subject");
        EXPECT_EQ(mail->Body, u"planted body");
        EXPECT_EQ(mail->ReadFlag, 1);
    }
    if (skipFiles.count(VAULTRY_FILE_NEWS) == 0) {
        std::u16string content;
        EXPECT_EQ(store->LoadNews(kPlantName, content), 1);
        EXPECT_EQ(content, u"planted content");
    }
    if (skipFiles.count(VAULTRY_FILE_ACCOUNT) == 0) {
        int check = 0;
        float hand = 0.0f;
        EXPECT_EQ(store->LoadDeaultHandInfo(kPlantName, check, hand), 1);
        EXPECT_EQ(check, 2);
        EXPECT_EQ(hand, 1.5f);
    }
}

std::string HostileInputTest::RowCount(VaultryFile file, const std::string& table,
                                       E_DB_CONFIG_TYPE type) {
    // Counts in the file itself, not through the store, and gives the number as text, such as "0".
    // The table name goes into the SQL unescaped, so pass only fixed names.
    Db db(PathOf(file), true);
    return db.Scalar("select count(*) from " + table + " where id = " + std::to_string(int{type}) +
                     ";");
}

void HostileInputTest::UseCatalogueBaseline() {
    // The old instance is released before its directory is reset, and `store` is then pointed at
    // the new one.
    CVaultry::ReleaseInstance();
    ResetAppDir();
    store = CVaultry::GetInstance();
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(store->OpenDb(kCatalogueUser), 1);
    ASSERT_EQ(StoreCatalogueBaseline(*store), 1);
    model = CatalogueBaselineModel();
}

std::string HostileInputTest::CataloguePath(VaultryFile file) {
    // The class's own PathOf hides the namespace function, hence the qualifier.
    return test::PathOf(file, Narrow(kCatalogueUser));
}

void HostileInputTest::ExpectBaselineReads(const std::function<bool(const Member&)>& skip) {
    for (std::size_t i = 0; i < kMemberCount; ++i) {
        const Member& member = kMembers[i];
        // `skip` is asked last, so it sees only members that read a file.
        if (member.reach != Reach::File || member.access != Access::Read || skip(member)) {
            continue;
        }
        MemberResult result;
        // The status is kept in the result as well, so ReadIntoModel receives it along with the
        // data.
        result.status = member.call(*store, result);
        EXPECT_EQ(result.status, 1) << member.name;
        ReadIntoModel(member, result, model);
    }
}

void HostileInputTest::ExpectBaseline() {
    // Both sides use the same scope, so the snapshot covers just what is compared.
    ExpectSnapshot(model, "the baseline", TakeSnapshot(*store, CatalogueScope()), CatalogueScope());
}

}  // namespace vaultry::test
