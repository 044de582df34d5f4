// The common part of the test file systems that wrap the engine's default one (the fault and
// the power-loss file systems): every call goes to the real file system unless the wrapper
// takes it over by overriding its member here. Memory-mapped reads are declined, so every read
// of a file passes through Read, where a wrapper sees it.
//
// Thread rules: the engine calls the members from any thread; a wrapper guards its own state.
#ifndef VAULTRY_TESTS_WRAPPINGVFS_H
#define VAULTRY_TESTS_WRAPPINGVFS_H

#include <sqlite3.h>

#include <memory>

namespace vaultry::test {

// What a wrapper keeps of one open file beside the real file; released when the file closes.
struct WrappedFileState {
    virtual ~WrappedFileState() = default;
};

class WrappingVfs {
public:
    WrappingVfs() = default;
    WrappingVfs(const WrappingVfs&) = delete;
    WrappingVfs& operator=(const WrappingVfs&) = delete;

    // Registers the wrapper under name as the default file system, wrapping the default of the
    // moment, so every connection opened afterwards goes through it. REQUIRES: called once, on
    // an object that lives as long as the process.
    void Register(const char* name);

protected:
    virtual ~WrappingVfs() = default;

    // Opens name as the real file system does into real. A wrapper that keeps something of the
    // file sets state; a failing open leaves real without methods.
    virtual int Open(const char* name, sqlite3_file* real, int flags, int* outFlags,
                     std::unique_ptr<WrappedFileState>& state);
    virtual int Read(sqlite3_file* real, WrappedFileState* state, void* buffer, int amount,
                     sqlite3_int64 offset);
    virtual int Write(sqlite3_file* real, WrappedFileState* state, const void* buffer, int amount,
                      sqlite3_int64 offset);
    virtual int Truncate(sqlite3_file* real, WrappedFileState* state, sqlite3_int64 size);
    virtual int Sync(sqlite3_file* real, WrappedFileState* state, int flags);
    virtual int Delete(const char* name, int syncDirectory);
    // Returns the microseconds slept.
    virtual int Sleep(int micros);

    sqlite3_vfs* Real() const { return m_real; }

private:
    friend struct WrappingVfsCalls;

    sqlite3_vfs* m_real = nullptr;
    sqlite3_vfs m_vfs{};
    // Indexed by the real file's method version, 1 to 3.
    sqlite3_io_methods m_methods[4]{};
};

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_WRAPPINGVFS_H
