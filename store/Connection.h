// One of the store's open files: the handle the store holds for it (a field of the store, which
// keeps its layout), the file's path, and what the store set up on it. The connection opens its
// file on first use and goes over to the file now at the path when its file was removed or
// replaced; it puts its journal in the truncating mode and puts back only that; it closes.
//
// Every member throws CppSQLite3Exception where the engine or the file refuses.
//
// Thread rules: REQUIRES the store lock for every member; the lock serialises every use of the
// handle.
#ifndef VAULTRY_STORE_CONNECTION_H
#define VAULTRY_STORE_CONNECTION_H

#include <string>
#include <utility>

#include "store/ConnectionTable.h"
#include "vaultry/CppSQLite3.h"

namespace vaultry {

class Connection {
public:
    // REQUIRES: handle and directory outlive the connection. The path is directory + fileName,
    // read again at each open, so a directory the store changes takes effect at the next open.
    Connection(CppSQLite3DB& handle, const std::u16string& directory, std::u16string fileName)
        : m_db(handle), m_directory(directory), m_fileName(std::move(fileName)) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    CppSQLite3DB& Handle() { return m_db; }
    std::u16string Path() const { return m_directory + m_fileName; }

    // Returns with the connection open on the file now at the path: opens it when closed, and
    // reopens it when its file was removed or replaced since. A failed open releases the
    // handle the engine gave back, so the next operation tries the file again.
    void Open();
    // Creates the table when the file lacks it. Runs on every operation, so a file deleted
    // while its connection was closed gets its table back on first use. A table without a
    // name (one the connection does not hold) is refused.
    void EnsureTable(const TableSchema& table) { EnsureTableIn(m_db, table); }
    // The same on any open handle.
    static void EnsureTableIn(CppSQLite3DB& db, const TableSchema& table);
    // Closes the connection (nothing when closed), leaving no journal file behind it when no
    // other connection holds the file, so a closed store leaves the files it found. A close
    // waits for no lock: whatever another process holds, it returns at once. It switches back
    // only the journal mode that the connection itself set. A refused close throws and keeps
    // the handle.
    void Close();

private:
    // Commits truncate the journal instead of deleting it; the .cpp says why the files stay
    // what they were.
    void UseTruncatingJournal();
    // The journal mode as the engine names it ("delete", "truncate", "wal" ...).
    std::u16string JournalMode();

    CppSQLite3DB& m_db;
    const std::u16string& m_directory;
    std::u16string m_fileName;
    // Set while the journal is in the mode this connection switched it to.
    bool m_truncatingJournal = false;
};

}  // namespace vaultry

#endif  // VAULTRY_STORE_CONNECTION_H
