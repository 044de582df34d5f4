// A fuzzed file in place of one of the store's five files (VAULTRY_FUZZ_FILE, its name in the
// connection table), the other four as the store wrote them. Every load member
// runs, then every write member of the fuzzed file, then the loads again. Any status is
// acceptable; a crash, a hang, a leak, undefined behaviour, a refused close, or a change to any
// of the other four files is not.
//
// The committed corpus holds the file the store writes in Populate and three made beside it
// (regenerate them with "tests/fuzz/fuzz.sh seeds BUILD_DIR"): every table holding rows of every
// value type the engine has, the same in a UTF-8 file, and tables of one column only. Another
// writer may leave any of these, and mutations of them reach the decoders far sooner than
// mutations of pages the store wrote.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <sqlite3.h>

#include <vaultry/Vaultry.h>

#include "FuzzSupport.h"

namespace {

using vaultry::ConnectionId;
using namespace vaultry::fuzz;

constexpr ConnectionId kFuzzed = vaultry::ConnectionOfFile(u"" VAULTRY_FUZZ_FILE);

constexpr E_DB_CONFIG_TYPE kTypes[] = {E_DB_CONFIG_TYPE{1}, E_DB_CONFIG_TYPE{7}};
const std::u16string kNames[] = {u"main", u"alt"};
constexpr uint32_t kReferenceTime = 1700000000;
const std::u16string kNewsId = u"n1";
const std::u16string kAccount = u"acct";

// A few rows in every table, so each file holds every form the store writes.
void Populate(CVaultry& store) {
    const std::string bytes = "configuration bytes";
    for (const E_DB_CONFIG_TYPE type : kTypes) {
        store.SaveDefaultConfigParamBlobInfo(type, bytes.data(), static_cast<int>(bytes.size()));
        store.SavUserConfigParamBlobInfo(type, bytes.data(), static_cast<int>(bytes.size()));
        int index = 0;
        for (const std::u16string& name : kNames) {
            store.SavDefaultLayoutBlobInfo(type, name, index, index == 0, bytes.data(), 8);
            store.SavUserLayoutBlobInfo(type, name, index, index == 0, bytes.data(), 8);
            ++index;
        }
    }
    std::vector<st_Deal_Info_S> deals(3);
    for (std::size_t i = 0; i < deals.size(); ++i) {
        deals[i].deal_id = i + 1;
        deals[i].order_id = (uint64_t{1} << 60) + i;
        deals[i].time = kReferenceTime - 100 * i;
        deals[i].symbol = u"EURUSD";
        deals[i].volume = 0.5 + static_cast<double>(i);
        deals[i].price = 1.0825;
        deals[i].comment = u"d\xD83D\xDE00";
    }
    store.SaveDealInfo(&deals);
    for (int i = 1; i <= 3; ++i) {
        _E_MAIL mail;
        mail.Id = static_cast<uint64_t>(i);
        mail.ETime = kReferenceTime - 1000 * i;
        mail.ReadFlag = i == 1;
        mail.Subject = u"subject";
        mail.Sender = u"desk";
        mail.Body = u"body \xD800 text";
        store.SaveEmail(mail);
    }
    store.SaveNews(kNewsId, u"content");
    store.SaveUserHandInfo(kAccount, 1, 0.25f);
}

std::vector<std::string> g_baseline;

// ---- Seeds -------------------------------------------------------------------------------------

// One row per value: every column of the row holds it. The numbers and texts are keys the loads
// above ask for, so the rows are read.
const char* const kEveryValue[] = {
    "NULL",   "7",    "-1", "1e300",   "4.5",        "9223372036854775807",
    "'acct'", "'n1'", "''", "x'00ff'", "zeroblob(0)"};

std::string Ascii(const char16_t* text) {
    std::string ascii;
    for (; *text != u'\0'; ++text) {
        ascii.push_back(static_cast<char>(*text));
    }
    return ascii;
}

class SeedFile {
public:
    explicit SeedFile(const std::string& path) {
        FUZZ_CHECK(sqlite3_open(path.c_str(), &m_db) == SQLITE_OK, "cannot open seed " + path);
    }
    ~SeedFile() { sqlite3_close(m_db); }
    SeedFile(const SeedFile&) = delete;
    SeedFile& operator=(const SeedFile&) = delete;

    void Exec(const std::string& sql) {
        FUZZ_CHECK(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK,
                   sql + ": " + sqlite3_errmsg(m_db));
    }
    int Columns(const std::string& table) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(m_db, ("select * from " + table).c_str(), -1, &statement, nullptr);
        const int columns = sqlite3_column_count(statement);
        sqlite3_finalize(statement);
        return columns;
    }
    void InsertEveryValue(const std::string& table) {
        const int columns = Columns(table);
        for (const char* value : kEveryValue) {
            std::string row = value;
            for (int i = 1; i < columns; ++i) {
                row += std::string(",") + value;
            }
            Exec("insert or ignore into " + table + " values(" + row + ");");
        }
    }

private:
    sqlite3* m_db = nullptr;
};

// The fuzzed file's tables, with the store's CREATE texts.
std::vector<std::pair<std::string, std::string>> Tables() {
    std::vector<std::pair<std::string, std::string>> tables;
    for (const vaultry::TableSchema& table : vaultry::Entry(kFuzzed).tables) {
        if (table.name != nullptr) {
            tables.emplace_back(Ascii(table.name), Ascii(table.createSql));
        }
    }
    return tables;
}

void WriteSeeds(const std::string& dir, const std::string& storeWritten) {
    WriteWholeFile(dir + "/store-written.db", storeWritten);
    WriteWholeFile(dir + "/every-value.db", storeWritten);
    {
        SeedFile file(dir + "/every-value.db");
        for (const auto& [name, create] : Tables()) {
            file.InsertEveryValue(name);
        }
    }
    // Small pages keep the made files small.
    {
        SeedFile file(dir + "/utf8-every-value.db");
        file.Exec("pragma page_size=512; pragma encoding='UTF-8';");
        for (const auto& [name, create] : Tables()) {
            file.Exec(create);
            file.InsertEveryValue(name);
        }
    }
    {
        SeedFile file(dir + "/one-column.db");
        file.Exec("pragma page_size=512; pragma encoding='UTF-16le';");
        for (const auto& [name, create] : Tables()) {
            file.Exec("create table " + name + " (x);");
            file.InsertEveryValue(name);
        }
    }
}

// Null buffer for the length first, then a buffer of that length, as a host calls them.
template <class Load>
void LoadBlobTwice(Load&& load) {
    int length = -1;
    load(nullptr, length);
    std::vector<unsigned char> buffer(static_cast<std::size_t>(length > 0 ? length : 0));
    int again = -1;
    load(buffer.empty() ? nullptr : buffer.data(), again);
    FUZZ_CHECK(again == length, "a blob changed its length between two loads");
}

void LoadEverything(CVaultry& store) {
    for (const E_DB_CONFIG_TYPE type : kTypes) {
        LoadBlobTwice([&](void* buffer, int& length) {
            store.LoadDefaultConfigParamBlobInfo(type, buffer, length);
        });
        LoadBlobTwice([&](void* buffer, int& length) {
            store.LoadUserConfigParamBlobInfo(type, buffer, length);
        });
        std::vector<_LayoutInfo> defaults;
        std::vector<_LayoutInfo> users;
        store.LoadDefaultAllLayoutBlobInfo(type, defaults);
        store.LoadUserAllLayoutBlobInfo(type, users);
        for (const _LayoutInfo& entry : defaults) {
            LoadBlobTwice([&](void* buffer, int& length) {
                store.LoadDefaultLayoutBlobInfo(type, entry.strName, buffer, length);
            });
        }
        for (const _LayoutInfo& entry : users) {
            LoadBlobTwice([&](void* buffer, int& length) {
                store.LoadUserLayoutBlobInfo(type, entry.strName, buffer, length);
            });
        }
    }
    std::vector<st_Deal_Info_S> deals;
    uint64_t last = 0;
    store.LoadDealInfo(0, last, deals);
    store.LoadDealInfo(UINT64_MAX, last, deals);
    st_Deal_Info_S one;
    store.LoadOneDealInfo(1, one);
    for (const st_Deal_Info_S& deal : deals) {
        store.LoadOneDealInfo(deal.deal_id, one);
    }
    std::vector<_E_MAIL> mails;
    store.LoadEmails(mails, kReferenceTime, 0);
    store.LoadLocalEmailsMaxID(mails);
    std::u16string content;
    store.LoadNews(kNewsId, content);
    int check = 0;
    float hand = 0.0f;
    store.LoadDeaultHandInfo(kAccount, check, hand);
}

void WriteFuzzedFile(CVaultry& store) {
    const std::string bytes = "new bytes";
    const int length = static_cast<int>(bytes.size());
    switch (kFuzzed) {
        case ConnectionId::DefaultParamConfig:
        case ConnectionId::UserParamConfig: {
            const bool isDefault = kFuzzed == ConnectionId::DefaultParamConfig;
            for (const E_DB_CONFIG_TYPE type : {kTypes[0], E_DB_CONFIG_TYPE{99}}) {
                if (isDefault) {
                    store.SaveDefaultConfigParamBlobInfo(type, bytes.data(), length);
                    store.SavDefaultLayoutBlobInfo(type, u"main", 5, 1, bytes.data(), length);
                    store.ReNameDefaultLayoutBlobInfo(type, u"alt", u"renamed");
                    std::vector<_LayoutInfo> listed;
                    store.LoadDefaultAllLayoutBlobInfo(type, listed);
                    auto* list = new std::vector<_LayoutInfo>(listed);
                    if (store.SaveDefaultAllLayoutBlobInfo(type, list) != 1) {
                        delete list;
                    }
                    store.DelDefaultLayoutBlobInfo(type, u"renamed");
                } else {
                    store.SavUserConfigParamBlobInfo(type, bytes.data(), length);
                    store.SavUserLayoutBlobInfo(type, u"main", 5, 1, bytes.data(), length);
                    store.ReNameUserLayoutBlobInfo(type, u"alt", u"renamed");
                    std::vector<_LayoutInfo> listed;
                    store.LoadUserAllLayoutBlobInfo(type, listed);
                    store.SaveUserAllLayoutBlobInfo(type, &listed);
                    store.DelUserLayoutBlobInfo(type, u"renamed");
                }
            }
            if (!isDefault) {
                std::vector<st_Deal_Info_S> deals(2);
                deals[0].deal_id = 1;
                deals[1].deal_id = 1000;
                deals[1].time = kReferenceTime;
                store.SaveDealInfo(&deals);
            }
            break;
        }
        case ConnectionId::Email: {
            _E_MAIL mail;
            mail.Id = 1000;
            mail.ETime = kReferenceTime;
            mail.Body = u"new";
            store.SaveEmail(mail);
            store.SetEmailReadFlag(1, 1);
            store.SetEmailDeleteFalg(2, 1);
            std::vector<_E_MAIL> mails;
            store.LoadEmails(mails, kReferenceTime, 1);
            break;
        }
        case ConnectionId::News:
            store.SaveNews(kNewsId, u"updated");
            store.SaveNews(u"n2", u"new");
            break;
        case ConnectionId::Account:
            store.SaveUserHandInfo(kAccount, 0, 0.0f);
            store.SaveUserHandInfo(kAccount, 2, 1.5f);
            store.SaveUserHandInfo(u"other", 1, -3.0f);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ResetAppDir();
    CVaultry* store = CVaultry::GetInstance();
    FUZZ_CHECK(store != nullptr && store->OpenDb(kUser) == 1, "no store");
    Populate(*store);
    CVaultry::ReleaseInstance();
    const char* seedDir = std::getenv("VAULTRY_FUZZ_WRITE_SEEDS");
    for (const ConnectionId connection : AllConnections()) {
        const std::optional<std::string> bytes = ReadWholeFile(StorePath(connection));
        FUZZ_CHECK(bytes.has_value(), "the store wrote no " + StorePath(connection));
        g_baseline.push_back(*bytes);
        if (seedDir != nullptr && connection == kFuzzed) {
            WriteSeeds(seedDir, *bytes);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string fuzzedPath = StorePath(kFuzzed);
    RemoveWithSidecars(fuzzedPath);
    WriteWholeFile(fuzzedPath, std::string(reinterpret_cast<const char*>(data), size));

    CVaultry* store = CVaultry::GetInstance();
    FUZZ_CHECK(store != nullptr && store->OpenDb(kUser) == 1, "no store");
    LoadEverything(*store);
    WriteFuzzedFile(*store);
    LoadEverything(*store);
    // Every statement must be finalized by now: a refused close escapes here as an exception.
    CVaultry::ReleaseInstance();

    for (const ConnectionId connection : AllConnections()) {
        if (connection == kFuzzed) {
            continue;
        }
        const std::string path = StorePath(connection);
        FUZZ_CHECK(ReadWholeFile(path) == g_baseline[static_cast<std::size_t>(connection)],
                   "a fuzzed file changed another file: " + path);
        FUZZ_CHECK(!HasSidecar(path), "a sidecar file stayed behind: " + path);
    }
    RemoveWithSidecars(fuzzedPath);
    return 0;
}
