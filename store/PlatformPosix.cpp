/*
 * Implements the platform layer on POSIX calls. Paths arrive as UTF-16 and go through
 * ToFileSystemPath before a system call sees them; the executable's path makes the opposite trip
 * through FromFileSystemPath. The lock is a std::recursive_mutex built inside the class's raw
 * storage, so its constructor, Lock, Unlock and destructor all work on the one object there.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <iterator>
#include <mutex>
#include <new>
#include <vector>

#include <utf8.h>

#include "Platform.h"
#include "vaultry/Vaultry.h"

namespace vaultry::platform {

const char16_t kPathSeparator = u'/';

namespace {

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

std::u16string FromFileSystemPath(const std::string& path) {
    return utf8::utf8to16(utf8::replace_invalid(path));
}

}  // namespace

std::string ToFileSystemPath(const std::u16string& path) {
    // The converter refuses a lone surrogate; it becomes U+FFFD, the rest of the text converts.
    std::string result;
    std::size_t run = 0;
    // The loop goes one step past the last unit so that the final run is written too. For 'a', a
    // lone 0xD800, 'b': at i = 1 the run "a" and U+FFFD are written and run becomes 2; at i = 3
    // the run "b" follows.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        const bool pair =
            i + 1 < path.size() && IsHighSurrogate(path[i]) && IsLowSurrogate(path[i + 1]);
        if (pair) {
            // Steps over the low half, which would otherwise be taken for a lone surrogate at the
            // next turn.
            ++i;
            continue;
        }
        if (i < path.size() && !IsHighSurrogate(path[i]) && !IsLowSurrogate(path[i])) {
            continue;
        }
        utf8::utf16to8(path.begin() + static_cast<std::ptrdiff_t>(run),
                       path.begin() + static_cast<std::ptrdiff_t>(i), std::back_inserter(result));
        if (i < path.size()) {
            utf8::append(char32_t{0xFFFD}, std::back_inserter(result));
        }
        run = i + 1;
    }
    return result;
}

bool IsValidFolderName(const std::u16string& name) {
    // An embedded NUL would end the path early once c_str() hands it to the system.
    return name != u"." && name != u".." && name.find(u'/') == std::u16string::npos &&
           name.find(u'\0') == std::u16string::npos;
}

bool FitsPathLimits(const std::u16string& directory, const std::u16string& file) {
    // PATH_MAX counts the terminating NUL, and the length that matters is in UTF-8 bytes, not
    // UTF-16 units.
    return ToFileSystemPath(directory).size() < PATH_MAX &&
           ToFileSystemPath(file).size() < PATH_MAX;
}

std::u16string ExecutablePath() {
    // The link's target length is not known in advance and is not bounded by any fixed buffer,
    // so grow until the whole path fits.
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return std::u16string();
        }
        // readlink cuts a long target without an error and adds no terminator, so a completely
        // filled buffer may hold a cut path and is read again at twice the size.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return FromFileSystemPath(std::string(buffer.data(), static_cast<std::size_t>(length)));
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool CreateOneDirectory(const std::u16string& path) {
    // An existing directory also gives false, so the result alone does not tell it from a failure.
    return mkdir(ToFileSystemPath(path).c_str(), 0777) == 0;
}

bool DeleteOneFile(const std::u16string& path) {
    return unlink(ToFileSystemPath(path).c_str()) == 0;
}

int64_t CurrentTimeSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

bool TicksToCalendarTime(int64_t ticksSince1601, st_System_Time_S& calendar) {
    constexpr int64_t kTicksPerSecond = 10000000;
    constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
    if (ticksSince1601 < 0) {
        return false;
    }
    // 116444736000000000 ticks are 11644473600 seconds, which gives 0, the start of 1970; earlier
    // dates come out negative.
    const std::time_t seconds =
        static_cast<std::time_t>(ticksSince1601 / kTicksPerSecond - kSecondsFrom1601To1970);
    std::tm parts{};
    if (gmtime_r(&seconds, &parts) == nullptr || parts.tm_year + 1900 > 30827) {
        return false;
    }
    calendar.wYear = static_cast<uint16_t>(parts.tm_year + 1900);
    calendar.wMonth = static_cast<uint16_t>(parts.tm_mon + 1);
    calendar.wDayOfWeek = static_cast<uint16_t>(parts.tm_wday);
    calendar.wDay = static_cast<uint16_t>(parts.tm_mday);
    calendar.wHour = static_cast<uint16_t>(parts.tm_hour);
    calendar.wMinute = static_cast<uint16_t>(parts.tm_min);
    calendar.wSecond = static_cast<uint16_t>(parts.tm_sec);
    // The remainder is below one second, and 10000 ticks make a millisecond: 1234567 gives 123.
    calendar.wMilliseconds = static_cast<uint16_t>((ticksSince1601 % kTicksPerSecond) / 10000);
    return true;
}

static_assert(sizeof(std::recursive_mutex) <= sizeof(RecursiveLock::Storage) &&
                  alignof(std::recursive_mutex) <= alignof(RecursiveLock::Storage),
              "the lock's storage holds a recursive mutex");

RecursiveLock::RecursiveLock() noexcept {
    new (&m_native) std::recursive_mutex();
}

RecursiveLock::~RecursiveLock() {
    // Storage is plain bytes, so the mutex must be destroyed by hand.
    std::launder(reinterpret_cast<std::recursive_mutex*>(&m_native))->~recursive_mutex();
}

void RecursiveLock::Lock() {
    std::launder(reinterpret_cast<std::recursive_mutex*>(&m_native))->lock();
}

void RecursiveLock::Unlock() noexcept {
    std::launder(reinterpret_cast<std::recursive_mutex*>(&m_native))->unlock();
}

}  // namespace vaultry::platform
