// The only code that knows the operating system. Everything above it speaks UTF-16 paths with
// kPathSeparator; an implementation converts to what its file system expects.
#ifndef VAULTRY_PLATFORM_PLATFORM_H
#define VAULTRY_PLATFORM_PLATFORM_H

#include <cstdint>
#include <mutex>
#include <string>

struct st_System_Time_S;

namespace vaultry::platform {

extern const char16_t kPathSeparator;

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

// Whether the file system can hold a directory of this name, beyond the store's own rule (no
// '\', '/' or ':', not "." or ".."), so that the directory made here and the files the engine
// opens in it end up in one place.
bool IsValidFolderName(const std::u16string& name);

// Full path of the host process's executable (not of this library). Empty when the system
// cannot tell.
std::u16string ExecutablePath();

// Creates the last level of the path; an existing directory is no error. Returns true only
// when the directory was created now.
bool CreateOneDirectory(const std::u16string& path);

// True when something exists at the path.
bool PathExists(const std::u16string& path);

// Seconds since 1970-01-01 00:00:00 UTC from the system clock.
int64_t CurrentTimeSeconds();

// Converts 100-nanosecond ticks since 1601-01-01 into a UTC calendar time. Returns false and
// leaves the record unchanged when the value is outside what the system can represent.
bool TicksToCalendarTime(int64_t ticksSince1601, st_System_Time_S& calendar);

// UTF-16 to the file system's narrow form (UTF-8); a lone surrogate becomes U+FFFD.
std::string ToFileSystemPath(const std::u16string& path);

// A lock that the holding thread may take again.
class RecursiveLock {
public:
    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

}  // namespace vaultry::platform

#endif  // VAULTRY_PLATFORM_PLATFORM_H
