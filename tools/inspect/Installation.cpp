#include "tools/inspect/Installation.h"

#include <algorithm>
#include <system_error>

#include "store/UserName.h"
#include "tools/inspect/Text.h"

namespace fs = std::filesystem;

namespace vaultry::inspect {

namespace {

std::string Message(const CppSQLite3Exception& error) {
    return ToUtf8(error.ErrorMessage());
}

// One line per column: name, declared type and key position, as the engine reports them; names
// and types compare without case, as the engine itself treats them.
std::vector<std::string> Shape(CppSQLite3DB& db, const char16_t* table) {
    std::vector<std::string> columns;
    CppSQLite3Query query =
        db.Query((u"pragma table_info(\"" + std::u16string(table) + u"\");").c_str());
    for (; !query.Eof(); query.NextRow()) {
        std::string column = ToUtf8(query.ReadText(1)) + " " + ToUtf8(query.ReadText(2)) + " " +
                             std::to_string(query.ReadInt(5));
        std::transform(column.begin(), column.end(), column.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        });
        columns.push_back(column);
    }
    return columns;
}

}  // namespace

Installation::Installation(const std::string& appDir) {
    std::error_code error;
    if (appDir.empty() || !fs::is_directory(appDir, error)) {
        throw InspectError(kExitNoData, appDir + ": no such directory");
    }
    m_root = fs::absolute(appDir, error).lexically_normal();
}

std::vector<std::string> Installation::Users() const {
    std::vector<std::string> users;
    std::error_code error;
    const fs::path userData = m_root / "UserData";
    if (!fs::is_directory(userData, error)) {
        return users;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(userData, error)) {
        if (entry.is_directory(error)) {
            users.push_back(entry.path().filename().string());
        }
    }
    std::sort(users.begin(), users.end());
    return users;
}

fs::path Installation::SharedFile(const char* name) const {
    return m_root / name;
}

fs::path Installation::UserFile(const std::string& user, const char* name) const {
    const std::optional<std::u16string> units = FromUtf8(user);
    if (!units) {
        throw InspectError(kExitUsage, "--user: the name is not UTF-8 text");
    }
    const std::optional<std::u16string> directory = vaultry::StoreUserName(units->c_str());
    if (!directory) {
        throw InspectError(kExitUsage, "--user " + user +
                                           ": not a user name the store accepts (empty, . or .., "
                                           "or holding \\ / or :)");
    }
    const fs::path home = m_root / "UserData" / ToUtf8(*directory);
    std::error_code error;
    if (!fs::is_directory(home, error)) {
        throw InspectError(kExitNoData, "no user " + ToUtf8(*directory) + " in " + m_root.string() +
                                            " (no " + Label(home) + "/)");
    }
    return home / name;
}

std::string Installation::Label(const fs::path& file) const {
    return file.lexically_relative(m_root).generic_string();
}

bool Installation::Contains(const fs::path& path) const {
    std::error_code error;
    const fs::path root = fs::weakly_canonical(m_root, error);
    const fs::path candidate = fs::weakly_canonical(fs::absolute(path, error), error);
    const fs::path relative = candidate.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

void OpenStoreFile(CppSQLite3DB& db, const fs::path& file, const std::string& label) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) {
        throw InspectError(kExitNoData, label + ": no such file");
    }
    try {
        db.OpenReadOnly(file.u8string().c_str());  // the engine takes UTF-8 names
        // The open itself reads nothing; the first statement finds out what the file is.
        db.QueryInt(u"select count(*) from sqlite_master;");
    } catch (const CppSQLite3Exception& failure) {
        throw InspectError(
            kExitNoData, label + ": not a database the store can read (" + Message(failure) + ")");
    }
}

bool HasTable(CppSQLite3DB& db, const vaultry::TableSchema& schema, const std::string& label) {
    try {
        if (!db.TableExists(schema.name)) {
            return false;
        }
        CppSQLite3DB expected;
        expected.Open(u":memory:");
        expected.Execute(schema.createSql);
        const std::vector<std::string> found = Shape(db, schema.name);
        if (found != Shape(expected, schema.name)) {
            std::string columns;
            for (const std::string& column : found) {
                columns += (columns.empty() ? "" : ", ") + column.substr(0, column.find(' '));
            }
            throw InspectError(kExitNoData, label + ": table " + ToUtf8(schema.name) +
                                                " has another shape than the store's (columns " +
                                                columns + ")");
        }
        return true;
    } catch (const CppSQLite3Exception& failure) {
        throw InspectError(kExitNoData, label + ": " + Message(failure));
    }
}

}  // namespace vaultry::inspect
