#include "TestSupport.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <locale>
#include <map>

#include "TestPlatform.h"

namespace vaultry::test {

namespace {

std::map<std::string, ChildMain>& Children() {
    static std::map<std::string, ChildMain> children;
    return children;
}

// The German separators, for where the system has no such locale for the C++ library.
class DecimalCommaPunctuation : public std::numpunct<char> {
protected:
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

}  // namespace

const std::string& AppDir() {
    static const std::string dir = [] {
        const std::string self = os::ExecutablePath();
        return self.substr(0, self.find_last_of(os::kSeparator) + 1);
    }();
    return dir;
}

void ResetAppDir() {
    const std::filesystem::path self = os::PathOf(os::ExecutablePath());
    std::error_code error;
    std::vector<std::filesystem::path> doomed;
    for (const auto& entry : std::filesystem::directory_iterator(os::PathOf(AppDir()), error)) {
        if (!std::filesystem::equivalent(entry.path(), self, error)) {
            doomed.push_back(entry.path());
        }
    }
    ASSERT_FALSE(error) << AppDir() << ": " << error.message();
    for (const std::filesystem::path& path : doomed) {
        std::filesystem::remove_all(path, error);
    }
}

const std::string& ScratchDir() {
    static const std::string dir = [] {
        const char* scratch = std::getenv("VAULTRY_TEST_SCRATCH");
        return std::string(scratch != nullptr ? scratch : "");
    }();
    return dir;
}

bool FileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(os::PathOf(path), error);
}

bool MakeDirectory(const std::string& path) {
    std::error_code error;
    return std::filesystem::create_directory(os::PathOf(path), error);
}

int64_t FileSize(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(os::PathOf(path), error);
    return error ? -1 : static_cast<int64_t>(size);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(os::PathOf(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(os::PathOf(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Db::Db(const std::string& path, bool readOnly) {
    const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "open " << path << ": " << sqlite3_errmsg(m_db);
    }
    sqlite3_busy_timeout(m_db, 60000);
}

Db::~Db() {
    sqlite3_close(m_db);
}

void Db::Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (error != nullptr ? error : "?");
    }
    sqlite3_free(error);
}

std::vector<std::string> Db::Rows(const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(m_db);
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
    return rows.front().substr(0, rows.front().find('|'));
}

ScopedDecimalCommaLocale::ScopedDecimalCommaLocale() {
    m_active = os::UseDecimalCommaCLocale(ScratchDir());
    if (!m_active) {
        return;
    }
    try {
        std::locale::global(std::locale("de_DE.UTF-8"));
    } catch (const std::runtime_error&) {
        std::locale::global(std::locale(std::locale::classic(), new DecimalCommaPunctuation));
    }
}

ScopedDecimalCommaLocale::~ScopedDecimalCommaLocale() {
    os::UseClassicCLocale();
    std::locale::global(std::locale::classic());
}

int ScaledCount(int full) {
    static const long percent = [] {
        const char* setting = std::getenv("VAULTRY_SLOW_TEST_PERCENT");
        const long value = setting != nullptr ? std::strtol(setting, nullptr, 10) : 100;
        return value > 0 ? value : 100;
    }();
    return static_cast<int>(std::max<long>(1, full * percent / 100));
}

std::string Pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(static_cast<unsigned char>(seed + i * 37));
    }
    return bytes;
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char byte : bytes) {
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
    Children()[name] = std::move(main);
    return true;
}

int StartChild(const std::string& name, const std::vector<std::string>& args, int outFd) {
    const std::string self = os::ExecutablePath();
    std::vector<std::string> words{self, "--vaultry-child=" + name};
    words.insert(words.end(), args.begin(), args.end());
    return os::Spawn(self, words, std::string(), outFd);
}

int WaitChild(int pid) {
    return os::Wait(pid);
}

std::string ReadLine(int fd) {
    // A child on Windows may end its lines with "\r\n".
    std::string line;
    char c = 0;
    while (os::ReadSome(fd, &c, 1) == 1 && c != '\n') {
        if (c != '\r') {
            line.push_back(c);
        }
    }
    return line;
}

std::string ReadToEnd(int fd) {
    std::string text;
    char buffer[4096];
    for (long n; (n = os::ReadSome(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

int RunChildFromArgs(int argc, char** argv) {
    const std::string prefix = "--vaultry-child=";
    if (argc < 2 || std::strncmp(argv[1], prefix.c_str(), prefix.size()) != 0) {
        return -1;
    }
    const auto found = Children().find(argv[1] + prefix.size());
    if (found == Children().end()) {
        return 126;
    }
    return found->second(std::vector<std::string>(argv + 2, argv + argc));
}

}  // namespace vaultry::test
