#include "tools/inspect/Installation.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "platform/Platform.h"
#include "store/UserName.h"
#include "tools/inspect/Text.h"

namespace fs = std::filesystem;

namespace vaultry::inspect {

namespace {

using vaultry::platform::FileIdentity;

std::string Message(const CppSQLite3Exception& error) {
    return EngineText(error);
}

// What the engine may keep beside a database file: the rollback journal, and a write-ahead
// log with its index.
constexpr const char* kCompanions[] = {"", "-journal", "-wal", "-shm"};

fs::path WithSuffix(const fs::path& file, const char* suffix) {
    fs::path named = file;
    named += suffix;
    return named;
}

bool Identify(const fs::path& path, FileIdentity& identity) {
    return vaultry::platform::IdentifyFile(WidePath(path), identity);
}

bool IsAmong(const fs::path& path, const std::vector<FileIdentity>& identities) {
    FileIdentity identity;
    return Identify(path, identity) &&
           std::find(identities.begin(), identities.end(), identity) != identities.end();
}

fs::path FileName(const char16_t* name) {
    return PathOf(ToUtf8(name));
}

bool IsNonEmptyFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && fs::file_size(path, error) > 0 && !error;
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
    if (appDir.empty() || !fs::is_directory(PathOf(appDir), error)) {
        throw InspectError(kExitNoData, appDir + ": no such directory");
    }
    m_root = fs::absolute(PathOf(appDir), error).lexically_normal();
}

fs::path Installation::UserData() const {
    return m_root / FileName(vaultry::kUserDataDirectory);
}

std::vector<std::string> Installation::Users() const {
    std::vector<std::string> users;
    std::error_code error;
    const fs::path userData = UserData();
    if (!fs::is_directory(userData, error)) {
        return users;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(userData, error)) {
        if (entry.is_directory(error)) {
            users.push_back(Narrow(entry.path().filename()));
        }
    }
    std::sort(users.begin(), users.end());
    return users;
}

std::vector<StoreDirectory> Installation::StoreFiles() const {
    std::vector<StoreDirectory> directories{{std::string(), {}}};
    for (const std::string& user : Users()) {
        directories.push_back({user, {}});
    }
    for (StoreDirectory& directory : directories) {
        const vaultry::Directory kind =
            directory.user.empty() ? vaultry::Directory::Application : vaultry::Directory::User;
        const fs::path home = directory.user.empty() ? m_root : UserData() / PathOf(directory.user);
        for (const vaultry::ConnectionEntry& connection : vaultry::kConnectionTable) {
            if (connection.directory == kind) {
                directory.files.push_back(home / FileName(connection.fileName));
            }
        }
    }
    return directories;
}

fs::path Installation::FileOf(const vaultry::ConnectionEntry& connection,
                              const std::string& user) const {
    if (connection.directory == vaultry::Directory::Application) {
        return m_root / FileName(connection.fileName);
    }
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
    const fs::path home = UserData() / PathOf(ToUtf8(*directory));
    std::error_code error;
    if (!fs::is_directory(home, error)) {
        throw InspectError(kExitNoData, "no user " + ToUtf8(*directory) + " in " + Narrow(m_root) +
                                            " (no " + Label(home) + "/)");
    }
    return home / FileName(connection.fileName);
}

std::string Installation::Label(const fs::path& file) const {
    return file.lexically_relative(m_root).generic_u8string();
}

bool Installation::Contains(const fs::path& path) const {
    std::vector<FileIdentity> directories;
    FileIdentity identity;
    std::error_code error;
    for (const fs::path& directory : {m_root, UserData()}) {
        if (Identify(directory, identity)) {
            directories.push_back(identity);
        }
    }
    for (const std::string& user : Users()) {
        if (Identify(UserData() / PathOf(user), identity)) {
            directories.push_back(identity);
        }
    }
    // With every link resolved, the path's ancestors are the directories a write would go
    // through; a bind mount or a second link to one of them has its identity.
    fs::path at = fs::weakly_canonical(fs::absolute(path, error), error);
    if (error) {
        at = fs::absolute(path, error).lexically_normal();
    }
    for (;; at = at.parent_path()) {
        if (IsAmong(at, directories)) {
            return true;
        }
        if (at == at.parent_path() || at.empty()) {
            return false;
        }
    }
}

bool Installation::IsStoreFile(const fs::path& path) const {
    std::vector<FileIdentity> files;
    for (const StoreDirectory& directory : StoreFiles()) {
        for (const fs::path& file : directory.files) {
            for (const char* suffix : kCompanions) {
                FileIdentity identity;
                if (Identify(WithSuffix(file, suffix), identity)) {
                    files.push_back(identity);
                }
            }
        }
    }
    return IsAmong(path, files);
}

// The header's read and write versions (bytes 18 and 19) are 2 in write-ahead-log mode.
bool IsWriteAheadLogFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char header[20] = {};
    return in.read(header, sizeof header) && (header[18] == 2 || header[19] == 2);
}

void OpenStoreFile(CppSQLite3DB& db, const fs::path& file, const std::string& label) {
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (!fs::exists(status)) {
        throw InspectError(kExitNoData, label + ": no such file");
    }
    if (fs::is_directory(status)) {
        throw InspectError(kExitNoData, label + ": a directory, not a store file");
    }
    // Opening a FIFO would wait for a writer forever, and a device is no file to read.
    if (!fs::is_regular_file(status)) {
        throw InspectError(kExitNoData,
                           label +
                               ": not a regular file (a FIFO, socket or device), not a store "
                               "file");
    }
    const fs::path log = WithSuffix(file, "-wal");
    const bool logged = IsWriteAheadLogFile(file);
    const bool logAndIndex = fs::exists(log, error) && fs::exists(WithSuffix(file, "-shm"), error);
    if (logged && !logAndIndex && IsNonEmptyFile(log)) {
        // The log's transactions can be read only through an index, which a reader would create.
        throw InspectError(kExitNoData, label +
                                            ": its write-ahead log lies beside it without its "
                                            "index (-shm); the store reads the log in when it "
                                            "next opens the file");
    }
    try {
        // A write-ahead-log file without its log holds every committed transaction, and no
        // connection is using the log: read it without creating the log and index beside it.
        if (logged && !logAndIndex) {
            db.OpenImmutable(Narrow(file).c_str());
        } else {
            db.OpenReadOnly(Narrow(file).c_str());
        }
        // The open itself reads nothing; the first statement finds out what the file is.
        db.QueryInt(u"select count(*) from sqlite_master;");
    } catch (const CppSQLite3Exception& failure) {
        // Another program that opened the file without sharing reads (a scanner, a backup
        // program) or locked it makes the engine fail as it does for a file it cannot open:
        // that file is fine, and the command works once the program lets go.
        if (vaultry::platform::WhyOpenRefused(WidePath(file), false) ==
            vaultry::platform::OpenRefusal::Held) {
            throw InspectError(kExitNoData, label + ": in use by another program: try again (" +
                                                Message(failure) + ")");
        }
        // A hot journal: the file holds part of a transaction that a reader may not undo.
        if (IsNonEmptyFile(WithSuffix(file, "-journal"))) {
            throw InspectError(kExitNoData, label +
                                                ": an interrupted writer's journal lies beside "
                                                "it; the store rolls this back when it next "
                                                "opens it");
        }
        throw InspectError(
            kExitNoData, label + ": not a database the store can read (" + Message(failure) + ")");
    }
}

std::string EngineText(const CppSQLite3Exception& failure) {
    std::string text = ToUtf8(failure.ErrorMessage());
    // The access layer names the codes of its own time; later ones the tool names itself.
    struct Named {
        int code;
        const char* name;
    };
    const Named later[] = {{26, "SQLITE_NOTADB"}, {27, "SQLITE_NOTICE"}, {28, "SQLITE_WARNING"}};
    const std::string unknown = "UNKNOWN_ERROR";
    for (const Named& code : later) {
        if (failure.ErrorCode() == code.code &&
            text.rfind(unknown + "[" + std::to_string(code.code) + "]", 0) == 0) {
            text.replace(0, unknown.size(), code.name);
        }
    }
    return text;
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
