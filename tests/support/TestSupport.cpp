/*
 * Provides the file helpers, SQL access, locale switch and child processes that tests use on a
 * POSIX system with /proc. Paths derive from the running executable's own location. A child is the
 * same binary started again: StartChild passes a marker argument with a name, RunChildFromArgs in
 * the new process looks that name up among the functions RegisterChild stored, and WaitChild turns
 * the child's end into one number. Registration therefore has to happen before the arguments are
 * dispatched, which static initializers ensure. SQL errors become test failures, not exceptions.
 */
#include "TestSupport.h"

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <locale>
#include <map>

namespace vaultry::test {

namespace {

std::map<std::string, ChildMain>& Children() {
    // A local static is built at first use, so it is ready for registrations from static
    // initializers in other source files, whose order is not fixed.
    static std::map<std::string, ChildMain> children;
    return children;
}

std::string SelfPath() {
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) {
        return std::string();
    }
    // readlink adds no terminator, so the string is built from the returned length.
    return std::string(buffer, static_cast<std::size_t>(length));
}

void RemoveTree(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link is itself unlinked and its target stays
    // untouched.
    if (lstat(path.c_str(), &info) != 0) {
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                // Following these two entries would recurse without end or climb into the parent.
                if (name != "." && name != "..") {
                    RemoveTree(path + "/" + name);
                }
            }
            closedir(dir);
        }
        // rmdir takes only an empty directory, so the entries have to go first.
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

}  // namespace

const std::string& AppDir() {
    static const std::string dir = [] {
        std::string self = SelfPath();
        // Keeps the text up to and including the last slash: /tmp/run/tests gives /tmp/run/. If
        // the path could not be read, npos + 1 wraps to 0 and the result is empty.
        return self.substr(0, self.rfind('/') + 1);
    }();
    return dir;
}

void ResetAppDir() {
    const std::string self = SelfPath();
    DIR* dir = opendir(AppDir().c_str());
    // A failed assertion returns from the function, which is possible because it returns void.
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> doomed;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The executable has to stay, because StartChild runs it again by this path.
        if (name != "." && name != ".." && AppDir() + name != self) {
            doomed.push_back(AppDir() + name);
        }
    }
    closedir(dir);
    // Removal waits until the listing is closed, since changing a directory while readdir walks it
    // leaves open which entries are still returned.
    for (const std::string& path : doomed) {
        RemoveTree(path);
    }
}

const std::string& ScratchDir() {
    // The variable is read at the first call and kept, so later changes to it have no effect.
    // Unset gives an empty string, which ScopedDecimalCommaLocale checks for.
    static const std::string dir = [] {
        const char* scratch = std::getenv("VAULTRY_TEST_SCRATCH");
        return std::string(scratch != nullptr ? scratch : "");
    }();
    return dir;
}

bool FileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

int64_t FileSize(const std::string& path) {
    struct stat info {};
    // -1 tells a missing file from an empty one, whose size is 0.
    return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Db::Db(const std::string& path, bool readOnly) {
    const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
        // SQLite normally supplies a handle even when opening fails; it carries the message, and
        // the destructor still has to close it.
        ADD_FAILURE() << "open " << path << ": " << sqlite3_errmsg(m_db);
    }
    // A lock held by another connection is waited for up to 60 seconds before a statement fails as
    // busy.
    sqlite3_busy_timeout(m_db, 60000);
}

Db::~Db() {
    // sqlite3_close refuses while a statement is unfinalized. Rows finalizes its own; one prepared
    // through Handle() has to be finalized before this runs.
    sqlite3_close(m_db);
}

void Db::Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (error != nullptr ? error : "?");
    }
    // The message is allocated by SQLite and has to be released by it; null is accepted.
    sqlite3_free(error);
}

// Compiles and steps one statement; text after the first statement is not run, unlike in Exec. If
// stepping fails midway, the rows read so far are returned along with the test failure.
std::vector<std::string> Db::Rows(const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(m_db);
        // A failed prepare leaves the statement null, so there is nothing to finalize.
        return rows;
    }
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        std::string row;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            if (column > 0) {
                row += "|";
            }
            const auto* text = sqlite3_column_text(statement, column);
            // SQL NULL comes back as a null pointer and is written as a word, which keeps it apart
            // from an empty string.
            row += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
        }
        rows.push_back(row);
    }
    if (step != SQLITE_DONE) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(m_db);
    }
    sqlite3_finalize(statement);
    return rows;
}

std::string Db::Scalar(const std::string& sql) {
    const std::vector<std::string> rows = Rows(sql);
    if (rows.empty()) {
        return std::string();
    }
    // A row "a|b" gives "a". With a single column and no separator, find returns npos and the
    // whole row is taken.
    return rows.front().substr(0, rows.front().find('|'));
}

ScopedDecimalCommaLocale::ScopedDecimalCommaLocale() {
    const char* name = "de_DE.UTF-8";
    m_active = std::setlocale(LC_ALL, name) != nullptr;
    if (m_active) {
        return;
    }
    if (ScratchDir().empty()) {
        return;
    }
    const std::string base = ScratchDir() + "locale";
    // A locale built by an earlier scope is found here and reused.
    if (!FileExists(base + "/" + name + "/LC_NUMERIC")) {
        // localedef reports warnings of the locale sources through its exit status too: what
        // counts is the category the tests need.
        const std::string command = "mkdir -p '" + base + "' && localedef -i de_DE -f UTF-8 '" +
                                    base + "/" + name + "' >/dev/null 2>&1";
        static_cast<void>(std::system(command.c_str()));
        if (!FileExists(base + "/" + name + "/LC_NUMERIC")) {
            return;
        }
    }
    // glibc searches LOCPATH for locales, so it has to be set before the next setlocale. It stays
    // set after the scope ends.
    setenv("LOCPATH", base.c_str(), 1);
    m_active = std::setlocale(LC_ALL, name) != nullptr;
    if (m_active) {
        // std::locale throws for an unknown name, so it is built only after setlocale has accepted
        // that name.
        std::locale::global(std::locale(name));
    }
}

ScopedDecimalCommaLocale::~ScopedDecimalCommaLocale() {
    // Goes back to "C" whatever was set before, so when scopes are nested the inner one's end also
    // ends the outer one's effect.
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
}

std::string Pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // The cast keeps the value modulo 256: with seed 0, offset 7 gives 259, stored as 3. As 37
        // is odd, 256 bytes in a row hold each value once.
        bytes[i] = static_cast<char>(static_cast<unsigned char>(seed + i * 37));
    }
    return bytes;
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char byte : bytes) {
        // Without the unsigned cast, a byte from 0x80 up could be negative and index before the
        // table. 0xAF gives 10 and 15, so "AF".
        const auto value = static_cast<unsigned char>(byte);
        hex += kDigits[value >> 4];
        hex += kDigits[value & 0xF];
    }
    return hex;
}

std::u16string U16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

std::string Narrow(const std::u16string& text) {
    std::string result;
    for (const char16_t unit : text) {
        result.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return result;
}

bool RegisterChild(const std::string& name, ChildMain main) {
    // Registering a name again replaces the earlier function. The constant result exists so that
    // VAULTRY_TEST_CHILD can call this from a static initializer.
    Children()[name] = std::move(main);
    return true;
}

int StartChild(const std::string& name, const std::vector<std::string>& args, int outFd) {
    const std::string self = SelfPath();
    std::vector<std::string> words{self, "--vaultry-child=" + name};
    words.insert(words.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid == 0) {
        if (outFd != -1) {
            dup2(outFd, STDOUT_FILENO);
        }
        std::vector<char*> argv;
        for (std::string& word : words) {
            // These pointers lead into words, which has to stay unchanged until execv.
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        execv(self.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the parent, which would otherwise run or be flushed twice.
        _exit(127);
    }
    // A failed fork gives -1 here. The parent's outFd stays open, so the caller has to close it
    // before ReadToEnd on the other end can finish.
    return static_cast<int>(pid);
}

// An exit gives 0 to 255 and SIGKILL gives -9, so -1000, for a failed wait, clashes with neither.
int WaitChild(int pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1000;
    }
    if (WIFSIGNALED(status)) {
        return -WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

std::string ReadLine(int fd) {
    std::string line;
    char c = 0;
    // Reading byte by byte takes nothing beyond the newline, so the next read starts at the
    // following line.
    while (read(fd, &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    return line;
}

std::string ReadToEnd(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

int RunChildFromArgs(int argc, char** argv) {
    const std::string prefix = "--vaultry-child=";
    if (argc < 2 || std::strncmp(argv[1], prefix.c_str(), prefix.size()) != 0) {
        // Not a child's command line: the caller can go on as the main test process, whereas an
        // unknown child name gives 126.
        return -1;
    }
    const auto found = Children().find(argv[1] + prefix.size());
    if (found == Children().end()) {
        return 126;
    }
    // The function gets the arguments after the marker, without the program name or the marker
    // itself.
    return found->second(std::vector<std::string>(argv + 2, argv + argc));
}

}  // namespace vaultry::test
