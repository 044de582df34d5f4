// What the test-only file systems (FaultVfs, PowerLossVfs) share: each wraps the file system
// that was the default when it was installed and passes every call on to it, except the few
// it exists to change. These helpers fill a wrapper's tables with the passing-on calls, so a
// wrapper states only what it does differently.
#ifndef VAULTRY_TESTS_WRAPPINGVFS_H
#define VAULTRY_TESTS_WRAPPINGVFS_H

#include <sqlite3.h>

namespace vaultry::test::vfs {

// The head of every wrapped file: the engine's file record, then the wrapped system's own file,
// whose storage the wrapper places after its own within the engine's allocation.
struct WrappedFile {
    sqlite3_file base;
    sqlite3_file* real;
};

inline sqlite3_file* Real(sqlite3_file* file) {
    return reinterpret_cast<WrappedFile*>(file)->real;
}

// File methods indexed by the version of the wrapped file's methods (1 to 3; 0 is unused).
using FileMethods = sqlite3_io_methods[4];

// Fills every version with calls passed to the wrapped file, except xFetch, which declines so
// that the engine reads through xRead: a mapped page would bypass the wrapper. xClose passes
// the close on and clears the wrapper's methods; a wrapper that owns state per file replaces it.
void PassThrough(FileMethods& methods);

// Makes vfs a wrapper named name over real, the wrapper's file record taking fileBytes before
// the wrapped file's; every call passes to real until the wrapper sets its own. xOpen is left
// for the wrapper to set.
void PassThrough(sqlite3_vfs& vfs, sqlite3_vfs* real, const char* name, int fileBytes);

// The file system a wrapper passes its calls to.
inline sqlite3_vfs* Real(sqlite3_vfs* vfs) {
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

// The methods of methods that suit the wrapped file just opened.
inline const sqlite3_io_methods* MethodsFor(const FileMethods& methods, const sqlite3_file* real) {
    const int version = real->pMethods->iVersion;
    return &methods[version < 1 ? 1 : (version > 3 ? 3 : version)];
}

}  // namespace vaultry::test::vfs

#endif  // VAULTRY_TESTS_WRAPPINGVFS_H
