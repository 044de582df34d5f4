/*
 * Supplies the forwarding half of a wrapping SQLite file system: each function hands its call to
 * the real file or file system, apart from Fetch, which declines. The two PassThrough overloads
 * fill the method tables with these functions. A wrapper calls them first, then overwrites the
 * entries it wants to intercept, and registers the result.
 */
#include "tests/support/faults/WrappingVfs.h"

namespace vaultry::test::vfs {

namespace {

int Close(sqlite3_file* file) {
    sqlite3_file* real = Real(file);
    // A real file without methods was never opened, so there is nothing to close and the result is
    // success.
    const int result = real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
    // Null methods mark the file as closed to SQLite.
    file->pMethods = nullptr;
    return result;
}
int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    return Real(file)->pMethods->xRead(Real(file), buffer, amount, offset);
}
int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    return Real(file)->pMethods->xWrite(Real(file), buffer, amount, offset);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    return Real(file)->pMethods->xTruncate(Real(file), size);
}
int Sync(sqlite3_file* file, int flags) {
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
// The real file's promises, such as powersafe overwrite, reach the engine unchanged, so it
// journals and syncs as it would without a wrapper.
int DeviceCharacteristics(sqlite3_file* file) {
    return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
}
// The shared-memory calls exist from version 2 of the method table, so these four need a real file
// of at least that version.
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
// A null page with SQLITE_OK tells the engine that no mapping is available, and it falls back to
// xRead. Handing out mapped pages would let reads pass by a wrapper's own Read.
int Fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
    *out = nullptr;
    return SQLITE_OK;
}
// As Fetch hands out no page, what remains to forward is the call with a null page, which asks the
// file to drop its mapping.
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    return Real(file)->pMethods->xUnfetch(Real(file), offset, page);
}

// The real file system has to get its own object as the first argument, not the wrapper, because
// its methods may read their own fields from it.
int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    return Real(vfs)->xDelete(Real(vfs), name, syncDir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    return Real(vfs)->xAccess(Real(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    return Real(vfs)->xFullPathname(Real(vfs), name, size, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) {
    return Real(vfs)->xDlOpen(Real(vfs), name);
}
void DlError(sqlite3_vfs* vfs, int size, char* out) {
    Real(vfs)->xDlError(Real(vfs), size, out);
}
// Returns a pointer to a function taking and returning nothing, the type SQLite prescribes for
// xDlSym.
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    return Real(vfs)->xDlSym(Real(vfs), handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) {
    Real(vfs)->xDlClose(Real(vfs), handle);
}
int Randomness(sqlite3_vfs* vfs, int size, char* out) {
    return Real(vfs)->xRandomness(Real(vfs), size, out);
}
int Sleep(sqlite3_vfs* vfs, int micros) {
    return Real(vfs)->xSleep(Real(vfs), micros);
}
int CurrentTime(sqlite3_vfs* vfs, double* out) {
    return Real(vfs)->xCurrentTime(Real(vfs), out);
}
int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
    // A file system may leave this method null; 0 then stands for no error code.
    return Real(vfs)->xGetLastError != nullptr ? Real(vfs)->xGetLastError(Real(vfs), size, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    return Real(vfs)->xCurrentTimeInt64(Real(vfs), out);
}

}  // namespace

void PassThrough(FileMethods& methods) {
    // The index is the version itself, so entry 0 stays untouched.
    for (int version = 1; version <= 3; ++version) {
        sqlite3_io_methods& m = methods[version];
        // Clears whatever was set before, overrides included, and leaves the methods newer than
        // this version null.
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
}

// Leaves xOpen null, as only the wrapper knows its file layout; it has to set xOpen before
// registering. The real file system must not be null and has to outlive this one.
void PassThrough(sqlite3_vfs& vfs, sqlite3_vfs* real, const char* name, int fileBytes) {
    vfs = sqlite3_vfs{};
    // Version 2 adds xCurrentTimeInt64, which the real file system must therefore have. The
    // system-call methods of version 3 are not offered.
    vfs.iVersion = 2;
    // SQLite allocates this many bytes per open file: the wrapper's part in front, the real file's
    // object behind it.
    vfs.szOsFile = fileBytes + real->szOsFile;
    vfs.mxPathname = real->mxPathname;
    // Only the pointer is stored, so the name has to last as long as the registration, as a string
    // literal does.
    vfs.zName = name;
    vfs.pAppData = real;
    vfs.xDelete = Delete;
    vfs.xAccess = Access;
    vfs.xFullPathname = FullPathname;
    vfs.xDlOpen = DlOpen;
    vfs.xDlError = DlError;
    vfs.xDlSym = DlSym;
    vfs.xDlClose = DlClose;
    vfs.xRandomness = Randomness;
    vfs.xSleep = Sleep;
    vfs.xCurrentTime = CurrentTime;
    vfs.xGetLastError = GetLastError;
    vfs.xCurrentTimeInt64 = CurrentTimeInt64;
}

}  // namespace vaultry::test::vfs
