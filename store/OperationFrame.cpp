#include "store/OperationFrame.h"

#include "platform/Platform.h"

namespace vaultry {
namespace {

// The store's tables have their rows' own keys as primary keys, and another writer cannot add
// a primary key to a table: any other constraint is not the entry's own.
VaultryReason ReasonOf(const CppSQLite3Exception& error, int code) {
    if (!error.IsConstraint()) {
        return VAULTRY_REASON_ENGINE;
    }
    return sqlite::IsPrimaryKeyViolation(code) ? VAULTRY_REASON_KEY_TAKEN
                                               : VAULTRY_REASON_OTHER_CONSTRAINT;
}

}  // namespace

int OperationFrame::Refuse(VaultryReason reason, int64_t entry) const {
    if (!ObserverSet()) {
        return 0;
    }
    // Before the frame takes the lock: the path is read under it, as OpenDb assigns it.
    const CLockMgr<CCSWrapper> hold(m_lock);
    const std::u16string path = m_connection.Path();
    Report({m_member, m_connectionId, &path, nullptr, reason, 0, nullptr, VAULTRY_ACTION_REFUSED,
            entry});
    return 0;
}

void OperationFrame::ReportFailure(const CppSQLite3Exception& error, int code, VaultryAction action,
                                   bool opened) {
    if (!ObserverSet()) {
        return;
    }
    ReportEntries();
    // The open's own refusal of what is not a file is the store's, not the engine's.
    if (!opened && error.ErrorCode() == CPPSQLITE_ERROR && m_connection.NamesOtherThanFiles()) {
        Refuse(VAULTRY_REASON_NOT_REGULAR_FILE);
        return;
    }
    // A connection that can only read says why the file took no writer, as the system sees it
    // now: the report is what a host shows its user.
    if (opened && sqlite::IsReadOnlyConnection(code)) {
        const std::u16string path = m_connection.Path();
        const VaultryReason reason =
            platform::WhyOpenRefused(path, true) == platform::OpenRefusal::Protected
                ? VAULTRY_REASON_WRITE_PROTECTED
                : VAULTRY_REASON_HELD_BY_ANOTHER_PROGRAM;
        Report({m_member, m_connectionId, &path, nullptr, reason, code, sqlite::MessageOf(error),
                action});
        return;
    }
    ReportEngine(error, code, action);
}

void OperationFrame::ReportEngine(const CppSQLite3Exception& error, int code, VaultryAction action,
                                  int64_t entry) const {
    if (!ObserverSet()) {
        return;
    }
    const std::u16string path = m_connection.Path();
    Report({m_member, m_connectionId, &path, nullptr, ReasonOf(error, code), code,
            sqlite::MessageOf(error), action, entry});
}

void OperationFrame::ReportDeclined(VaultryReason reason, VaultryAction action) {
    if (!ObserverSet()) {
        return;
    }
    ReportEntries();
    const std::u16string path = m_connection.Path();
    Report({m_member, m_connectionId, &path, nullptr, reason, 0, nullptr, action, -1});
}

void OperationFrame::KeepEntryFailure(int64_t index, VaultryReason reason,
                                      const CppSQLite3Exception* error, VaultryAction action,
                                      int code) {
    if (!ObserverSet() || m_entryFailures == nullptr) {
        return;
    }
    if (error == nullptr) {
        m_entryFailures->push_back({index, reason, 0, u"", action});
    } else {
        m_entryFailures->push_back(
            {index, ReasonOf(*error, code), code, sqlite::MessageOf(*error), action});
    }
}

void OperationFrame::ReportEntries() {
    if (m_entryFailures == nullptr) {
        return;
    }
    const std::u16string path = m_connection.Path();
    for (const EntryFailure& failure : *m_entryFailures) {
        Report({m_member, m_connectionId, &path, nullptr, failure.reason, failure.code,
                failure.message.c_str(), failure.action, failure.index});
    }
    m_entryFailures->clear();
}

VaultryAction OperationFrame::Fail() {
    if (m_failure == FailurePath::CloseConnection) {
        // A refusal passes to the host: the work's statements are already released, so the
        // engine has nothing left that could make it refuse.
        m_connection.Close();
        return VAULTRY_ACTION_CLOSED;
    }
    if (!m_db.IsInTransaction()) {
        return VAULTRY_ACTION_ROLLED_BACK;
    }
    // After an I/O error or a full disk the engine may have ended the transaction already, so
    // a failing rollback is only a reason to look again.
    try {
        m_db.Execute(SqlOf(Slot::RollBack));
    } catch (const CppSQLite3Exception&) {
    }
    if (m_db.IsInTransaction()) {
        try {
            m_connection.Close();
        } catch (const CppSQLite3Exception&) {
        }
        return VAULTRY_ACTION_CLOSED;
    }
    return VAULTRY_ACTION_ROLLED_BACK;
}

}  // namespace vaultry
