// What the tests need of the operating system, behind one interface with a POSIX and a Windows
// implementation, so that test files compile unchanged on both. Paths are UTF-8 std::strings
// (the Windows implementation converts them to the system's UTF-16); PathOf gives the
// std::filesystem form for anything else a test does with a file.
//
// Processes are named by an id that Spawn returns; pipes and their ends are C runtime file
// descriptors, so read, write and close work on them on both systems. Every call is for the
// test's main thread unless said otherwise.
#ifndef VAULTRY_TESTS_TESTPLATFORM_H
#define VAULTRY_TESTS_TESTPLATFORM_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vaultry::test::os {

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// The separator the store puts between directory levels.
inline constexpr char kSeparator = kWindows ? '\\' : '/';

// The exit status Wait reports for a process that Kill ended (on POSIX -SIGKILL).
extern const int kKilledStatus;

std::filesystem::path PathOf(const std::string& utf8);

// The running binary's full path, exactly as the system reports it to the store.
std::string ExecutablePath();
// The system's directory for temporary files (TMPDIR on POSIX), without a trailing separator.
std::string TempRoot();
// Creates a new directory PARENT/PREFIX-XXXXXX that only this user may enter; empty on failure.
std::string MakeTempDir(const std::string& parent, const std::string& prefix);
// Lets other users pass through (not list) a directory; POSIX only, a no-op on Windows.
bool AllowPassThrough(const std::string& directory);
// Lets other users read and enter a directory, or keeps them out again; POSIX only, a no-op on
// Windows, where the tests run as one user.
bool AllowReading(const std::string& directory);
bool KeepPrivate(const std::string& directory);
// Sets or clears the read-only mode (POSIX) or attribute (Windows) of a file.
bool SetReadOnly(const std::string& file, bool readOnly);
// True when this process may open the file for writing.
bool CanWrite(const std::string& file);
// Makes a process started by root an unprivileged user, which file modes bind; true when
// there is nothing to drop (Windows, or not root).
bool DropPrivileges();
// Gives a file or directory to the unprivileged user that DropPrivileges becomes, so that a
// process dropped to it may change its modes; true without a change when not root. False on
// Windows, which has no such user.
bool GiveToUnprivileged(const std::string& path);
// Makes a named pipe (FIFO) at the path; false where the system has none (Windows).
bool MakeFifo(const std::string& path);
// Removes a file or a whole tree; a missing one is no error.
void RemoveTree(const std::string& path);
bool CopyExecutable(const std::string& from, const std::string& to);
// The dynamic loader named in this binary (its program interpreter), which can also start a
// program given as its argument, as launchers do; empty where there is none (Windows).
std::string DynamicLoader();

// What names one file on its volume, whichever path reaches it: a file made anew at a removed
// file's path is another file.
struct FileId {
    uint64_t volume = 0;
    uint64_t number = 0;
    bool operator==(const FileId& other) const {
        return volume == other.volume && number == other.number;
    }
};
// False when nothing is at the path.
bool IdentifyFile(const std::string& path, FileId& id);

// True when this process holds the file open (on Windows: when anyone holds it open, which in
// a test is this process).
bool HoldsFileOpen(const std::string& file);

// The short (8.3) name the file system gives the last level of an existing path, as
// GetShortPathNameW reports it; empty where there is none (POSIX, or a volume without them).
std::string ShortName(const std::string& path);

// Opens the file for reading as a scanner or a backup program does, sharing only reading with
// others (shareReading) or nothing at all, and returns a descriptor whose CloseFd lets go; -1 on
// failure. Windows only: POSIX has no sharing modes, and there it returns -1.
int HoldFile(const std::string& file, bool shareReading);

void SetEnvironment(const std::string& name, const std::string& value);
int ProcessId();

// Starts PROGRAM with ARGS (ARGS[0] is the program's own name for it) in DIRECTORY (the current
// one when empty), its standard output going to OUTPUT and its standard error to ERRORS when
// those are not -1. Returns the process's id, or -1.
int Spawn(const std::string& program, const std::vector<std::string>& args,
          const std::string& directory = std::string(), int output = -1, int errors = -1);
// Waits for the process: its exit code, kKilledStatus after Kill, -signal when a signal ended
// it (POSIX), or -1000 when it cannot be waited for.
int Wait(int process);
// Ends the process at once, as a crash or a power cut would.
void Kill(int process);

// A pipe whose ends no child inherits unless it is passed to Spawn: {read, write}.
bool MakePipe(int ends[2]);
// True when the read end has data or its writers are gone, false after TIMEOUT_MS (-1: wait).
bool WaitReadable(int readEnd, int timeoutMs);
// Reads up to SIZE bytes; 0 at the end, -1 on failure.
long ReadSome(int fd, void* buffer, std::size_t size);
// Writes all of DATA in one call, so a reader never sees part of it; false on failure.
bool WriteAll(int fd, const std::string& data);
void CloseFd(int fd);
// The descriptor of the process's standard output.
int StandardOutput();

// SIZE bytes of readable zero pages that take no memory until read; null on failure.
const void* MapZeroPages(std::size_t size);
void UnmapZeroPages(const void* pages, std::size_t size);

// A writable page directly followed by one the process may not touch, so that a read past the
// first page's end faults; `size` is set to the page size. Null on failure.
unsigned char* MapGuardedPage(std::size_t& size);
void UnmapGuardedPage(unsigned char* page, std::size_t size);

// The process's resident memory in KiB, -1 when the system cannot tell.
int64_t ResidentKiB();
// Hands freed heap memory back to the system, so that resident size follows what is in use.
void ReturnFreedHeap();

// Switches the C library's number formatting (printf's %f) to a decimal comma, building the
// locale under SCRATCH when the system lacks it. False when no such locale can be had.
bool UseDecimalCommaCLocale(const std::string& scratch);
void UseClassicCLocale();

}  // namespace vaultry::test::os

#endif  // VAULTRY_TESTS_TESTPLATFORM_H
