// The platform layer on Windows: UTF-16 is the system's own path form, so paths go to the wide
// system calls unchanged.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h: the C runtime's stream modes.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <ctime>
#include <new>
#include <vector>

#include "platform/Platform.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");

namespace vaultry::platform {

const char16_t kPathSeparator = u'\\';
const bool kOpenFilesCanBeDeleted = false;

namespace {

const wchar_t* Wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

// The longest path the wide calls take (with the \\?\ form): a buffer this large always holds it.
constexpr DWORD kLongestPathUnits = 32768;

// Plain (not \\?\) paths: the system refuses a file path of MAX_PATH units with its terminator,
// and a directory path that leaves no room for an 8.3 file name in it.
constexpr std::size_t kMaxFilePathUnits = MAX_PATH - 1;
constexpr std::size_t kMaxDirectoryPathUnits = MAX_PATH - 12 - 1;

bool IsDeviceName(const std::u16string& name) {
    // The device names keep their meaning with any extension: "con.txt" is the console too.
    std::u16string stem = name.substr(0, name.find(u'.'));
    while (!stem.empty() && stem.back() == u' ') {
        stem.pop_back();
    }
    for (char16_t& unit : stem) {
        if (unit >= u'a' && unit <= u'z') {
            unit = static_cast<char16_t>(unit - u'a' + u'A');
        }
    }
    if (stem == u"CON" || stem == u"PRN" || stem == u"AUX" || stem == u"NUL") {
        return true;
    }
    const bool numbered = stem.size() == 4 && stem[3] >= u'1' && stem[3] <= u'9';
    return numbered && (stem.compare(0, 3, u"COM") == 0 || stem.compare(0, 3, u"LPT") == 0);
}

}  // namespace

std::u16string ExecutablePath() {
    // The system truncates silently to the buffer it is given, so grow until the path fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return std::u16string();
        }
        if (length < buffer.size()) {
            return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), length);
        }
        if (buffer.size() >= kLongestPathUnits) {
            return std::u16string();
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool CreateOneDirectory(const std::u16string& path) {
    return CreateDirectoryW(Wide(path), nullptr) != 0;
}

bool PathExists(const std::u16string& path) {
    return GetFileAttributesW(Wide(path)) != INVALID_FILE_ATTRIBUTES;
}

// ---- What lies at a path ----------------------------------------------------------------------

// By the attributes, which open nothing: a handle, even one without access rights, keeps a file
// that another process removes in place until it closes (the removal stays pending), and the
// store looks at the journal's path while other clients commit, each commit ending with the
// journal's removal; a writer that then meets the pending journal can neither remove nor reopen
// it, and its write fails. Only a link (a reparse point) is opened, through a handle, which
// follows it to what it names; a path that cannot be opened even without access rights (a file
// another program holds without sharing) is judged by its attributes.
PathKind KindAt(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(Wide(path));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return PathKind::Missing;
        }
    } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Directory
                                                            : PathKind::RegularFile;
    }
    const HANDLE handle =
        CreateFileW(Wide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
            attributes == INVALID_FILE_ATTRIBUTES) {
            return PathKind::Missing;
        }
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Directory
                                                            : PathKind::RegularFile;
    }
    PathKind kind = PathKind::Other;
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information)) {
        kind = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                   ? PathKind::Directory
                   : PathKind::RegularFile;
    }
    CloseHandle(handle);
    return kind;
}

// ---- end of what lies at a path ---------------------------------------------------------------

// ---- Why a file refuses an open ---------------------------------------------------------------
// Every kind of access shared, so the look itself holds nothing back from anyone; the handle is
// closed before the answer is given.
OpenRefusal WhyOpenRefused(const std::u16string& path, bool forWriting) {
    const HANDLE file = CreateFileW(Wide(path), GENERIC_READ | (forWriting ? GENERIC_WRITE : 0),
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
            case ERROR_SHARING_VIOLATION:
            case ERROR_LOCK_VIOLATION:
                return OpenRefusal::Held;
            case ERROR_ACCESS_DENIED:
            case ERROR_WRITE_PROTECT:
                return OpenRefusal::Protected;
            default:
                return OpenRefusal::None;
        }
    }
    // A program that locked a range of the file lets it be opened, and refuses the reads of
    // that range: the first bytes are what every reader of a database needs.
    char header[100];
    DWORD read = 0;
    const bool locked = ReadFile(file, header, sizeof header, &read, nullptr) == 0 &&
                        GetLastError() == ERROR_LOCK_VIOLATION;
    CloseHandle(file);
    return locked ? OpenRefusal::Held : OpenRefusal::None;
}
// ---- end of why a file refuses an open --------------------------------------------------------

int64_t CurrentTimeSeconds() {
    return static_cast<int64_t>(_time64(nullptr));
}

bool TicksToCalendarTime(int64_t ticksSince1601, CalendarTime& calendar) {
    if (ticksSince1601 < 0) {
        return false;
    }
    const auto ticks = static_cast<uint64_t>(ticksSince1601);
    FILETIME fileTime;
    fileTime.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    fileTime.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    SYSTEMTIME systemTime;
    if (FileTimeToSystemTime(&fileTime, &systemTime) == 0) {
        return false;
    }
    CopyCalendar(systemTime, calendar);
    return true;
}

bool IsValidFolderName(const std::u16string& name) {
    if (name.empty()) {
        return true;
    }
    for (const char16_t unit : name) {
        if (unit < 0x20 || std::u16string_view(u"<>:\"/\\|?*").find(unit) != std::u16string::npos) {
            return false;
        }
    }
    // The system strips a trailing dot or space from a path's last level: "a." would be the
    // folder "a", shared with the user of that name.
    if (name.back() == u'.' || name.back() == u' ') {
        return false;
    }
    return !IsDeviceName(name);
}

// The search gives back the entry's own long name whichever of its names matched. Letter case
// is compared as the file system folds it, unit by unit, so a user named in other letters
// shares the folder as the system decides.
bool NamesFolderByAlias(const std::u16string& directory, const std::u16string& name) {
    if (name.empty()) {
        return false;
    }
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(Wide(directory + name), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    FindClose(search);
    return CompareStringOrdinal(found.cFileName, -1, Wide(name), static_cast<int>(name.size()),
                                TRUE) != CSTR_EQUAL;
}

bool FitsPathLimits(const std::u16string& directory, const std::u16string& file) {
    return directory.size() <= kMaxDirectoryPathUnits && file.size() <= kMaxFilePathUnits;
}

std::string ToFileSystemPath(const std::u16string& path) {
    if (path.empty()) {
        return std::string();
    }
    const int length = static_cast<int>(path.size());
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, Wide(path), length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Wide(path), length, result.data(), bytes, nullptr, nullptr);
    return result;
}

// ---- Which file a path names --------------------------------------------------------------------
std::u16string FromFileSystemPath(const std::string& path) {
    if (path.empty()) {
        return std::u16string();
    }
    const int length = static_cast<int>(path.size());
    const int units = MultiByteToWideChar(CP_UTF8, 0, path.data(), length, nullptr, 0);
    std::u16string result(static_cast<std::size_t>(units), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), length, reinterpret_cast<wchar_t*>(result.data()),
                        units);
    return result;
}

bool IdentifyFile(const std::u16string& path, FileIdentity& identity) {
    // No access asked for and every kind shared, so a file a client holds open is no obstacle;
    // backup semantics open a directory too, and reparse points are followed.
    const HANDLE file =
        CreateFileW(Wide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = GetFileInformationByHandle(file, &information) != 0;
    CloseHandle(file);
    if (known) {
        identity.volume = information.dwVolumeSerialNumber;
        identity.number = (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    }
    return known;
}

bool IdentifyFileAt(const char* fileSystemPath, FileIdentity& identity) {
    return IdentifyFile(FromFileSystemPath(fileSystemPath), identity);
}
// ---- end of file identity ---------------------------------------------------------------------

// ---- The command line and the standard streams --------------------------------------------------
std::vector<std::string> CommandLineArguments(int, char**) {
    // Split by hand rather than through CommandLineToArgvW, which would add shell32 to the
    // library's imports. The rules are the C runtime's: the program's name ends at its closing
    // quote or at white space, with no escapes; in the arguments that follow, 2N backslashes and
    // a quote are N backslashes and a quote mark that opens or closes quoting, 2N+1 backslashes
    // and a quote are N backslashes and a literal quote, other backslashes are literal, and ""
    // inside quotes is a literal quote.
    const wchar_t* at = GetCommandLineW();
    std::vector<std::string> arguments;
    std::u16string word;
    if (*at == L'"') {
        for (++at; *at != L'\0' && *at != L'"'; ++at) {
            word += static_cast<char16_t>(*at);
        }
        at += *at == L'"' ? 1 : 0;
    } else {
        for (; *at != L'\0' && *at != L' ' && *at != L'\t'; ++at) {
            word += static_cast<char16_t>(*at);
        }
    }
    arguments.push_back(ToFileSystemPath(word));
    for (;;) {
        while (*at == L' ' || *at == L'\t') {
            ++at;
        }
        if (*at == L'\0') {
            return arguments;
        }
        word.clear();
        bool quoted = false;
        while (*at != L'\0' && (quoted || (*at != L' ' && *at != L'\t'))) {
            if (*at == L'\\') {
                std::size_t backslashes = 0;
                for (; *at == L'\\'; ++at) {
                    ++backslashes;
                }
                if (*at == L'"') {
                    word.append(backslashes / 2, u'\\');
                    if (backslashes % 2 == 1) {
                        word += u'"';
                        ++at;
                    }
                } else {
                    word.append(backslashes, u'\\');
                }
            } else if (*at == L'"') {
                if (quoted && at[1] == L'"') {
                    word += u'"';
                    at += 2;
                } else {
                    quoted = !quoted;
                    ++at;
                }
            } else {
                word += static_cast<char16_t>(*at);
                ++at;
            }
        }
        arguments.push_back(ToFileSystemPath(word));
    }
}

void UseUtf8StandardStreams() {
    SetConsoleOutputCP(CP_UTF8);
    std::fflush(stdout);
    std::fflush(stderr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}
// ---- end of the command line and the standard streams -----------------------------------------

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(RecursiveLock::Storage) &&
                  alignof(CRITICAL_SECTION) <= alignof(RecursiveLock::Storage),
              "the lock's storage holds a critical section");

RecursiveLock::RecursiveLock() noexcept {
    InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(&m_native));
}

RecursiveLock::~RecursiveLock() {
    DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(&m_native));
}

void RecursiveLock::Lock() {
    EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(&m_native));
}

void RecursiveLock::Unlock() noexcept {
    LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(&m_native));
}

}  // namespace vaultry::platform

// The library's entry point: the store needs nothing done at load or unload beyond its static
// objects, which the runtime constructs and destroys around this call.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
