// The platform layer on POSIX systems. A path there is bytes, not text: valid UTF-8 travels as
// its characters, and every other byte B as the lone surrogate U+DC00+B, so a directory whose
// name is not UTF-8 (an installation made under a Latin-1 locale) comes back byte for byte. No
// user name the store accepts holds a lone surrogate, so the two forms never meet.
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include <utf8.h>

#include "platform/Platform.h"

namespace vaultry::platform {

const char16_t kPathSeparator = u'/';
const bool kOpenFilesCanBeDeleted = true;

namespace {

constexpr char16_t kEscapedByteBase = 0xDC00;

bool IsEscapedByte(char16_t unit) {
    return unit >= kEscapedByteBase + 0x80 && unit <= kEscapedByteBase + 0xFF;
}

// The target of a link under /proc, however long; nothing when it cannot be read.
std::optional<std::string> ReadLink(const char* link) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink(link, buffer.data(), buffer.size());
        if (length < 0) {
            return std::nullopt;
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The file the main program was mapped from. /proc/self/exe names the program the kernel
// started, which is the dynamic loader itself when a launcher runs "ld.so ./host"; the loader
// points the auxiliary vector's program headers at the host either way, and the mapping that
// holds them names the host's file exactly.
std::optional<std::string> MainProgramFile() {
    const unsigned long headers = getauxval(AT_PHDR);
    if (headers == 0) {
        return std::nullopt;
    }
    std::FILE* const maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) {
        return std::nullopt;
    }
    unsigned long start = 0;
    unsigned long end = 0;
    bool found = false;
    // The kernel writes each line's range as two hexadecimal addresses that fit the type.
    // NOLINTNEXTLINE(cert-err34-c)
    while (!found && std::fscanf(maps, "%lx-%lx%*[^\n]", &start, &end) == 2) {
        found = headers >= start && headers < end;
    }
    (void)std::fclose(maps);  // read only: nothing is lost when closing fails
    if (!found) {
        return std::nullopt;
    }
    char link[64];
    // At most 21 + 2 * 16 + 1 characters: it fits.
    (void)std::snprintf(link, sizeof link, "/proc/self/map_files/%lx-%lx", start, end);
    return ReadLink(link);
}

}  // namespace

std::string ToFileSystemPath(const std::u16string& path) {
    // Text runs go through the converter; a lone surrogate is an escaped byte, or else U+FFFD.
    std::string result;
    std::size_t run = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size()) {
            if (IsHighSurrogate(path[i]) && i + 1 < path.size() && IsLowSurrogate(path[i + 1])) {
                ++i;
                continue;
            }
            if (!IsSurrogate(path[i])) {
                continue;
            }
        }
        utf8::utf16to8(path.begin() + static_cast<std::ptrdiff_t>(run),
                       path.begin() + static_cast<std::ptrdiff_t>(i), std::back_inserter(result));
        if (i < path.size()) {
            if (IsEscapedByte(path[i])) {
                result.push_back(static_cast<char>(path[i] - kEscapedByteBase));
            } else {
                utf8::append(char32_t{0xFFFD}, std::back_inserter(result));
            }
        }
        run = i + 1;
    }
    return result;
}

// ---- Which file a path names --------------------------------------------------------------------
std::u16string FromFileSystemPath(const std::string& path) {
    std::u16string result;
    auto run = path.begin();
    for (;;) {
        const auto invalid = utf8::find_invalid(run, path.end());
        utf8::utf8to16(run, invalid, std::back_inserter(result));
        if (invalid == path.end()) {
            return result;
        }
        result.push_back(
            static_cast<char16_t>(kEscapedByteBase + static_cast<unsigned char>(*invalid)));
        run = invalid + 1;
    }
}

bool IdentifyFile(const std::u16string& path, FileIdentity& identity) {
    return IdentifyFileAt(ToFileSystemPath(path).c_str(), identity);
}

bool IdentifyFileAt(const char* fileSystemPath, FileIdentity& identity) {
    struct stat status {};
    if (stat(fileSystemPath, &status) != 0) {
        return false;
    }
    identity.volume = static_cast<uint64_t>(status.st_dev);
    identity.number = static_cast<uint64_t>(status.st_ino);
    return true;
}
// ---- end of file identity ---------------------------------------------------------------------

// ---- The command line and the standard streams --------------------------------------------------
std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void UseUtf8StandardStreams() {}
// ---- end of the command line and the standard streams -----------------------------------------

// NUL cannot reach here and '/' is the store's own rule: any other byte may name a directory.
bool IsValidFolderName(const std::u16string&) {
    return true;
}

// A directory entry has one name here: no name reaches a folder named otherwise.
bool NamesFolderByAlias(const std::u16string&, const std::u16string&) {
    return false;
}

bool FitsPathLimits(const std::u16string& directory, const std::u16string& file) {
    return ToFileSystemPath(directory).size() < PATH_MAX &&
           ToFileSystemPath(file).size() < PATH_MAX;
}

std::u16string ExecutablePath() {
    std::optional<std::string> path = MainProgramFile();
    if (!path) {
        path = ReadLink("/proc/self/exe");
    }
    return path ? FromFileSystemPath(*path) : std::u16string();
}

bool CreateOneDirectory(const std::u16string& path) {
    return mkdir(ToFileSystemPath(path).c_str(), 0777) == 0;
}

bool PathExists(const std::u16string& path) {
    struct stat status {};
    return stat(ToFileSystemPath(path).c_str(), &status) == 0;
}

// ---- What lies at a path ----------------------------------------------------------------------

PathKind KindAt(const std::u16string& path) {
    struct stat status {};
    if (stat(ToFileSystemPath(path).c_str(), &status) != 0) {
        return PathKind::Missing;
    }
    if (S_ISREG(status.st_mode)) {
        return PathKind::RegularFile;
    }
    return S_ISDIR(status.st_mode) ? PathKind::Directory : PathKind::Other;
}

// ---- end of what lies at a path ---------------------------------------------------------------

// ---- Why a file refuses an open ---------------------------------------------------------------
// By the effective ids, as the open the engine makes is judged.
OpenRefusal WhyOpenRefused(const std::u16string& path, bool forWriting) {
    if (faccessat(AT_FDCWD, ToFileSystemPath(path).c_str(), forWriting ? R_OK | W_OK : R_OK,
                  AT_EACCESS) == 0) {
        return OpenRefusal::None;
    }
    switch (errno) {
        case EACCES:
        case EPERM:
        case EROFS:
            return OpenRefusal::Protected;
        case ETXTBSY:
            return OpenRefusal::Held;
        default:
            return OpenRefusal::None;
    }
}
// ---- end of why a file refuses an open --------------------------------------------------------

int64_t CurrentTimeSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

bool TicksToCalendarTime(int64_t ticksSince1601, CalendarTime& calendar) {
    if (ticksSince1601 < 0) {
        return false;
    }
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
    calendar.wMilliseconds = static_cast<uint16_t>((ticksSince1601 % kTicksPerSecond) / 10000);
    return true;
}

static_assert(sizeof(std::recursive_mutex) <= sizeof(RecursiveLock::Storage),
              "the lock's storage holds a recursive mutex");
static_assert(alignof(std::recursive_mutex) <= alignof(RecursiveLock::Storage),
              "the lock's storage is aligned for a recursive mutex");

RecursiveLock::RecursiveLock() noexcept {
    new (&m_native) std::recursive_mutex();
}

RecursiveLock::~RecursiveLock() {
    std::launder(reinterpret_cast<std::recursive_mutex*>(&m_native))->~recursive_mutex();
}

void RecursiveLock::Lock() {
    std::launder(reinterpret_cast<std::recursive_mutex*>(&m_native))->lock();
}

void RecursiveLock::Unlock() noexcept {
    std::launder(reinterpret_cast<std::recursive_mutex*>(&m_native))->unlock();
}

}  // namespace vaultry::platform
