// An installation as the store lays it out, from the connection table: the shared files in the
// application directory, the user files in a directory per user under the user data directory.
// Every file is opened read-only and nothing is ever created beside it (not even the log and
// index of a write-ahead-log file), so the tool is safe beside a running client. What the tool
// writes (a blob, a backup) is checked against the installation by file identity, so that no link
// leads a write into it.
//
// Failure: anything that keeps a command from its data throws InspectError with a one-line
// message and the exit code to end with.
#ifndef VAULTRY_TOOLS_INSPECT_INSTALLATION_H
#define VAULTRY_TOOLS_INSPECT_INSTALLATION_H

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/ConnectionTable.h"
#include "vaultry/CppSQLite3.h"

namespace vaultry::inspect {

enum ExitCode { kExitOk = 0, kExitNoData = 1, kExitUsage = 2 };

class InspectError : public std::runtime_error {
public:
    InspectError(ExitCode code, const std::string& message)
        : std::runtime_error(message), m_code(code) {}
    ExitCode Code() const { return m_code; }

private:
    ExitCode m_code;
};

// The store's files in one directory of an installation: the application directory's (user
// empty) or one user's, in the connection table's order.
struct StoreDirectory {
    std::string user;
    std::vector<std::filesystem::path> files;
};

class Installation {
public:
    // Throws kExitNoData when the directory does not exist.
    explicit Installation(const std::string& appDir);

    const std::filesystem::path& Root() const { return m_root; }
    // The directory that holds one directory per user.
    std::filesystem::path UserData() const;
    // The directories under it, sorted; empty when there is none.
    std::vector<std::string> Users() const;
    // Every file the connection table places here: the application directory's, then each
    // user's.
    std::vector<StoreDirectory> StoreFiles() const;
    // The connection's file: in the application directory, or in the user's directory as the
    // store would name it (the name cut as OpenDb cuts it). For a user's file it throws
    // kExitUsage for a name OpenDb refuses (one that would leave the user data directory) and
    // kExitNoData when the user has no directory.
    std::filesystem::path FileOf(const vaultry::ConnectionEntry& connection,
                                 const std::string& user) const;
    // The path relative to the application directory, for messages and listings.
    std::string Label(const std::filesystem::path& file) const;
    // True when the path, or the directory that would hold it, lies in the application
    // directory, the user data directory or a user's directory, whichever links lead there: the
    // real directories above it are compared with those of the installation by identity.
    bool Contains(const std::filesystem::path& path) const;
    // True when the path names one of the store's files or a journal, log or index beside one,
    // also through a symbolic or hard link.
    bool IsStoreFile(const std::filesystem::path& path) const;

private:
    std::filesystem::path m_root;
};

// Whether a database file's header says it is in write-ahead-log mode, the one journal mode
// that stays with the file; false for a file that cannot be read.
bool IsWriteAheadLogFile(const std::filesystem::path& file);

// Opens an existing store file read-only and checks that it is a database, creating nothing.
// Throws kExitNoData, naming the file by its label, for a missing file, something other than a
// regular file, one that another program holds ("in use by another program: try again"), a
// file that an interrupted writer's journal or log must first be brought into, and one the
// engine cannot read.
void OpenStoreFile(CppSQLite3DB& db, const std::filesystem::path& file, const std::string& label);

// The engine's failure as a line of text, its code named also where the access layer does not
// name it (SQLITE_NOTADB).
std::string EngineText(const CppSQLite3Exception& failure);

// Whether the file holds the table; throws kExitNoData when it holds one of another shape
// (other columns, declared types or key), since the store could not read it either.
bool HasTable(CppSQLite3DB& db, const vaultry::TableSchema& schema, const std::string& label);

}  // namespace vaultry::inspect

#endif  // VAULTRY_TOOLS_INSPECT_INSTALLATION_H
