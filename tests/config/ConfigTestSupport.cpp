/*
 * Gives the configuration tests their checked loads and their prepared failures. Blob and layout
 * loads both run through LoadTwice, which records test failures itself, so callers only compare
 * the result. The planting functions work on the variant's file through a Db connection of their
 * own, beside the store. The read-fault fixture wraps the ordinary one and has to install its file
 * layer before the store is set up.
 */
#include "tests/config/ConfigTestSupport.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/faults/FaultVfs.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/platform/TestPlatform.h"

namespace vaultry::test {

// Asks for the length with a null buffer, then loads into a buffer 16 guard bytes longer. For a
// stored "later" the length is 5, the buffer 21 bytes, and the last 16 must still be 0xAB
// afterwards.
Loaded LoadTwice(const std::function<int(void*, int&)>& load) {
    constexpr std::size_t kGuard = 16;
    constexpr char kGuardByte = static_cast<char>(0xAB);
    Loaded loaded;
    // A load that never sets the length leaves this negative value, which the check below reports.
    int length = -7;
    const int sizeResult = load(nullptr, length);
    if (length < 0) {
        ADD_FAILURE() << "null-buffer load reported length " << length;
        return loaded;
    }
    std::string buffer(static_cast<std::size_t>(length) + kGuard, kGuardByte);
    loaded.result = load(buffer.data(), loaded.length);
    EXPECT_EQ(sizeResult, loaded.result) << "the null-buffer load must give the same result";
    EXPECT_EQ(length, loaded.length) << "the null-buffer load must report the stored length";
    const std::size_t copied = loaded.length > 0 ? static_cast<std::size_t>(loaded.length) : 0;
    EXPECT_LE(copied, static_cast<std::size_t>(length));
    // EXPECT_LE only records the failure. Going on could make substr throw and the subtraction
    // wrap below.
    if (copied > static_cast<std::size_t>(length)) {
        return loaded;
    }
    EXPECT_EQ(buffer.substr(copied), std::string(buffer.size() - copied, kGuardByte))
        << "load wrote beyond the length it reported";
    loaded.bytes = buffer.substr(0, copied);
    return loaded;
}

namespace {
constexpr const char* kUserName = "trader";
}  // namespace

void ConfigTest::SetUp() {
    StoreTest::SetUp();
    user = SelectUser(kUserName);
}

std::string ConfigTest::FileOf(const ConfigVariant& variant) const {
    return PathOf(variant.file, kUserName);
}

const ConfigVariant& ConfigTest::Other() const {
    return VariantOf(!V().user);
}

Loaded ConfigTest::LoadBlob(int32_t type) {
    return LoadTwice([&](void* buffer, int& length) {
        return V().loadBlob(*store, Type(type), buffer, length);
    });
}

Loaded ConfigTest::LoadLayout(int32_t type, const std::u16string& name) {
    return LoadTwice([&](void* buffer, int& length) {
        return V().loadLayout(*store, Type(type), name, buffer, length);
    });
}

void ConfigTest::PlantForeignFile(const std::string& encoding, const std::string& sql) {
    // The store must let go of the old file before it is removed, or it could go on using that
    // one.
    store->CloseDb();
    std::remove(File().c_str());
    Db db(File());
    // SQLite takes the encoding only before the database has content, so this precedes sql.
    db.Exec("pragma encoding = '" + encoding + "';");
    db.Exec(sql);
    EXPECT_EQ(db.Scalar("pragma encoding"), encoding);
}

// The arguments are spliced into the SQL as they are. The trigger's name is fixed, so a file can
// take only one such trigger at a time.
void PlantFailingWrite(const std::string& file, const std::string& table, const std::string& event,
                       const std::string& when) {
    // abs() of the smallest 64-bit integer is an integer overflow: SQLITE_ERROR at run time,
    // raised only for the rows the condition selects. RAISE() would report a constraint.
    Db(file).Exec("create trigger vaultry_test_fail before " + event + " on " + table + " when " +
                  when + " begin select abs(-9223372036854775807 - 1); end;");
}

bool ConnectionIsOpen(const std::string& file) {
    return os::HoldsFileOpen(file);
}

void ReadFaultTest::SetUp() {
    // Before the store opens anything, so every connection of the test goes through it.
    FaultVfs::Install();
    ConfigTest::SetUp();
}

void ReadFaultTest::TearDown() {
    FaultVfs::Lift();
    ConfigTest::TearDown();
}

// Arm this directly before the call under test: any read in between, even one by a Db helper,
// would use up the fault.
void ReadFaultTest::FailNextRead() {
    FaultVfs::Arm({FaultOp::Read, 1, SQLITE_IOERR_READ, false});
}

}  // namespace vaultry::test
