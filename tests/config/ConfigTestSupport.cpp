#include "ConfigTestSupport.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "FaultVfs.h"
#include "Sanitizers.h"

#ifdef VAULTRY_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace vaultry::test {

Loaded LoadTwice(const std::function<int(void*, int&)>& load) {
    constexpr std::size_t kGuard = 16;
    constexpr char kGuardByte = static_cast<char>(0xAB);
    Loaded loaded;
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
    store->CloseDb();
    std::remove(File().c_str());
    Db db(File());
    db.Exec("pragma encoding = '" + encoding + "';");
    db.Exec(sql);
    EXPECT_EQ(db.Scalar("pragma encoding"), encoding);
}

void PlantFailingWrite(const std::string& file, const std::string& table, const std::string& event,
                       const std::string& when) {
    // abs() of the smallest 64-bit integer is an integer overflow: SQLITE_ERROR at run time,
    // raised only for the rows the condition selects. RAISE() would report a constraint.
    Db(file).Exec("create trigger vaultry_test_fail before " + event + " on " + table + " when " +
                  when + " begin select abs(-9223372036854775807 - 1); end;");
}

bool ConnectionIsOpen(const std::string& file) {
    char resolved[PATH_MAX];
    if (realpath(file.c_str(), resolved) == nullptr) {
        return false;
    }
    DIR* descriptors = opendir("/proc/self/fd");
    if (descriptors == nullptr) {
        ADD_FAILURE() << "no /proc/self/fd to look for " << file;
        return false;
    }
    bool open = false;
    while (const dirent* entry = readdir(descriptors)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        open = open ||
               (length > 0 && std::string(target, static_cast<std::size_t>(length)) == resolved);
    }
    closedir(descriptors);
    return open;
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

void ReadFaultTest::FailNextRead() {
    FaultVfs::Arm({FaultOp::Read, 1, SQLITE_IOERR_READ, false});
}

// ---- Deletion watch ----
//
// Under the address sanitizer freed memory is poisoned, which tells the deletion directly (its
// runtime also owns operator delete). Elsewhere the binary's own operator delete notes the
// watched pointer and forwards to the definition it displaces.

namespace {

std::atomic<const void*> g_watched{nullptr};
std::atomic<bool> g_deleted{false};

}  // namespace

void WatchDeletion(const void* object) {
    g_deleted = false;
    g_watched = object;
}

#ifdef VAULTRY_TEST_ASAN

bool Deleted() {
    const void* watched = g_watched.load();
    return watched != nullptr && __asan_address_is_poisoned(watched) != 0;
}

}  // namespace vaultry::test

#else

bool Deleted() {
    return g_deleted.load();
}

namespace {

void NoteDeletion(void* pointer) {
    if (pointer != nullptr && pointer == g_watched.load()) {
        g_deleted = true;
        g_watched = nullptr;
    }
}

template <class Delete>
Delete Displaced(const char* symbol) {
    return reinterpret_cast<Delete>(dlsym(RTLD_NEXT, symbol));
}

}  // namespace

}  // namespace vaultry::test

void operator delete(void* pointer) noexcept {
    static const auto next = vaultry::test::Displaced<void (*)(void*)>("_ZdlPv");
    vaultry::test::NoteDeletion(pointer);
    next(pointer);
}

void operator delete(void* pointer, std::size_t size) noexcept {
    static const auto next = vaultry::test::Displaced<void (*)(void*, std::size_t)>("_ZdlPvm");
    vaultry::test::NoteDeletion(pointer);
    next(pointer, size);
}

#endif
