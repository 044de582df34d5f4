// Shared test support. Every test binary runs from a fresh copy of itself in a temporary
// directory (see TestMain.cpp): the copy's directory is the store's application directory and
// the working directory, so nothing a test writes lands in the source or build tree, and the
// whole temporary directory goes when the binary ends.
#ifndef VAULTRY_TESTS_TESTSUPPORT_H
#define VAULTRY_TESTS_TESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct sqlite3;

namespace vaultry::test {

// The application directory, with a trailing '/'.
const std::string& AppDir();

// Removes everything in the application directory except the running executable.
void ResetAppDir();

// A directory beside the application directory for this run of the binary, with a trailing '/':
// for what tests keep across ResetAppDir. Removed with the run's temporary directory.
const std::string& ScratchDir();

bool FileExists(const std::string& path);
int64_t FileSize(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Direct access to a database file, beside the store, for checking and planting stored forms.
// Failures are reported as test failures with the engine's message.
class Db {
public:
    explicit Db(const std::string& path, bool readOnly = false);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Runs every statement of the text.
    void Exec(const std::string& sql);
    // The first column of the first row as text ("NULL" for NULL, "" for no row).
    std::string Scalar(const std::string& sql);
    // Every row, columns joined with '|'.
    std::vector<std::string> Rows(const std::string& sql);
    ::sqlite3* Handle() { return m_db; }

private:
    ::sqlite3* m_db = nullptr;
};

// Switches the process to a decimal-comma, digit-grouping locale (de_DE.UTF-8) for the scope,
// building it with localedef into the scratch directory (once a run) when the system lacks it.
// Restores the "C" locale afterwards. Active() is false when no such locale can be had; skip
// then.
class ScopedDecimalCommaLocale {
public:
    ScopedDecimalCommaLocale();
    ~ScopedDecimalCommaLocale();
    ScopedDecimalCommaLocale(const ScopedDecimalCommaLocale&) = delete;
    ScopedDecimalCommaLocale& operator=(const ScopedDecimalCommaLocale&) = delete;
    bool Active() const { return m_active; }

private:
    bool m_active = false;
};

// size bytes starting at seed and stepping by 37, so 100 bytes or more from seed 0 hold every
// kind of byte that text handling gets wrong: 0x00 first, 0xFF at offset 83.
std::string Pattern(std::size_t size, unsigned seed = 0);

// Upper-case hex, as the engine's hex() writes it.
std::string Hex(const std::string& bytes);

// UTF-16 literal helpers for readable expectations.
std::u16string U16(const std::string& ascii);
std::string Narrow(const std::u16string& text);

// Child processes: a test may run this same binary as a child with RunChild(name, args); the
// child runs the function registered under that name and exits with its result.
using ChildMain = std::function<int(const std::vector<std::string>& args)>;
bool RegisterChild(const std::string& name, ChildMain main);
// Starts the child and returns its pid; its stdout goes to outFd when that is not -1.
int StartChild(const std::string& name, const std::vector<std::string>& args, int outFd = -1);
// Waits for the child and returns its exit status (-signal when killed).
int WaitChild(int pid);
// What a child writes to a pipe: one line without its '\n' (empty at the end), or everything
// until the writing end closes.
std::string ReadLine(int fd);
std::string ReadToEnd(int fd);
// Dispatches argv to a registered child; returns -1 when argv names none.
int RunChildFromArgs(int argc, char** argv);

}  // namespace vaultry::test

#define VAULTRY_TEST_CHILD(name)                                                               \
    static int name##_child(const std::vector<std::string>& args);                             \
    static const bool name##_registered = ::vaultry::test::RegisterChild(#name, name##_child); \
    static int name##_child([[maybe_unused]] const std::vector<std::string>& args)

#endif  // VAULTRY_TESTS_TESTSUPPORT_H
