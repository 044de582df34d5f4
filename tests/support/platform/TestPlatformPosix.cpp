/*
 * Implements the test platform interface with Linux and glibc calls, reading process facts from
 * /proc. The functions are mostly independent; processes are the exception: Spawn returns an id
 * that Wait must collect, also after Kill, and pipe ends from MakePipe reach a child only as the
 * output or errors passed to Spawn. Failures come back as return values, though HoldsFileOpen also
 * reports a test failure when it cannot look. Dropping privileges, environment changes and locale
 * changes affect the whole process.
 */
#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include <gtest/gtest.h>

#include "tests/support/platform/TestPlatform.h"

namespace vaultry::test::os {

// Negative, to match the form in which Wait reports a signal.
const int kKilledStatus = -SIGKILL;

std::filesystem::path PathOf(const std::string& utf8) {
    return std::filesystem::path(utf8);
}

std::string ExecutablePath() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return std::string();
        }
        // readlink cuts a long path silently and adds no terminating zero. A result that fills the
        // buffer may therefore be cut, so the loop doubles the size, 256 to 512 and so on, until
        // there is room to spare.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string TempRoot() {
    const char* tmp = std::getenv("TMPDIR");
    std::string root = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    // Stops at one character so that the root directory stays "/" and does not become empty.
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    return root;
}

std::string MakeTempDir(const std::string& parent, const std::string& prefix) {
    std::string pattern = parent + "/" + prefix + "-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so pattern holds the real path on
    // success.
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

bool AllowPassThrough(const std::string& directory) {
    return chmod(directory.c_str(), 0711) == 0;
}

bool AllowReading(const std::string& directory) {
    return chmod(directory.c_str(), 0755) == 0;
}

bool KeepPrivate(const std::string& directory) {
    return chmod(directory.c_str(), 0700) == 0;
}

bool SetReadOnly(const std::string& file, bool readOnly) {
    return chmod(file.c_str(), readOnly ? 0444 : 0644) == 0;
}

bool CanWrite(const std::string& file) {
    // access checks with the real user id, not the effective one. DropPrivileges changes both when
    // it starts from root.
    return access(file.c_str(), W_OK) == 0;
}

bool DropPrivileges() {
    if (geteuid() != 0) {
        return true;
    }
    // The group has to go first: once setuid has given up root, setgid would be refused.
    if (setgid(65534) != 0 || setuid(65534) != 0) {
        return false;
    }
    // Changing the user makes the process undumpable, which would keep the leak checker of a
    // sanitizer build from inspecting it.
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    return true;
}

bool GiveToUnprivileged(const std::string& path) {
    // These ids must stay the same as those in DropPrivileges, or the dropped process would not
    // own the path.
    return geteuid() != 0 || chown(path.c_str(), 65534, 65534) == 0;
}

bool MakeFifo(const std::string& path) {
    return mkfifo(path.c_str(), 0600) == 0;
}

void RemoveTree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(PathOf(path), ignored);
}

bool CopyExecutable(const std::string& from, const std::string& to) {
    std::error_code error;
    return std::filesystem::copy_file(PathOf(from), PathOf(to),
                                      std::filesystem::copy_options::overwrite_existing, error);
}

std::string DynamicLoader() {
    // The main program comes first among the loaded objects.
    std::string loader;
    // The callback gets no captures because the C interface takes a plain function pointer, so the
    // result travels through the last argument.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                // This segment holds the interpreter's path as zero-terminated text; the load
                // address plus its virtual address is where it lies in memory. A static program
                // has no such segment, and the result stays empty.
                if (info->dlpi_phdr[i].p_type == PT_INTERP) {
                    *static_cast<std::string*>(found) =
                        reinterpret_cast<const char*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
                }
            }
            // A non-zero result ends the walk after the first object.
            return 1;
        },
        &loader);
    return loader;
}

bool IdentifyFile(const std::string& path, FileId& id) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return false;
    }
    id.volume = static_cast<uint64_t>(status.st_dev);
    id.number = static_cast<uint64_t>(status.st_ino);
    return true;
}

bool HoldsFileOpen(const std::string& file) {
    char resolved[PATH_MAX];
    // The links under /proc/self/fd show resolved absolute paths, so the file's path needs the
    // same form before comparing. A path that does not exist gives false.
    if (realpath(file.c_str(), resolved) == nullptr) {
        return false;
    }
    DIR* descriptors = opendir("/proc/self/fd");
    if (descriptors == nullptr) {
        // Reported as a failure so that an unreadable directory is not mistaken for a file that is
        // closed.
        ADD_FAILURE() << "no /proc/self/fd to look for " << file;
        return false;
    }
    bool open = false;
    while (const dirent* entry = readdir(descriptors)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        // The length bounds the text, since readlink adds no zero. The entries "." and ".." are
        // not links, give -1 and are passed over.
        open = open ||
               (length > 0 && std::string(target, static_cast<std::size_t>(length)) == resolved);
    }
    closedir(descriptors);
    return open;
}

std::string ShortName(const std::string&) {
    return std::string();
}

int HoldFile(const std::string&, bool) {
    return -1;
}

void SetEnvironment(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
}

int ProcessId() {
    return static_cast<int>(getpid());
}

int Spawn(const std::string& program, const std::vector<std::string>& args,
          const std::string& directory, int output, int errors) {
    // The argument array is built before the fork, from copies, as execv wants writable pointers.
    // The child then needs no heap memory, whose lock another thread may have held at the fork.
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The directory changes before the program starts, so a relative program path is resolved
        // in the new directory. dup2 clears the close-on-exec flag on the copy, which is how a
        // pipe end from MakePipe survives as standard output or error.
        if ((!directory.empty() && chdir(directory.c_str()) != 0) ||
            (output != -1 && dup2(output, STDOUT_FILENO) < 0) ||
            (errors != -1 && dup2(errors, STDERR_FILENO) < 0)) {
            _exit(127);
        }
        execv(program.c_str(), argv.data());
        // Reached only when execv failed. _exit skips the exit handlers and buffered output
        // inherited from the parent; the caller still gets a valid id and learns of the failure as
        // exit code 127 from Wait.
        _exit(127);
    }
    return static_cast<int>(pid);
}

int Wait(int process) {
    int status = 0;
    pid_t waited = -1;
    // A signal handler may interrupt the wait, which is then repeated. A successful wait also
    // removes the process entry, so a second Wait for the same id gives -1000.
    while ((waited = waitpid(process, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != process) {
        return -1000;
    }
    return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

void Kill(int process) {
    // Only sends the signal: the ended process stays a zombie until Wait collects it.
    kill(process, SIGKILL);
}

bool MakePipe(int ends[2]) {
    // Close-on-exec is set as the pipe is made, so no fork in another thread can slip in between.
    return pipe2(ends, O_CLOEXEC) == 0;
}

bool WaitReadable(int readEnd, int timeoutMs) {
    pollfd readable{readEnd, POLLIN, 0};
    int ready = 0;
    // After an interruption the full timeout starts again, so the total wait can be longer than
    // timeoutMs.
    while ((ready = poll(&readable, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    // Zero means the time ran out. Writers that are gone show up as a hang-up, which poll reports
    // without being asked.
    return ready != 0;
}

long ReadSome(int fd, void* buffer, std::size_t size) {
    ssize_t n = 0;
    while ((n = read(fd, buffer, size)) < 0 && errno == EINTR) {
    }
    return static_cast<long>(n);
}

bool WriteAll(int fd, const std::string& data) {
    // A short write counts as failure and is not continued.
    return write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

void CloseFd(int fd) {
    close(fd);
}

int StandardOutput() {
    return STDOUT_FILENO;
}

const void* MapZeroPages(std::size_t size) {
    void* pages =
        mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void UnmapZeroPages(const void* pages, std::size_t size) {
    munmap(const_cast<void*>(pages), size);
}

unsigned char* MapGuardedPage(std::size_t& size) {
    size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* pages =
        mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        return nullptr;
    }
    auto* page = static_cast<unsigned char*>(pages);
    // The second of the two pages loses all access. With 4096-byte pages, offset 4095 can be read
    // and offset 4096 faults.
    if (mprotect(page + size, size, PROT_NONE) != 0) {
        munmap(pages, 2 * size);
        return nullptr;
    }
    return page;
}

void UnmapGuardedPage(unsigned char* page, std::size_t size) {
    // Both pages came from one mapping, so size must be the single page size that MapGuardedPage
    // set.
    munmap(page, 2 * size);
}

int64_t ResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // The label is six characters long. stoll skips the blanks after it and stops at the
            // unit, so "VmRSS:   5120 kB" gives 5120.
            return std::stoll(line.substr(6));
        }
    }
    return -1;
}

void ReturnFreedHeap() {
    malloc_trim(0);
}

bool UseDecimalCommaCLocale(const std::string& scratch) {
    const char* name = "de_DE.UTF-8";
    // A successful setlocale has already switched the process, so nothing has to be built.
    if (std::setlocale(LC_ALL, name) != nullptr) {
        return true;
    }
    if (scratch.empty()) {
        return false;
    }
    // No separator is added, so scratch should bring its own: "/tmp/t/" gives "/tmp/t/locale".
    const std::string base = scratch + "locale";
    const std::string numeric = base + "/" + name + "/LC_NUMERIC";
    // A locale built by an earlier call with the same scratch is used again.
    if (!std::filesystem::exists(numeric)) {
        // localedef reports warnings of the locale sources through its exit status too: what
        // counts is the category the tests need.
        const std::string command = "mkdir -p '" + base + "' && localedef -i de_DE -f UTF-8 '" +
                                    base + "/" + name + "' >/dev/null 2>&1";
        static_cast<void>(std::system(command.c_str()));
        if (!std::filesystem::exists(numeric)) {
            return false;
        }
    }
    // glibc searches LOCPATH for locales, so it must be set before the second attempt. It stays
    // set afterwards, and processes started later inherit it.
    setenv("LOCPATH", base.c_str(), 1);
    return std::setlocale(LC_ALL, name) != nullptr;
}

void UseClassicCLocale() {
    // Resets all categories, as UseDecimalCommaCLocale switches all of them.
    std::setlocale(LC_ALL, "C");
}

}  // namespace vaultry::test::os
