// The only code that knows the operating system. Everything above it speaks UTF-16 paths with
// kPathSeparator; an implementation converts to what its file system expects.
#ifndef VAULTRY_STORE_PLATFORM_H
#define VAULTRY_STORE_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>

struct st_System_Time_S;

namespace vaultry::platform {

extern const char16_t kPathSeparator;

// Full path of the host process's executable (not of this library). Empty when the system
// cannot tell.
std::u16string ExecutablePath();

// Creates the last level of the path; an existing directory is no error. Returns true only
// when the directory was created now.
bool CreateOneDirectory(const std::u16string& path);

// Deletes the file; a missing file is no error. Returns true when a file was removed.
bool DeleteOneFile(const std::u16string& path);

// Seconds since 1970-01-01 00:00:00 UTC from the system clock.
int64_t CurrentTimeSeconds();

// Converts 100-nanosecond ticks since 1601-01-01 into a UTC calendar time. Returns false and
// leaves the record unchanged when the value is outside what the system can represent.
bool TicksToCalendarTime(int64_t ticksSince1601, st_System_Time_S& calendar);

// True when the name can be one folder level on this system and names no other place: not
// empty of meaning ("." or ".."), free of the separators and of what the system refuses or
// rewrites in a name (on Windows also reserved characters, control characters, a trailing dot
// or space, and the device names such as CON or LPT1, with or without an extension). An empty
// name is valid: it adds no level.
bool IsValidFolderName(const std::u16string& name);

// True when the system accepts a directory and a file path of these lengths (on Windows the
// plain-path limits of the wide calls; on POSIX the paths are bounded by the engine first).
bool FitsPathLimits(const std::u16string& directory, const std::u16string& file);

// UTF-16 to the file system's narrow form (UTF-8); a lone surrogate becomes U+FFFD.
std::string ToFileSystemPath(const std::u16string& path);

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
    // above; each implementation checks that its object fits.
    struct alignas(std::max_align_t) Storage {
        unsigned char bytes[64];
    };

private:
    Storage m_native;
};

}  // namespace vaultry::platform

#endif  // VAULTRY_STORE_PLATFORM_H
