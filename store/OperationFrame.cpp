#include "store/OperationFrame.h"

namespace vaultry {

void OperationFrame::Fail() {
    if (m_failure == FailurePath::CloseConnection) {
        // A refusal passes to the host: the work's statements are already released, so the
        // engine has nothing left that could make it refuse.
        m_connection.Close();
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
            m_connection.Close();
        } catch (const CppSQLite3Exception&) {
        }
    }
}

}  // namespace vaultry
