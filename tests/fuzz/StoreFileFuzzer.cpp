// A fuzzed file in place of one of the store's five files (VAULTRY_FUZZ_FILE, its name in the
// connection table), the other four as the store wrote them. Every read member of the member
// catalogue runs (and loads each layout and deal the lists name), then every write member of
// the fuzzed file, then the reads again. Any status is acceptable; a crash, a hang, a leak,
// undefined behaviour, a refused close, or a change to any of the other four files is not.
//
// The committed corpus holds the file the store writes with the catalogue's baseline and three
// made beside it (regenerate them with "tests/fuzz/fuzz.sh seeds BUILD_DIR"): every table
// holding rows of every value type the engine has, the same in a UTF-8 file, and tables of one
// column only. Another writer may leave any of these, and mutations of them reach the decoders
// far sooner than mutations of pages the store wrote.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sqlite3.h>

#include <vaultry/Vaultry.h>

#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/catalogue/CatalogueBaseline.h"
#include "tests/support/catalogue/MemberCatalogue.h"
#include "tests/support/fixtures/StoreFiles.h"

namespace {

using vaultry::ConnectionId;
using namespace vaultry::fuzz;
using namespace vaultry::test;

constexpr ConnectionId kFuzzed = vaultry::ConnectionOfFile(u"" VAULTRY_FUZZ_FILE);

std::vector<std::string> g_baseline;

// ---- Seeds -------------------------------------------------------------------------------------

// One row per value: every column of the row holds it. The numbers and texts are keys the
// catalogue's calls ask for (configuration type 1, layout type 5, deal 7, mail 11, "plant" and
// "probe" for news and accounts, the layout names), so the rows are read.
const char* const kEveryValue[] = {"NULL",      "1",          "5",
                                   "7",         "11",         "-1",
                                   "1e300",     "4.5",        "9223372036854775807",
                                   "'plant'",   "'probe'",    "'kept'",
                                   "'renamed'", "'deleted'",  "''",
                                   "x'00ff'",   "zeroblob(0)"};

std::string Ascii(const char16_t* text) {
    std::string ascii;
    for (; *text != u'\0'; ++text) {
        ascii.push_back(static_cast<char>(*text));
    }
    return ascii;
}

enum class Fresh { No, Yes };

class SeedFile {
public:
    // Fresh: the seed of an earlier run goes first, so its tables are made anew.
    explicit SeedFile(const std::string& path, Fresh fresh = Fresh::No) {
        if (fresh == Fresh::Yes) {
            std::remove(path.c_str());
        }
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
        SeedFile file(dir + "/utf8-every-value.db", Fresh::Yes);
        file.Exec("pragma page_size=512; pragma encoding='UTF-8';");
        for (const auto& [name, create] : Tables()) {
            file.Exec(create);
            file.InsertEveryValue(name);
        }
    }
    {
        SeedFile file(dir + "/one-column.db", Fresh::Yes);
        file.Exec("pragma page_size=512; pragma encoding='UTF-16le';");
        for (const auto& [name, create] : Tables()) {
            file.Exec("create table " + name + " (x);");
            file.InsertEveryValue(name);
        }
    }
}

// The catalogue's name for the fuzzed file.
VaultryFile FuzzedStoreFile() {
    const std::string name = Ascii(vaultry::Entry(kFuzzed).fileName);
    for (const StoreFileInfo& info : kStoreFiles) {
        if (name == info.name) {
            return info.file;
        }
    }
    Fail(__FILE__, __LINE__, "the catalogue names no file " + name);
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

// The member's canonical call; after a list load, every item it lists is loaded too, so each
// row of the fuzzed file meets its decoder.
void Run(CVaultry& store, const Member& member) {
    MemberResult result;
    member.call(store, result);
    FUZZ_CHECK(static_cast<int>(result.bytes.size()) == result.probedLength,
               std::string(member.name) + ": a blob changed its length between two loads");
    const E_DB_CONFIG_TYPE layoutType{kCatalogueLayoutType};
    switch (member.id) {
        case MemberId::LoadUserAllLayoutBlobInfo:
        case MemberId::LoadDefaultAllLayoutBlobInfo: {
            const bool user = member.id == MemberId::LoadUserAllLayoutBlobInfo;
            for (const _LayoutInfo& entry : result.layouts) {
                LoadBlobTwice([&](void* buffer, int& length) {
                    return user ? store.LoadUserLayoutBlobInfo(layoutType, entry.strName, buffer,
                                                               length)
                                : store.LoadDefaultLayoutBlobInfo(layoutType, entry.strName, buffer,
                                                                  length);
                });
            }
            break;
        }
        case MemberId::LoadDealInfo:
            for (const st_Deal_Info_S& deal : result.deals) {
                st_Deal_Info_S one;
                store.LoadOneDealInfo(deal.deal_id, one);
            }
            break;
        default:
            break;
    }
}

// The members of the catalogue that reach one file (not the ones that close every connection)
// and read it, or write the fuzzed file.
void RunMembers(CVaultry& store, Access access) {
    const VaultryFile fuzzed = FuzzedStoreFile();
    for (std::size_t i = 0; i < kMemberCount; ++i) {
        const Member& member = kMembers[i];
        if (member.reach == Reach::Connections || member.access != access) {
            continue;
        }
        if (access == Access::Read || (member.reach == Reach::File && member.file == fuzzed)) {
            Run(store, member);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ResetAppDir();
    CVaultry* store = CVaultry::GetInstance();
    FUZZ_CHECK(store != nullptr && store->OpenDb(kUser) == 1, "no store");
    FUZZ_CHECK(StoreCatalogueBaseline(*store) == 1, "the catalogue's baseline was not stored");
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
    RunMembers(*store, Access::Read);
    // Twice: what the first pass inserts, the second finds and replaces.
    RunMembers(*store, Access::Write);
    RunMembers(*store, Access::Write);
    RunMembers(*store, Access::Read);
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
