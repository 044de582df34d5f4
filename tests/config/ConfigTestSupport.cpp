#include "ConfigTestSupport.h"

#include <dlfcn.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define VAULTRY_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VAULTRY_TEST_ASAN 1
#endif
#endif

#ifdef VAULTRY_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace vaultry::test {

std::string Pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(static_cast<unsigned char>(seed + i * 37));
    }
    return bytes;
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        hex += kDigits[value >> 4];
        hex += kDigits[value & 0xF];
    }
    return hex;
}

const ConfigVariant kDefaultVariant{
    "Default",
    false,
    [](CVaultry* s, E_DB_CONFIG_TYPE t, const void* b, int n) {
        return s->SaveDefaultConfigParamBlobInfo(t, b, n);
    },
    [](CVaultry* s, E_DB_CONFIG_TYPE t, void* b, int& n) {
        return s->LoadDefaultConfigParamBlobInfo(t, b, n);
    },
    kStoredDefaultBlobSchema,
    [](CVaultry* s, E_DB_CONFIG_TYPE t, std::u16string name, int i, int d, const void* b, int n) {
        return s->SavDefaultLayoutBlobInfo(t, std::move(name), i, d, b, n);
    },
    [](CVaultry* s, E_DB_CONFIG_TYPE t, std::u16string name, void* b, int& n) {
        return s->LoadDefaultLayoutBlobInfo(t, std::move(name), b, n);
    },
    [](CVaultry* s, E_DB_CONFIG_TYPE t, std::u16string from, std::u16string to) {
        return s->ReNameDefaultLayoutBlobInfo(t, std::move(from), std::move(to));
    },
    [](CVaultry* s, E_DB_CONFIG_TYPE t, std::u16string name) {
        return s->DelDefaultLayoutBlobInfo(t, std::move(name));
    },
    [](CVaultry* s, E_DB_CONFIG_TYPE t, std::vector<_LayoutInfo>& list) {
        return s->LoadDefaultAllLayoutBlobInfo(t, list);
    },
    [](CVaultry* s, E_DB_CONFIG_TYPE t, std::vector<_LayoutInfo>* list) {
        return s->SaveDefaultAllLayoutBlobInfo(t, list);
    },
    true};

const ConfigVariant kUserVariant{
    "User",
    true,
    [](CVaultry* s, E_DB_CONFIG_TYPE t, const void* b, int n) {
        return s->SavUserConfigParamBlobInfo(t, b, n);
    },
    [](CVaultry* s, E_DB_CONFIG_TYPE t, void* b, int& n) {
        return s->LoadUserConfigParamBlobInfo(t, b, n);
    },
    kStoredUserBlobSchema,
    [](CVaultry* s, E_DB_CONFIG_TYPE t, std::u16string name, int i, int d, const void* b, int n) {
        return s->SavUserLayoutBlobInfo(t, std::move(name), i, d, b, n);
    },
    [](CVaultry* s, E_DB_CONFIG_TYPE t, std::u16string name, void* b, int& n) {
        return s->LoadUserLayoutBlobInfo(t, std::move(name), b, n);
    },
    [](CVaultry* s, E_DB_CONFIG_TYPE t, std::u16string from, std::u16string to) {
        return s->ReNameUserLayoutBlobInfo(t, std::move(from), std::move(to));
    },
    [](CVaultry* s, E_DB_CONFIG_TYPE t, std::u16string name) {
        return s->DelUserLayoutBlobInfo(t, std::move(name));
    },
    [](CVaultry* s, E_DB_CONFIG_TYPE t, std::vector<_LayoutInfo>& list) {
        return s->LoadUserAllLayoutBlobInfo(t, list);
    },
    [](CVaultry* s, E_DB_CONFIG_TYPE t, std::vector<_LayoutInfo>* list) {
        return s->SaveUserAllLayoutBlobInfo(t, list);
    },
    false};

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

void ConfigTest::SetUp() {
    StoreTest::SetUp();
    user = SelectUser("trader");
}

std::string ConfigTest::FileOf(const ConfigVariant& variant) const {
    return variant.userFile ? user + "ParamConfig.db" : AppDir() + "DefaultParamConfig.db";
}

const ConfigVariant& ConfigTest::Other() const {
    return V().userFile ? kDefaultVariant : kUserVariant;
}

Loaded ConfigTest::LoadBlob(int32_t type) {
    return LoadTwice(
        [&](void* buffer, int& length) { return V().loadBlob(store, Type(type), buffer, length); });
}

Loaded ConfigTest::LoadLayout(int32_t type, const std::u16string& name) {
    return LoadTwice([&](void* buffer, int& length) {
        return V().loadLayout(store, Type(type), name, buffer, length);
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

std::string VariantName(const ::testing::TestParamInfo<const ConfigVariant*>& info) {
    return info.param->name;
}

void PlantFailingWrite(const std::string& file, const std::string& table, const std::string& event,
                       const std::string& when) {
    // abs() of the smallest 64-bit integer is an integer overflow: SQLITE_ERROR at run time,
    // raised only for the rows the condition selects. RAISE() would report a constraint.
    Db(file).Exec("create trigger vaultry_test_fail before " + event + " on " + table + " when " +
                  when + " begin select abs(-9223372036854775807 - 1); end;");
}

bool ConnectionStayedOpen(const std::string& file, const std::function<int()>& load) {
    EXPECT_EQ(std::rename(file.c_str(), (file + ".moved").c_str()), 0) << file;
    const bool found = load() == 1;
    const bool created = FileExists(file);
    EXPECT_NE(found, created) << "an open connection finds the data, a reopened one a new file";
    return found && !created;
}

// ---- ReadFaults: a pass-through file layer registered as the default one ----

namespace {

struct FaultFile {
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_vfs* g_system = nullptr;
sqlite3_vfs g_faults{};
sqlite3_io_methods g_methods{};
std::atomic<int> g_readsToFail{0};
std::atomic<int> g_failedReads{0};

sqlite3_file* Real(sqlite3_file* file) {
    return reinterpret_cast<FaultFile*>(file)->real;
}

int FaultRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    for (int left = g_readsToFail.load(); left > 0; left = g_readsToFail.load()) {
        if (g_readsToFail.compare_exchange_weak(left, left - 1)) {
            ++g_failedReads;
            return SQLITE_IOERR_READ;
        }
    }
    return Real(file)->pMethods->xRead(Real(file), buffer, amount, offset);
}

int FaultOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* wrapper = reinterpret_cast<FaultFile*>(file);
    wrapper->real = reinterpret_cast<sqlite3_file*>(wrapper + 1);
    const int result = g_system->xOpen(g_system, name, wrapper->real, flags, outFlags);
    // The engine closes a file whose methods are set, also after a failed open.
    wrapper->base.pMethods = wrapper->real->pMethods != nullptr ? &g_methods : nullptr;
    return result;
}

void InstallMethods() {
    // Version 1 methods: no shared memory (WAL) and no memory mapping, which these tests never
    // use; everything but the read goes straight to the system's file.
    g_methods.iVersion = 1;
    g_methods.xClose = [](sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); };
    g_methods.xRead = FaultRead;
    g_methods.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
        return Real(f)->pMethods->xWrite(Real(f), b, n, o);
    };
    g_methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
        return Real(f)->pMethods->xTruncate(Real(f), size);
    };
    g_methods.xSync = [](sqlite3_file* f, int flags) {
        return Real(f)->pMethods->xSync(Real(f), flags);
    };
    g_methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
        return Real(f)->pMethods->xFileSize(Real(f), size);
    };
    g_methods.xLock = [](sqlite3_file* f, int level) {
        return Real(f)->pMethods->xLock(Real(f), level);
    };
    g_methods.xUnlock = [](sqlite3_file* f, int level) {
        return Real(f)->pMethods->xUnlock(Real(f), level);
    };
    g_methods.xCheckReservedLock = [](sqlite3_file* f, int* out) {
        return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
    };
    g_methods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
        return Real(f)->pMethods->xFileControl(Real(f), op, arg);
    };
    g_methods.xSectorSize = [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); };
    g_methods.xDeviceCharacteristics = [](sqlite3_file* f) {
        return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
    };
}

}  // namespace

ReadFaults::ReadFaults() {
    g_system = sqlite3_vfs_find(nullptr);
    InstallMethods();
    // The system layer's other entries (paths, access, time, randomness) take the layer pointer
    // only to reach what it was registered with, so the copy serves them unchanged.
    g_faults = *g_system;
    g_faults.zName = "vaultry-read-faults";
    g_faults.szOsFile = static_cast<int>(sizeof(FaultFile)) + g_system->szOsFile;
    g_faults.xOpen = FaultOpen;
    g_faults.pNext = nullptr;
    g_readsToFail = 0;
    g_failedReads = 0;
    EXPECT_EQ(sqlite3_vfs_register(&g_faults, 1), SQLITE_OK);
}

ReadFaults::~ReadFaults() {
    g_readsToFail = 0;
    sqlite3_vfs_unregister(&g_faults);
}

void ReadFaults::FailNextReads(int count) {
    g_readsToFail = count;
}

int ReadFaults::FailedReads() const {
    return g_failedReads.load();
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
