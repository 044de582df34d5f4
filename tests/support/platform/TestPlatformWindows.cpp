/*
 * Gives the tests their system services on Windows through Win32 and the C runtime: paths, files
 * and their sharing, child processes, pipes, memory pages and the C locale. Text is UTF-8 at the
 * interface and turned into UTF-16 beside the system calls. Spawn stores a child's handle under
 * its process id in a map guarded by a mutex, Kill marks and terminates it through that entry, and
 * Wait blocks on the handle, then removes the entry and closes it. An id is therefore good for one
 * Wait, which a killed child needs too.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, whose types it uses.
#include <psapi.h>

#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <process.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "tests/support/platform/TestPlatform.h"

namespace vaultry::test::os {

// Kill's own exit code: what Wait reports as kKilledStatus. Chosen to be no code the tests'
// children return themselves.
constexpr UINT kKilledExitCode = 0xC0DE0009u;
const int kKilledStatus = -9;

namespace {

// The first conversion only counts the UTF-16 units, the second fills a string of exactly that
// size: the two bytes of "é" give one unit. With the length passed, no terminating zero is
// counted.
std::wstring Wide(const std::string& utf8) {
    // MultiByteToWideChar fails on a length of zero, so empty text is answered before it.
    if (utf8.empty()) {
        return std::wstring();
    }
    const int length = static_cast<int>(utf8.size());
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, result.data(), units);
    return result;
}

std::string Utf8(const std::wstring& wide) {
    if (wide.empty()) {
        return std::string();
    }
    const int length = static_cast<int>(wide.size());
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, result.data(), bytes, nullptr, nullptr);
    return result;
}

// One argument quoted so that the C runtime's command-line parser gives it back unchanged:
// backslashes are literal except before a quote, where they and the quote are escaped.
std::wstring Quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    // Backslashes are counted, not written, until the unit after them tells whether they need
    // doubling.
    std::size_t backslashes = 0;
    for (const wchar_t unit : argument) {
        if (unit == L'\\') {
            ++backslashes;
            continue;
        }
        // One backslash before a quote becomes three: two for itself and one that escapes the
        // quote. Before another character the run is written as it stands.
        quoted.append(unit == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(unit);
    }
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

// The processes Spawn started, by id, with whether Kill ended them.
struct Child {
    // Open until Wait closes it. Windows gives the process id to no other process meanwhile, so
    // the map's key stays unique.
    HANDLE handle;
    bool killed;
};
std::mutex g_childrenMutex;
std::map<int, Child> g_children;

}  // namespace

std::filesystem::path PathOf(const std::string& utf8) {
    // A narrow string would be read in the native narrow encoding, which need not be UTF-8.
    return std::filesystem::path(Wide(utf8));
}

std::string ExecutablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return std::string();
        }
        // A path that does not fit is cut and its length given as the buffer's size, so only a
        // smaller length is a whole path. Otherwise the buffer doubles, from 260 to 520 and on.
        if (length < buffer.size()) {
            buffer.resize(length);
            return Utf8(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string TempRoot() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    // Zero is a failure, and a length above MAX_PATH is the size that would have been needed; both
    // fall back to the current directory.
    std::string root = length > 0 && length <= MAX_PATH ? Utf8(std::wstring(buffer, length)) : ".";
    // Callers add their own separator. Three characters are kept because C: without its backslash
    // means the drive's current directory, not its root.
    while (root.size() > 3 && (root.back() == '\\' || root.back() == '/')) {
        root.pop_back();
    }
    return root;
}

std::string MakeTempDir(const std::string& parent, const std::string& prefix) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::mt19937 random(static_cast<unsigned>(GetCurrentProcessId()) ^
                        static_cast<unsigned>(GetTickCount64()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = parent + "\\" + prefix + "-";
        for (int i = 0; i < 6; ++i) {
            // The terminating zero is left out of the range: 36 letters and digits, indexes 0 to
            // 35.
            name.push_back(kLetters[random() % (sizeof kLetters - 1)]);
        }
        if (CreateDirectoryW(Wide(name).c_str(), nullptr) != 0) {
            return name;
        }
        // Only a name already taken is worth another try; a missing parent, for one, would fail
        // the same way a hundred times.
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return std::string();
        }
    }
    return std::string();
}

bool AllowPassThrough(const std::string&) {
    return true;
}

bool AllowReading(const std::string&) {
    return true;
}

bool KeepPrivate(const std::string&) {
    return true;
}

bool SetReadOnly(const std::string& file, bool readOnly) {
    // This replaces the file's whole attribute set, so a hidden attribute, for example, is gone
    // after either call.
    return SetFileAttributesW(Wide(file).c_str(),
                              readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL) != 0;
}

// Finds out by opening the file for writing, which changes no content. A missing file gives false
// and is not created, and so does a file another handle holds without sharing writing.
bool CanWrite(const std::string& file) {
    const HANDLE handle =
        CreateFileW(Wide(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(handle);
    return true;
}

// Changes nothing and reports success: the process keeps the rights it has.
bool DropPrivileges() {
    return true;
}

bool GiveToUnprivileged(const std::string&) {
    return false;
}

bool MakeFifo(const std::string&) {
    return false;
}

void RemoveTree(const std::string& path) {
    std::error_code ignored;
    // With the error code passed, a file that cannot be removed raises no exception and the rest
    // of the tree may stay.
    std::filesystem::remove_all(PathOf(path), ignored);
}

bool CopyExecutable(const std::string& from, const std::string& to) {
    return CopyFileW(Wide(from).c_str(), Wide(to).c_str(), FALSE) != 0;
}

std::string DynamicLoader() {
    return std::string();
}

// Volume and number together identify the file, whatever path or hard link leads to it. The backup
// flag lets directories be opened as well, and id is written only on success.
bool IdentifyFile(const std::string& path, FileId& id) {
    // No access asked for, and every kind shared, so a file the engine holds open is no obstacle.
    const HANDLE file =
        CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = GetFileInformationByHandle(file, &information) != 0;
    CloseHandle(file);
    if (known) {
        id.volume = information.dwVolumeSerialNumber;
        // Widened before the shift, since the high half has just 32 bits: high 1 and low 2 give
        // 0x100000002.
        id.number = (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    }
    return known;
}

bool HoldsFileOpen(const std::string& file) {
    // The engine opens its files without sharing deletion, so asking for no sharing at all fails
    // with a sharing violation exactly while a connection holds the file.
    const HANDLE handle = CreateFileW(Wide(file).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    // Another failure, such as a missing file, is no sign of a holder and gives false.
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

std::string ShortName(const std::string& path) {
    std::wstring wide = Wide(path);
    for (wchar_t& unit : wide) {
        unit = unit == L'/' ? L'\\' : unit;
    }
    std::wstring shortPath(MAX_PATH, L'\0');
    const DWORD length =
        GetShortPathNameW(wide.c_str(), shortPath.data(), static_cast<DWORD>(shortPath.size()));
    // Zero is a failure, and a length not below the buffer's size means the short path did not
    // fit; both give an empty name.
    if (length == 0 || length >= shortPath.size()) {
        return std::string();
    }
    shortPath.resize(length);
    // Only the last component is returned, which is why slashes were turned into backslashes
    // above. Without a separator npos + 1 is 0 and the whole text is kept.
    return Utf8(shortPath.substr(shortPath.find_last_of(L'\\') + 1));
}

int HoldFile(const std::string& file, bool shareReading) {
    const HANDLE handle =
        CreateFileW(Wide(file).c_str(), GENERIC_READ, shareReading ? FILE_SHARE_READ : 0, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    // On success the descriptor owns the handle, and CloseFd closes both. On failure the handle is
    // still ours to close.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd == -1) {
        CloseHandle(handle);
    }
    return fd;
}

void SetEnvironment(const std::string& name, const std::string& value) {
    // Both the system's block (what a child inherits) and the C runtime's copy (getenv).
    SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
    // The C runtime takes an empty value as a removal, so getenv then finds no such variable.
    _wputenv_s(Wide(name).c_str(), Wide(value).c_str());
}

int ProcessId() {
    return static_cast<int>(GetCurrentProcessId());
}

// program picks the executable, while args is the child's whole argument list, its argv[0]
// included. output and errors are descriptors, or -1 to leave a stream as it is. Returns the
// process id, or -1 with no child recorded.
int Spawn(const std::string& program, const std::vector<std::string>& args,
          const std::string& directory, int output, int errors) {
    std::wstring commandLine;
    for (const std::string& argument : args) {
        commandLine += (commandLine.empty() ? L"" : L" ") + Quoted(Wide(argument));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Only these handles are inherited: duplicates made inheritable for the child.
    HANDLE inherited[2] = {nullptr, nullptr};
    auto inherit = [&](int fd, HANDLE& copy) {
        const auto source = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
        return source != INVALID_HANDLE_VALUE &&
               DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, TRUE,
                               DUPLICATE_SAME_ACCESS) != 0;
    };
    auto release = [&] {
        for (const HANDLE handle : inherited) {
            if (handle != nullptr) {
                CloseHandle(handle);
            }
        }
    };
    if ((output != -1 && !inherit(output, inherited[0])) ||
        (errors != -1 && !inherit(errors, inherited[1]))) {
        // The first duplicate may exist when the second fails.
        release();
        return -1;
    }
    const bool redirected = output != -1 || errors != -1;
    // With this flag the child takes all three streams from startup, so those not redirected must
    // be filled with this process's own.
    if (redirected) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = output != -1 ? inherited[0] : GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = errors != -1 ? inherited[1] : GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION started{};
    const std::wstring wideProgram = Wide(program);
    const std::wstring wideDirectory = Wide(directory);
    // Under an emulator on a loaded machine, creating a process now and then fails once and
    // works the next time; a child that cannot be started after a few tries is a failure.
    BOOL ok = FALSE;
    // Tries two to five wait 100, 200, 300 and 400 ms first, one second in total.
    for (int attempt = 0; attempt < 5 && ok == 0; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
        }
        ok = CreateProcessW(
            wideProgram.c_str(), commandLine.data(), nullptr, nullptr, redirected ? TRUE : FALSE, 0,
            nullptr, directory.empty() ? nullptr : wideDirectory.c_str(), &startup, &started);
    }
    // The child has its own copies now. A pipe's write end left open here would keep its reader
    // from ever seeing the end.
    release();
    if (ok == 0) {
        return -1;
    }
    CloseHandle(started.hThread);
    const int id = static_cast<int>(started.dwProcessId);
    std::lock_guard<std::mutex> guard(g_childrenMutex);
    g_children[id] = Child{started.hProcess, false};
    return id;
}

// Gives the child's exit code, kKilledStatus, or -1000 when the id is unknown, already waited for,
// or the wait fails.
int Wait(int process) {
    Child child{};
    {
        // Held only to copy the entry: blocking with the mutex held would shut out the Kill that
        // is to end this wait.
        std::lock_guard<std::mutex> guard(g_childrenMutex);
        const auto found = g_children.find(process);
        if (found == g_children.end()) {
            return -1000;
        }
        child = found->second;
    }
    DWORD code = 0;
    const bool waited = WaitForSingleObject(child.handle, INFINITE) == WAIT_OBJECT_0 &&
                        GetExitCodeProcess(child.handle, &code) != 0;
    {
        std::lock_guard<std::mutex> guard(g_childrenMutex);
        // Read again, because Kill may have set it since the copy was taken.
        child.killed = g_children[process].killed;
        g_children.erase(process);
    }
    CloseHandle(child.handle);
    if (!waited) {
        return -1000;
    }
    // Both conditions count: a child that returned 3 before Kill reached it still gives 3. A crash
    // code such as 0xC0000005 comes out negative, as -1073741819.
    return child.killed && code == kKilledExitCode ? kKilledStatus : static_cast<int>(code);
}

void Kill(int process) {
    std::lock_guard<std::mutex> guard(g_childrenMutex);
    const auto found = g_children.find(process);
    if (found != g_children.end()) {
        // Marked under the same lock Wait reads it with, so Wait sees the mark once the child has
        // ended. The entry stays for Wait to remove.
        found->second.killed = true;
        TerminateProcess(found->second.handle, kKilledExitCode);
    }
}

bool MakePipe(int ends[2]) {
    // Not inheritable, so a child gets only the ends Spawn duplicates for it. Binary mode keeps
    // line ends as written.
    return _pipe(ends, 1 << 16, _O_BINARY | _O_NOINHERIT) == 0;
}

bool WaitReadable(int readEnd, int timeoutMs) {
    // Anonymous pipes cannot be waited on; look at them until data or the end shows.
    const auto pipe = reinterpret_cast<HANDLE>(_get_osfhandle(readEnd));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        DWORD available = 0;
        // The peek fails once the writers are gone and the pipe is drained. That counts as
        // readable, since a read then returns at once.
        if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) == 0 || available > 0) {
            return true;
        }
        // A negative timeout waits without limit; zero looks once.
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

long ReadSome(int fd, void* buffer, std::size_t size) {
    return static_cast<long>(_read(fd, buffer, static_cast<unsigned>(size)));
}

bool WriteAll(int fd, const std::string& data) {
    // One call has to take everything; a short count is reported as failure, not continued.
    return _write(fd, data.data(), static_cast<unsigned>(data.size())) ==
           static_cast<int>(data.size());
}

void CloseFd(int fd) {
    _close(fd);
}

int StandardOutput() {
    // Binary, so a line is written as its bytes, without a carriage return added.
    static const int fd = [] {
        _setmode(1, _O_BINARY);
        return 1;
    }();
    return fd;
}

const void* MapZeroPages(std::size_t size) {
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY);
}

void UnmapZeroPages(const void* pages, std::size_t) {
    // MEM_RELEASE demands a size of 0 and the address the allocation returned.
    VirtualFree(const_cast<void*>(pages), 0, MEM_RELEASE);
}

// The page that follows the usable one allows no access, so a step past the end faults at once:
// with 4096-byte pages, page + 4095 works and page + 4096 does not.
unsigned char* MapGuardedPage(std::size_t& size) {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    size = system.dwPageSize;
    auto* page = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, 2 * size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD before = 0;
    if (page != nullptr && VirtualProtect(page + size, size, PAGE_NOACCESS, &before) == 0) {
        VirtualFree(page, 0, MEM_RELEASE);
        return nullptr;
    }
    return page;
}

void UnmapGuardedPage(unsigned char* page, std::size_t) {
    VirtualFree(page, 0, MEM_RELEASE);
}

int64_t ResidentKiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) == 0) {
        return -1;
    }
    return static_cast<int64_t>(counters.WorkingSetSize / 1024);
}

void ReturnFreedHeap() {
    _heapmin();
}

bool UseDecimalCommaCLocale(const std::string&) {
    // The second name is tried only if the first is refused. The change holds for the whole
    // process until UseClassicCLocale.
    return std::setlocale(LC_ALL, "German_Germany.1252") != nullptr ||
           std::setlocale(LC_ALL, "de-DE") != nullptr;
}

void UseClassicCLocale() {
    std::setlocale(LC_ALL, "C");
}

}  // namespace vaultry::test::os
