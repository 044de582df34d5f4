#include "tests/tools/Installations.h"

#include <filesystem>
#include <vector>

#include "platform/Platform.h"
#include "store/ConnectionTable.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/platform/TestPlatform.h"

namespace vaultry::test {

std::string Utf8(const std::u16string& text) {
    return vaultry::platform::ToFileSystemPath(text);
}

void PlantHotJournal(const std::string& path, const std::filesystem::path& scratch) {
    namespace fs = std::filesystem;
    const std::string copy = (scratch / "interrupted.db").string();
    fs::remove(os::PathOf(copy));
    fs::copy_file(os::PathOf(path), os::PathOf(copy));
    Db writer(copy);
    writer.Exec("pragma cache_size = 1; begin;");
    for (int i = 0; i < 200; ++i) {
        writer.Exec("insert into DealTable (deal_id, time, comment) values (" +
                    std::to_string(5000 + i) + ", 1, '" + std::string(500, 'c') + "');");
    }
    ASSERT_GT(FileSize(copy + "-journal"), 0);
    // Removed first: MinGW's copy_file refuses to overwrite.
    fs::remove(os::PathOf(path));
    fs::copy_file(os::PathOf(copy), os::PathOf(path));
    fs::copy_file(os::PathOf(copy + "-journal"), os::PathOf(path + "-journal"));
    writer.Exec("rollback;");
}

// The ASSERT macros return from this function alone, so after a failure the calling test goes on
// with a partly filled directory unless it checks for fatal failures.
void InspectTest::MakeStoreInstallation() {
    ASSERT_EQ(store->OpenDb(u"alice"), 1);
    std::vector<st_Deal_Info_S> deals(2);
    deals[0].deal_id = 1001;
    // This is 9007199254740992, whose low 32 bits are all zero: an order id cut to 32 bits would
    // read as 0.
    deals[0].order_id = uint64_t{1} << 53;
    deals[0].relate = 7;
    deals[0].time = 1700000000;
    deals[0].symbol = u"EURUSD";
    deals[0].type = 1;
    deals[0].entry = 2;
    deals[0].volume = 0.25;
    deals[0].price = 1.085;
    deals[0].commission = -0.5;
    deals[0].swap = 0.125;
    deals[0].profit = 12.5;
    deals[0].uid = u"u-1";
    deals[0].comment = u"\u20AC and \U0001D11E";
    deals[0].ext = u"line 1\nline 2";
    deals[1].deal_id = 1002;
    deals[1].time = 1700000060;
    deals[1].symbol = u"XAUUSD";
    deals[1].price = 1975.5;
    ASSERT_EQ(store->SaveDealInfo(&deals), 1);

    _E_MAIL mail;
    mail.Id = 0xFFFFFFFF;  // stored as -1, read back widened
    mail.ETime = kMailTime;
    mail.ReadFlag = 1;
    mail.Subject = u"Statement";
    mail.Sender = u"Dealing desk";
    mail.Body = u"Dear client,\nyour statement.";
    ASSERT_EQ(store->SaveEmail(mail), 1);
    // The same object is saved again, so this mail keeps the first one's Sender and Body; its time
    // is 1699999940.
    mail.Id = 2;
    mail.ETime = kMailTime - 60;
    mail.ReadFlag = 0;
    mail.Subject = u"Old news";
    ASSERT_EQ(store->SaveEmail(mail), 1);
    ASSERT_EQ(store->SetEmailDeleteFalg(2, 1), 1);

    const E_DB_CONFIG_TYPE workspace{2};
    ASSERT_EQ(store->SavUserLayoutBlobInfo(workspace, u"Trading", 0, 1, "12345", 5), 1);
    ASSERT_EQ(store->SavUserLayoutBlobInfo(workspace, u"Charts", 1, 0, "abc", 3), 1);
    // The leading zero byte would end the blob at once if it were handled as a C string, so the
    // length is passed as 3.
    const unsigned char bytes[] = {0x00, 0xFF, 0x10};
    ASSERT_EQ(store->SavUserConfigParamBlobInfo(E_DB_CONFIG_TYPE{7}, bytes, 3), 1);
    ASSERT_EQ(store->SaveDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE{1}, "defaults", 8), 1);
    ASSERT_EQ(store->SaveNews(u"n-1", u"Markets open higher"), 1);
    ASSERT_EQ(store->SaveUserHandInfo(u"10042", 1, 0.1f), 1);

    ASSERT_EQ(store->OpenDb(u"bob"), 1);
    ASSERT_EQ(store->SavUserConfigParamBlobInfo(E_DB_CONFIG_TYPE{7}, "b", 1), 1);
    CVaultry::ReleaseInstance();
    store = CVaultry::GetInstance();
}

void InspectTest::MakeOtherWritersInstallation() {
    const std::string carol = AppDir() + "UserData/carol/";
    std::filesystem::create_directories(carol);
    {
        Db deals(carol + FileName(VAULTRY_FILE_USER_PARAM_CONFIG));
        deals.Exec(Utf8(SchemaOf(ConnectionId::UserParamConfig, TableId::Deal).createSql));
        // 1e20 saturates, -1 wraps, fractions truncate, type and entry keep their low byte.
        deals.Exec(
            "insert into DealTable values(1e20, -1, 3.7, 1500000000.7, 'GBPUSD', 300, -1, 1.5, "
            "2.5, 0, 0, -3.25, 'u', 'c', 'e');");
    }
    {
        Db mails(carol + FileName(VAULTRY_FILE_EMAIL));
        mails.Exec(Utf8(SchemaOf(ConnectionId::Email, TableId::Email).createSql));
        // Id beyond 32 bits keeps its low 32 (-1), flag 2 is not set, the odd byte is dropped.
        mails.Exec("insert into EmailTable values(4294967295, " + std::to_string(kMailTime) +
                   ", 2, 0, 'Hi', 'Desk', x'6800690021');");
    }
    {
        Db accounts(AppDir() + FileName(VAULTRY_FILE_ACCOUNT));
        accounts.Exec(Utf8(SchemaOf(ConnectionId::Account, TableId::Account).createSql));
        accounts.Exec("insert into allaccount values('acct', 1600000000, 7, 1e39);");
    }
    {
        Db news(AppDir() + FileName(VAULTRY_FILE_NEWS));
        news.Exec(Utf8(SchemaOf(ConnectionId::News, TableId::News).createSql));
        news.Exec("insert into NewsTable values('n-2', 'Plain UTF-8 text');");
    }
}

}  // namespace vaultry::test
