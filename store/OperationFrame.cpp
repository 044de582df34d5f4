#include "store/OperationFrame.h"

namespace vaultry {

void OperationFrame::OpenOnDemand(CppSQLite3DB& db, const std::u16string& path) {
    if (db.IsOpen()) {
        return;
    }
    try {
        db.Open(path.c_str());
        // A commit ends by deleting the journal, and a delete lasts through a power failure
        // only once the directory is synced; without that the journal comes back after the
        // reboot and the engine rolls the acknowledged transaction back.
        db.Execute(u"PRAGMA synchronous=EXTRA;");
    } catch (const CppSQLite3Exception&) {
        // Nothing has been compiled on a handle that failed to open, so the close succeeds.
        try {
            db.Close();
        } catch (const CppSQLite3Exception&) {
        }
        throw;
    }
}

void OperationFrame::EnsureTable(CppSQLite3DB& db, const TableSchema& table) {
    if (table.name == nullptr) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, u"No such table on this connection");
    }
    if (db.TableExists(table.name)) {
        return;
    }
    try {
        db.Execute(table.createSql);
    } catch (const CppSQLite3Exception&) {
        // Another process sharing the file may have created the table between the test and
        // the CREATE; then the table is there and the operation goes on.
        if (!db.TableExists(table.name)) {
            throw;
        }
    }
}

void OperationFrame::Fail() {
    if (m_failure == FailurePath::CloseConnection) {
        // A refusal passes to the host: the work's statements are already released, so the
        // engine has nothing left that could make it refuse.
        m_db.Close();
        return;
    }
    if (!m_db.IsInTransaction()) {
        return;
    }
    // After an I/O error or a full disk the engine may have ended the transaction already, so
    // a failing rollback is only a reason to look again.
    try {
        m_db.Execute(u"rollback transaction;");
    } catch (const CppSQLite3Exception&) {
    }
    if (m_db.IsInTransaction()) {
        try {
            m_db.Close();
        } catch (const CppSQLite3Exception&) {
        }
    }
}

}  // namespace vaultry
