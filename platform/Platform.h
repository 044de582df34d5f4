// The only code that knows the operating system. Everything above it speaks UTF-16 paths with
// kPathSeparator; an implementation converts to what its file system expects.
#ifndef VAULTRY_PLATFORM_PLATFORM_H
#define VAULTRY_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vaultry::platform {

extern const char16_t kPathSeparator;

// Whether a file may be deleted while another handle holds it open (POSIX yes, Windows no).
extern const bool kOpenFilesCanBeDeleted;

// UTF-16: a high surrogate followed by a low one is one character; any other surrogate is
// unpaired.
constexpr bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}
constexpr bool IsSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDFFF;
}

// The system's file-time scale: 100-nanosecond ticks since 1601-01-01 00:00:00 UTC.
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;

// Full path of the host process's executable (not of this library, nor of a loader that
// started it), exactly as the file system names it. Empty when the system cannot tell.
std::u16string ExecutablePath();

// Creates the last level of the path; an existing directory is no error. Returns true only
// when the directory was created now.
bool CreateOneDirectory(const std::u16string& path);

// True when something exists at the path.
bool PathExists(const std::u16string& path);

// Seconds since 1970-01-01 00:00:00 UTC from the system clock.
int64_t CurrentTimeSeconds();

// ---- Calendar time ----
// A UTC calendar time as the system splits one: month 1-12, day of the week 0-6 from Sunday.
// Its fields have the names of the system's own record, which the store's exported record
// (st_System_Time_S) shares, so that CopyCalendar is the one field copy between any of them.
struct CalendarTime {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

// Copies a calendar time between two records with those eight fields.
template <class From, class To>
void CopyCalendar(const From& from, To& to) {
    to.wYear = from.wYear;
    to.wMonth = from.wMonth;
    to.wDayOfWeek = from.wDayOfWeek;
    to.wDay = from.wDay;
    to.wHour = from.wHour;
    to.wMinute = from.wMinute;
    to.wSecond = from.wSecond;
    to.wMilliseconds = from.wMilliseconds;
}

// Converts 100-nanosecond ticks since 1601-01-01 into a UTC calendar time. Returns false and
// leaves the record unchanged when the value is outside what the system can represent.
bool TicksToCalendarTime(int64_t ticksSince1601, CalendarTime& calendar);
// ---- end of calendar time ----

// Whether the file system can hold a directory of this name, beyond the store's own rule (no
// '\', '/' or ':', not "." or "..", no unpaired surrogate), so that the directory made here and
// the files the engine opens in it end up in one place, and no two names share a directory. On
// Windows the system refuses or rewrites more: the characters < > " | ? * and U+0001-U+001F, a
// trailing dot or space, and the device names such as CON or LPT1, with or without an
// extension. An empty name is valid: it adds no level.
bool IsValidFolderName(const std::u16string& name);

// Whether the name, under the directory (which ends in kPathSeparator), reaches an existing
// folder whose own name differs from it other than in letter case: on Windows a folder answers
// to its short (8.3) name as well, so "LONGNA~1" would be another user's "LongNamedUser1". Only
// that last level is compared, so links and short names above it count for nothing. POSIX
// gives an entry no second name: false. An empty name adds no level: false.
bool NamesFolderByAlias(const std::u16string& directory, const std::u16string& name);

// True when the system accepts a directory and a file path of these lengths (on Windows the
// plain-path limits of the wide calls; on POSIX the paths are bounded by the engine first).
bool FitsPathLimits(const std::u16string& directory, const std::u16string& file);

// UTF-16 to the narrow form the engine opens and the file system holds: UTF-8, where a lone
// surrogate becomes U+FFFD, except that on POSIX the bytes ExecutablePath carried as lone
// surrogates become those bytes again.
std::string ToFileSystemPath(const std::u16string& path);

// ---- What lies at a path ----------------------------------------------------------------------

// What a path names, links followed to what they name: nothing (a link to nothing included), a
// regular file, a directory, or anything else (a FIFO, a socket, a device).
enum class PathKind { Missing, RegularFile, Directory, Other };
PathKind KindAt(const std::u16string& path);
// ---- end of what lies at a path ---------------------------------------------------------------

// ---- Why a file refuses an open ---------------------------------------------------------------
// Why the system would refuse this process an open of the existing file now, for reading and
// writing or for reading alone: nothing refuses it; the file is write-protected (a read-only
// attribute or mode, its permissions, a read-only medium; for reading, its permissions); or
// another program holds it (on Windows: opened it without sharing that access, or locked the
// bytes a reader needs first; on POSIX, which has no such holds: runs it as a program). Keeps
// nothing open and changes nothing.
enum class OpenRefusal { None, Protected, Held };
OpenRefusal WhyOpenRefused(const std::u16string& path, bool forWriting);
// ---- end of why a file refuses an open --------------------------------------------------------

// ---- Which file a path names (the inspection tool) -------------------------------------------
// The file system's narrow form (what ToFileSystemPath gives) back to UTF-16, as ExecutablePath
// carries a path: on POSIX every byte that is not part of UTF-8 becomes U+DC00 + the byte.
std::u16string FromFileSystemPath(const std::string& path);

// What names one file or directory on its volume, whichever path reaches it: device and inode
// on POSIX, volume serial and file index on Windows. Two paths name the same file exactly when
// their identities are equal, through symbolic links, hard links and mounts alike.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t number = 0;
    bool operator==(const FileIdentity& other) const {
        return volume == other.volume && number == other.number;
    }
};

// The identity of what the path names, following symbolic links. False, and the identity
// unchanged, when nothing is there or the system cannot tell.
bool IdentifyFile(const std::u16string& path, FileIdentity& identity);
// The same for the file system's narrow form of a path (what ToFileSystemPath gives), for a
// caller that asks on every operation and converts the path once: on POSIX one stat and nothing
// else. On Windows it opens a handle (a connection never asks there, see
// kOpenFilesCanBeDeleted).
bool IdentifyFileAt(const char* fileSystemPath, FileIdentity& identity);
// ---- end of file identity ---------------------------------------------------------------------

// ---- The command line and the standard streams (the inspection tool) ---------------------------
// The program's arguments, its own name first, as UTF-8: on POSIX argv as given (bytes); on
// Windows the process's UTF-16 command line split as the C runtime splits it, so that no
// argument passes through the ANSI code page.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Lets standard output and error carry UTF-8 bytes as written: on Windows the console shows
// them as UTF-8 and the streams are binary (no carriage return added before a line feed).
// Nothing to do on POSIX.
void UseUtf8StandardStreams();
// ---- end of the command line and the standard streams -----------------------------------------

// A lock that the holding thread may take again. It never fails once constructed.
class RecursiveLock {
public:
    RecursiveLock() noexcept;
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;
    // Throws std::system_error only when the system cannot lock at all.
    void Lock();
    void Unlock() noexcept;

    // Room for the system's own lock object, so that no system header reaches the layers
    // above; each implementation checks that its object fits. The alignment is a number, not
    // std::max_align_t: the 32-bit Windows compiler's headers give that type 8 or 16 bytes
    // depending on which header came first, and two files that disagreed placed the lock at
    // different offsets of the store's lock object.
    struct alignas(16) Storage {
        unsigned char bytes[64];
    };

private:
    Storage m_native;
};

}  // namespace vaultry::platform

#endif  // VAULTRY_PLATFORM_PLATFORM_H
