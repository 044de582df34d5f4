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

int OperationFrame::Refuse(Connection& connection, const char* member, VaultryReason reason,
                           int64_t entry) {
    if (ObserverSet()) {
        // Before any frame takes the lock: the path is read under it, as OpenDb assigns it.
        const CLockMgr<CCSWrapper> hold(connection.Lock());
        const std::u16string path = connection.Path();
        Deliver(FailureReport::OnFile(member, connection.Id(), path, reason, VAULTRY_ACTION_REFUSED)
                    .Entry(entry));
    }
    return 0;
}

void OperationFrame::ReportFailure(const CppSQLite3Exception& error, int code, VaultryAction action,
                                   bool opened) {
    ReportEntries();
    const std::u16string path = m_connection.Path();
    // The open's own refusal of what is not a file is the store's, not the engine's.
    if (!opened && error.ErrorCode() == CPPSQLITE_ERROR && m_connection.NamesOtherThanFiles()) {
        Deliver(Failure(path, VAULTRY_REASON_NOT_REGULAR_FILE, VAULTRY_ACTION_REFUSED));
        return;
    }
    // A connection that can only read says why the file took no writer, as the system sees it
    // now: the report is what a host shows its user.
    if (opened && sqlite::IsReadOnlyConnection(code)) {
        const VaultryReason reason =
            platform::WhyOpenRefused(path, true) == platform::OpenRefusal::Protected
                ? VAULTRY_REASON_WRITE_PROTECTED
                : VAULTRY_REASON_HELD_BY_ANOTHER_PROGRAM;
        Deliver(Failure(path, reason, action).Engine(code, sqlite::MessageOf(error)));
        return;
    }
    Deliver(Failure(path, ReasonOf(error, code), action).Engine(code, sqlite::MessageOf(error)));
}

void OperationFrame::ReportDeclined(VaultryReason reason, VaultryAction action) {
    ReportEntries();
    Deliver(Failure(m_connection.Path(), reason, action));
}

void OperationFrame::KeepEntryFailure(int64_t index, VaultryReason reason,
                                      const CppSQLite3Exception* error, VaultryAction action,
                                      int code) {
    if (m_entryFailures == nullptr) {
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
    if (m_entryFailures == nullptr || m_entryFailures->empty()) {
        return;
    }
    const std::u16string path = m_connection.Path();
    for (const EntryFailure& failure : *m_entryFailures) {
        Deliver(Failure(path, failure.reason, failure.action)
                    .Engine(failure.code, failure.message.c_str())
                    .Entry(failure.index));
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
    CppSQLite3DB& db = m_connection.Handle();
    if (!db.IsInTransaction()) {
        return VAULTRY_ACTION_ROLLED_BACK;
    }
    // After an I/O error or a full disk the engine may have ended the transaction already, so
    // a failing rollback is only a reason to look again.
    try {
        db.Execute(u"rollback transaction;");
    } catch (const CppSQLite3Exception&) {
    }
    if (db.IsInTransaction()) {
        try {
            m_connection.Close();
        } catch (const CppSQLite3Exception&) {
        }
        return VAULTRY_ACTION_CLOSED;
    }
    return VAULTRY_ACTION_ROLLED_BACK;
}

}  // namespace vaultry
