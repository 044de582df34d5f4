#include "FaultVfs.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace vaultry::test {

namespace {

struct State {
    std::mutex mutex;
    FaultPlan plan;
    bool armed = false;
    int64_t count = 0;
    bool struck = false;
    // Indexed by FaultOp (Read, Write, Sync).
    int64_t slowMicros[3] = {0, 0, 0};
    bool countSleeps = false;
    int64_t sleptMicros = 0;
};

State& TheState() {
    static State state;
    return state;
}

sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods[4];

// Counts one operation of the given kind; returns the code to fail it with, or SQLITE_OK.
int Decide(FaultOp op) {
    State& state = TheState();
    int64_t pause = 0;
    int result = SQLITE_OK;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        pause = state.slowMicros[static_cast<int>(op)];
        if (state.armed && (state.plan.op == FaultOp::Any || state.plan.op == op)) {
            ++state.count;
            if (state.count == state.plan.k ||
                (state.plan.persistent && state.count > state.plan.k)) {
                state.struck = true;
                result = state.plan.code;
            }
        }
    }
    if (pause > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause));
    }
    return result;
}

struct FaultFile {
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_file* Real(sqlite3_file* file) {
    return reinterpret_cast<FaultFile*>(file)->real;
}

int Close(sqlite3_file* file) {
    sqlite3_file* real = Real(file);
    const int result = real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
    file->pMethods = nullptr;
    return result;
}

int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    const int fault = Decide(FaultOp::Read);
    if (fault != SQLITE_OK) {
        return fault;
    }
    return Real(file)->pMethods->xRead(Real(file), buffer, amount, offset);
}

int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    const int fault = Decide(FaultOp::Write);
    if (fault != SQLITE_OK) {
        return fault;
    }
    return Real(file)->pMethods->xWrite(Real(file), buffer, amount, offset);
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    const int fault = Decide(FaultOp::Write);
    if (fault != SQLITE_OK) {
        return fault;
    }
    return Real(file)->pMethods->xTruncate(Real(file), size);
}

int Sync(sqlite3_file* file, int flags) {
    const int fault = Decide(FaultOp::Sync);
    if (fault != SQLITE_OK) {
        return fault;
    }
    return Real(file)->pMethods->xSync(Real(file), flags);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
    return Real(file)->pMethods->xFileSize(Real(file), size);
}
int Lock(sqlite3_file* file, int level) {
    return Real(file)->pMethods->xLock(Real(file), level);
}
int Unlock(sqlite3_file* file, int level) {
    return Real(file)->pMethods->xUnlock(Real(file), level);
}
int CheckReservedLock(sqlite3_file* file, int* out) {
    return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
}
int FileControl(sqlite3_file* file, int op, void* arg) {
    return Real(file)->pMethods->xFileControl(Real(file), op, arg);
}
int SectorSize(sqlite3_file* file) {
    return Real(file)->pMethods->xSectorSize(Real(file));
}
int DeviceCharacteristics(sqlite3_file* file) {
    return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
}
int ShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
    return Real(file)->pMethods->xShmMap(Real(file), page, size, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
    return Real(file)->pMethods->xShmLock(Real(file), offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) {
    Real(file)->pMethods->xShmBarrier(Real(file));
}
int ShmUnmap(sqlite3_file* file, int deleteFlag) {
    return Real(file)->pMethods->xShmUnmap(Real(file), deleteFlag);
}
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    // Memory-mapped reads would bypass the read faults: decline, so the engine reads instead.
    (void)file;
    (void)offset;
    (void)amount;
    *out = nullptr;
    return SQLITE_OK;
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    return Real(file)->pMethods->xUnfetch(Real(file), offset, page);
}

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    (void)vfs;
    auto* wrapper = reinterpret_cast<FaultFile*>(file);
    wrapper->real = reinterpret_cast<sqlite3_file*>(wrapper + 1);
    wrapper->base.pMethods = nullptr;
    const int result = g_real->xOpen(g_real, name, wrapper->real, flags, outFlags);
    if (wrapper->real->pMethods == nullptr) {
        return result;
    }
    const int version = wrapper->real->pMethods->iVersion;
    wrapper->base.pMethods = &g_methods[version < 1 ? 1 : (version > 3 ? 3 : version)];
    return result;
}

int Delete(sqlite3_vfs*, const char* name, int syncDir) {
    return g_real->xDelete(g_real, name, syncDir);
}
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_real->xAccess(g_real, name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return g_real->xFullPathname(g_real, name, size, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) {
    return g_real->xDlOpen(g_real, name);
}
void DlError(sqlite3_vfs*, int size, char* out) {
    g_real->xDlError(g_real, size, out);
}
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return g_real->xDlSym(g_real, handle, symbol);
}
void DlClose(sqlite3_vfs*, void* handle) {
    g_real->xDlClose(g_real, handle);
}
int Randomness(sqlite3_vfs*, int size, char* out) {
    return g_real->xRandomness(g_real, size, out);
}
int Sleep(sqlite3_vfs*, int micros) {
    {
        State& state = TheState();
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.countSleeps) {
            state.sleptMicros += micros;
            return micros;
        }
    }
    return g_real->xSleep(g_real, micros);
}
int CurrentTime(sqlite3_vfs*, double* out) {
    return g_real->xCurrentTime(g_real, out);
}
int GetLastError(sqlite3_vfs*, int size, char* out) {
    return g_real->xGetLastError != nullptr ? g_real->xGetLastError(g_real, size, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    return g_real->xCurrentTimeInt64(g_real, out);
}

}  // namespace

void FaultVfs::Install() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_real = sqlite3_vfs_find(nullptr);
        for (int version = 1; version <= 3; ++version) {
            sqlite3_io_methods& m = g_methods[version];
            m = sqlite3_io_methods{};
            m.iVersion = version;
            m.xClose = Close;
            m.xRead = Read;
            m.xWrite = Write;
            m.xTruncate = Truncate;
            m.xSync = Sync;
            m.xFileSize = FileSize;
            m.xLock = Lock;
            m.xUnlock = Unlock;
            m.xCheckReservedLock = CheckReservedLock;
            m.xFileControl = FileControl;
            m.xSectorSize = SectorSize;
            m.xDeviceCharacteristics = DeviceCharacteristics;
            if (version >= 2) {
                m.xShmMap = ShmMap;
                m.xShmLock = ShmLock;
                m.xShmBarrier = ShmBarrier;
                m.xShmUnmap = ShmUnmap;
            }
            if (version >= 3) {
                m.xFetch = Fetch;
                m.xUnfetch = Unfetch;
            }
        }
        g_vfs = sqlite3_vfs{};
        g_vfs.iVersion = 2;
        g_vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + g_real->szOsFile;
        g_vfs.mxPathname = g_real->mxPathname;
        g_vfs.zName = "vaultry-fault";
        g_vfs.xOpen = Open;
        g_vfs.xDelete = Delete;
        g_vfs.xAccess = Access;
        g_vfs.xFullPathname = FullPathname;
        g_vfs.xDlOpen = DlOpen;
        g_vfs.xDlError = DlError;
        g_vfs.xDlSym = DlSym;
        g_vfs.xDlClose = DlClose;
        g_vfs.xRandomness = Randomness;
        g_vfs.xSleep = Sleep;
        g_vfs.xCurrentTime = CurrentTime;
        g_vfs.xGetLastError = GetLastError;
        g_vfs.xCurrentTimeInt64 = CurrentTimeInt64;
        sqlite3_vfs_register(&g_vfs, 1);
    });
}

void FaultVfs::Arm(const FaultPlan& plan) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.plan = plan;
    state.count = 0;
    state.struck = false;
    state.armed = true;
}

void FaultVfs::Lift() {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.armed = false;
}

int64_t FaultVfs::Count() {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.count;
}

void FaultVfs::SlowDown(FaultOp op, int64_t micros) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (op != FaultOp::Any) {
        state.slowMicros[static_cast<int>(op)] = micros;
    }
}

void FaultVfs::CountSleeps(bool on) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.countSleeps = on;
    if (on) {
        state.sleptMicros = 0;
    }
}

int64_t FaultVfs::SleptMicros() {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.sleptMicros;
}

bool FaultVfs::Struck() {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.struck;
}

}  // namespace vaultry::test
