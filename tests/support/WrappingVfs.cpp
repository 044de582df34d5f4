/*
 * Puts a layer between SQLite and its default file system, so that a derived class can watch or
 * change what happens to files. Register fills the tables of function pointers the engine calls.
 * Those static functions find the owning WrappingVfs through pAppData for file system calls, and
 * through the WrappedFile that Open builds for file calls. Opens, reads, writes, truncates, syncs,
 * deletes and sleeps then pass through virtual members, which by default hand them to the real
 * file system. A WrappedFile lives from Open to Close, in memory that belongs to the engine.
 */
#include "WrappingVfs.h"

#include <new>

namespace vaultry::test {

namespace {

// The engine's memory for one file: this wrapper first, the real file after it.
struct WrappedFile {
    // Must stay the first member: the engine holds a pointer to this base, and Wrapped casts that
    // same address back to the whole struct.
    sqlite3_file base;
    WrappingVfs* owner;
    // Points into the same block of memory, kRealOffset bytes on, so it is never freed by itself.
    sqlite3_file* real;
    std::unique_ptr<WrappedFileState> state;
};

// Rounds the wrapper's size up to a multiple of 16 to keep the real file behind it aligned: a size
// of 32 stays 32, a size of 40 gives 55 / 16 * 16 = 48.
constexpr std::size_t kRealOffset = (sizeof(WrappedFile) + 15) / 16 * 16;

WrappedFile& Wrapped(sqlite3_file* file) {
    return *reinterpret_cast<WrappedFile*>(file);
}
sqlite3_file* Real(sqlite3_file* file) {
    return Wrapped(file).real;
}
const sqlite3_io_methods& RealMethods(sqlite3_file* file) {
    return *Real(file)->pMethods;
}

}  // namespace

// The engine's entry points, each handing the call to the wrapper that owns the file or the
// file system.
struct WrappingVfsCalls {
    static WrappingVfs& Owner(sqlite3_vfs* vfs) {
        return *static_cast<WrappingVfs*>(vfs->pAppData);
    }
    // Calls made through this pass the real file system as their first argument too, because its
    // functions expect their own sqlite3_vfs and not the wrapper's.
    static sqlite3_vfs* RealOf(sqlite3_vfs* vfs) { return Owner(vfs).m_real; }

    // Closes the real file first and returns its result, but tears the wrapper down whatever that
    // result is. The destructor is called by hand because Open built the object with placement
    // new; without it the state would leak.
    static int Close(sqlite3_file* file) {
        sqlite3_file* real = Real(file);
        const int result = real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
        Wrapped(file).~WrappedFile();
        file->pMethods = nullptr;
        return result;
    }
    static int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
        WrappedFile& wrapped = Wrapped(file);
        // The state is only lent for the call, and is null when the wrapper's Open set none.
        return wrapped.owner->Read(wrapped.real, wrapped.state.get(), buffer, amount, offset);
    }
    static int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
        WrappedFile& wrapped = Wrapped(file);
        return wrapped.owner->Write(wrapped.real, wrapped.state.get(), buffer, amount, offset);
    }
    static int Truncate(sqlite3_file* file, sqlite3_int64 size) {
        WrappedFile& wrapped = Wrapped(file);
        return wrapped.owner->Truncate(wrapped.real, wrapped.state.get(), size);
    }
    static int Sync(sqlite3_file* file, int flags) {
        WrappedFile& wrapped = Wrapped(file);
        return wrapped.owner->Sync(wrapped.real, wrapped.state.get(), flags);
    }
    static int FileSize(sqlite3_file* file, sqlite3_int64* size) {
        return RealMethods(file).xFileSize(Real(file), size);
    }
    static int Lock(sqlite3_file* file, int level) {
        return RealMethods(file).xLock(Real(file), level);
    }
    static int Unlock(sqlite3_file* file, int level) {
        return RealMethods(file).xUnlock(Real(file), level);
    }
    static int CheckReservedLock(sqlite3_file* file, int* out) {
        return RealMethods(file).xCheckReservedLock(Real(file), out);
    }
    static int FileControl(sqlite3_file* file, int op, void* arg) {
        return RealMethods(file).xFileControl(Real(file), op, arg);
    }
    static int SectorSize(sqlite3_file* file) { return RealMethods(file).xSectorSize(Real(file)); }
    static int DeviceCharacteristics(sqlite3_file* file) {
        return RealMethods(file).xDeviceCharacteristics(Real(file));
    }
    static int ShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
        return RealMethods(file).xShmMap(Real(file), page, size, extend, out);
    }
    static int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
        return RealMethods(file).xShmLock(Real(file), offset, n, flags);
    }
    static void ShmBarrier(sqlite3_file* file) { RealMethods(file).xShmBarrier(Real(file)); }
    static int ShmUnmap(sqlite3_file* file, int deleteFlag) {
        return RealMethods(file).xShmUnmap(Real(file), deleteFlag);
    }
    static int Fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
        // A mapped page would be read without the wrapper seeing it: decline, the engine reads.
        *out = nullptr;
        // Success with a null page means that no mapping is available, which sends the engine to
        // xRead; an error code would fail the read instead.
        return SQLITE_OK;
    }
    // Passed on although Fetch hands out no page: the engine also calls this with a null page, to
    // have a file's mapping dropped.
    static int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
        return RealMethods(file).xUnfetch(Real(file), offset, page);
    }

    static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                    int* outFlags) {
        WrappingVfs& owner = Owner(vfs);
        // The engine supplies szOsFile bytes of raw memory, so the members must be constructed
        // before anything is assigned to them.
        auto* wrapped = new (file) WrappedFile{};
        wrapped->owner = &owner;
        wrapped->real =
            reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
        // Cleared before the call because the check below recognises an opened file by its
        // methods, and leftover bytes could pass for a table.
        wrapped->real->pMethods = nullptr;
        const int result = owner.Open(name, wrapped->real, flags, outFlags, wrapped->state);
        // Tests the methods and not the result: SQLite calls xClose on a file whose methods are
        // set even when its open failed, so such a file keeps its wrapper until Close. Without
        // methods no xClose follows, so the wrapper and any state are destroyed here.
        if (wrapped->real->pMethods == nullptr) {
            wrapped->~WrappedFile();
            file->pMethods = nullptr;
            return result;
        }
        const int version = wrapped->real->pMethods->iVersion;
        // Offers the real file's own method version, so the engine does not call shared-memory or
        // mapping methods the real file lacks. Other versions are clamped: 0 uses table 1, and 4
        // uses table 3.
        wrapped->base.pMethods = &owner.m_methods[version < 1 ? 1 : (version > 3 ? 3 : version)];
        return result;
    }
    static int Delete(sqlite3_vfs* vfs, const char* name, int syncDirectory) {
        return Owner(vfs).Delete(name, syncDirectory);
    }
    static int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
        return RealOf(vfs)->xAccess(RealOf(vfs), name, flags, out);
    }
    static int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
        return RealOf(vfs)->xFullPathname(RealOf(vfs), name, size, out);
    }
    static void* DlOpen(sqlite3_vfs* vfs, const char* name) {
        return RealOf(vfs)->xDlOpen(RealOf(vfs), name);
    }
    static void DlError(sqlite3_vfs* vfs, int size, char* out) {
        RealOf(vfs)->xDlError(RealOf(vfs), size, out);
    }
    // A function that returns a pointer to a function, as SQLite declares xDlSym.
    static void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
        return RealOf(vfs)->xDlSym(RealOf(vfs), handle, symbol);
    }
    static void DlClose(sqlite3_vfs* vfs, void* handle) {
        RealOf(vfs)->xDlClose(RealOf(vfs), handle);
    }
    static int Randomness(sqlite3_vfs* vfs, int size, char* out) {
        return RealOf(vfs)->xRandomness(RealOf(vfs), size, out);
    }
    static int Sleep(sqlite3_vfs* vfs, int micros) { return Owner(vfs).Sleep(micros); }
    static int CurrentTime(sqlite3_vfs* vfs, double* out) {
        return RealOf(vfs)->xCurrentTime(RealOf(vfs), out);
    }
    static int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
        sqlite3_vfs* real = RealOf(vfs);
        // The real file system may leave this member out; 0 then stands for no error code.
        return real->xGetLastError != nullptr ? real->xGetLastError(real, size, out) : 0;
    }
    static int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
        return RealOf(vfs)->xCurrentTimeInt64(RealOf(vfs), out);
    }
};

void WrappingVfs::Register(const char* name) {
    using Calls = WrappingVfsCalls;
    // Looked up before the registration at the end: afterwards the default would be this wrapper,
    // and forwarded calls would come back to it.
    m_real = sqlite3_vfs_find(nullptr);
    for (int version = 1; version <= 3; ++version) {
        sqlite3_io_methods& m = m_methods[version];
        m = sqlite3_io_methods{};
        m.iVersion = version;
        m.xClose = Calls::Close;
        m.xRead = Calls::Read;
        m.xWrite = Calls::Write;
        m.xTruncate = Calls::Truncate;
        m.xSync = Calls::Sync;
        m.xFileSize = Calls::FileSize;
        m.xLock = Calls::Lock;
        m.xUnlock = Calls::Unlock;
        m.xCheckReservedLock = Calls::CheckReservedLock;
        m.xFileControl = Calls::FileControl;
        m.xSectorSize = Calls::SectorSize;
        m.xDeviceCharacteristics = Calls::DeviceCharacteristics;
        if (version >= 2) {
            m.xShmMap = Calls::ShmMap;
            m.xShmLock = Calls::ShmLock;
            m.xShmBarrier = Calls::ShmBarrier;
            m.xShmUnmap = Calls::ShmUnmap;
        }
        if (version >= 3) {
            m.xFetch = Calls::Fetch;
            m.xUnfetch = Calls::Unfetch;
        }
    }
    m_vfs = sqlite3_vfs{};
    // Version 2 is the one that adds xCurrentTimeInt64; the system-call members of version 3 are
    // not offered.
    m_vfs.iVersion = 2;
    // Room for both files in one block, which Open relies on: with an offset of 32 and a real size
    // of 120 the engine allocates 152 bytes.
    m_vfs.szOsFile = static_cast<int>(kRealOffset) + m_real->szOsFile;
    m_vfs.mxPathname = m_real->mxPathname;
    // SQLite keeps this pointer without copying the text, so name must stay valid as long as the
    // registration, as a string literal does.
    m_vfs.zName = name;
    m_vfs.pAppData = this;
    m_vfs.xOpen = Calls::Open;
    m_vfs.xDelete = Calls::Delete;
    m_vfs.xAccess = Calls::Access;
    m_vfs.xFullPathname = Calls::FullPathname;
    m_vfs.xDlOpen = Calls::DlOpen;
    m_vfs.xDlError = Calls::DlError;
    m_vfs.xDlSym = Calls::DlSym;
    m_vfs.xDlClose = Calls::DlClose;
    m_vfs.xRandomness = Calls::Randomness;
    m_vfs.xSleep = Calls::Sleep;
    m_vfs.xCurrentTime = Calls::CurrentTime;
    m_vfs.xGetLastError = Calls::GetLastError;
    m_vfs.xCurrentTimeInt64 = Calls::CurrentTimeInt64;
    sqlite3_vfs_register(&m_vfs, 1);
}

// Leaves the state unset, so the other members receive a null state for a file opened this way.
int WrappingVfs::Open(const char* name, sqlite3_file* real, int flags, int* outFlags,
                      std::unique_ptr<WrappedFileState>&) {
    return m_real->xOpen(m_real, name, real, flags, outFlags);
}

int WrappingVfs::Read(sqlite3_file* real, WrappedFileState*, void* buffer, int amount,
                      sqlite3_int64 offset) {
    return real->pMethods->xRead(real, buffer, amount, offset);
}

int WrappingVfs::Write(sqlite3_file* real, WrappedFileState*, const void* buffer, int amount,
                       sqlite3_int64 offset) {
    return real->pMethods->xWrite(real, buffer, amount, offset);
}

int WrappingVfs::Truncate(sqlite3_file* real, WrappedFileState*, sqlite3_int64 size) {
    return real->pMethods->xTruncate(real, size);
}

int WrappingVfs::Sync(sqlite3_file* real, WrappedFileState*, int flags) {
    return real->pMethods->xSync(real, flags);
}

int WrappingVfs::Delete(const char* name, int syncDirectory) {
    return m_real->xDelete(m_real, name, syncDirectory);
}

int WrappingVfs::Sleep(int micros) {
    return m_real->xSleep(m_real, micros);
}

}  // namespace vaultry::test
