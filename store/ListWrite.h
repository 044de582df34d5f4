// A whole list written in one framed operation: one compiled statement, one transaction, and
// each entry undone alone when it fails on its own. A form of the frame, built of its steps
// (OperationFrame::Steps).
//
// Thread rules: as the frame's (store/OperationFrame.h).
#ifndef VAULTRY_STORE_LISTWRITE_H
#define VAULTRY_STORE_LISTWRITE_H

#include <cstdint>
#include <optional>
#include <vector>

#include "sqlite/EngineCodes.h"
#include "store/FailureReport.h"
#include "store/OperationFrame.h"
#include "store/OwnKeyLookup.h"
#include "vaultry/CppSQLite3.h"

namespace vaultry {

// What an entry's own failure in a list does to the entries after it.
enum class AfterEntryFailure { GoOn, Stop };

class ListWrite {
public:
    // Compiles sql once, then for each entry in order lets bind(statement, entry) -> bool fill
    // the parameters and runs the statement once, undone alone with its triggers' writes when it
    // fails on its own (see OperationFrame::Savepoint). bind returns false to refuse an entry
    // before it reaches the engine. An insert refused by a constraint, or that changed no row,
    // while the entry's own key was stored before is the intended skip and counts as stored (see
    // OwnKeyLookup); one that changed no row of a key not stored is refused. An update that
    // changed no row is stored, unless a row it was meant for is there (see MatchLookup). An entry
    // refused or met by a failure of its own (CppSQLite3Exception::IsStatementFailure, the
    // transaction still open) is rolled back alone and makes the result 0; the entries after it are
    // stored too, or with Stop not written. Any other failure is the transaction's (busy file, I/O
    // error, full disk, refused commit): the list ends at once with 0 and none of it is stored, so
    // a locked file costs one busy wait, not one per entry. 1 means every entry is stored or
    // skipped and committed. An empty list touches no file and gives 1.
    template <class List, class Bind>
    static int Run(OperationFrame& frame, const char16_t* sql, const List& entries,
                   AfterEntryFailure after, Bind&& bind);

private:
    // The work between begin and commit; its statements are released when it returns.
    template <class List, class Bind>
    static int Write(OperationFrame::Steps& steps, const char16_t* sql, const List& entries,
                     AfterEntryFailure after, Bind& bind);
};

template <class List, class Bind>
int ListWrite::Run(OperationFrame& frame, const char16_t* sql, const List& entries,
                   AfterEntryFailure after, Bind&& bind) {
    if (entries.empty()) {
        return 1;
    }
    OperationFrame::Steps steps(frame);
    // The write lock is taken at the begin, where the busy timeout applies.
    return steps.AttemptList([&] {
        steps.BeginImmediate();
        const int written = Write(steps, sql, entries, after, bind);
        steps.Commit();
        return written;
    });
}

template <class List, class Bind>
int ListWrite::Write(OperationFrame::Steps& steps, const char16_t* sql, const List& entries,
                     AfterEntryFailure after, Bind& bind) {
    // Each run resets it, failed or not.
    CppSQLite3Statement& statement = steps.Statement(sql);
    OperationFrame::Savepoint savepoint = steps.WriteSavepoint();
    OwnKeyLookup ownKey = steps.OwnKey(sql);
    // Made only when an update changed no row: a list of writes that all changed one pays
    // nothing for it.
    std::optional<MatchLookup> match;
    int result = 1;
    int64_t index = -1;
    for (const auto& entry : entries) {
        ++index;
        bool stored = true;
        savepoint.Open();
        try {
            stored = bind(statement, entry);
            if (stored && statement.Execute() == 0) {
                // A write that a trigger or a conflict clause may have dropped: its triggers'
                // writes go; an insert is the skip only for a key stored before the call, an
                // update is stored unless it met the row it was meant for.
                savepoint.RollBack();
                const auto rebind = [&](CppSQLite3Statement& lookup) { bind(lookup, entry); };
                if (!ownKey.Applies() && !match) {
                    match.emplace(steps.Match(sql));
                }
                stored = ownKey.Applies() ? ownKey.Stored(rebind) : !match->Matched(rebind);
                if (!stored && ObserverSet()) {
                    steps.KeepEntryFailure(index, VAULTRY_REASON_OTHER_CONSTRAINT, nullptr,
                                           VAULTRY_ACTION_ENTRY_UNDONE);
                }
            } else if (!stored && ObserverSet()) {
                steps.KeepEntryFailure(index, VAULTRY_REASON_REFUSED_ARGUMENT, nullptr,
                                       VAULTRY_ACTION_REFUSED);
            }
        } catch (const CppSQLite3Exception& error) {
            // After some failures the engine ends the transaction itself; then there is no entry
            // left to roll back alone, and the failure is the transaction's.
            if (!error.IsStatementFailure() || !steps.InTransaction()) {
                throw;
            }
            const bool observed = ObserverSet();
            const int code = observed ? sqlite::ExtendedCode(error) : 0;
            // Before the look-up: the entry's own row, which a RAISE(FAIL) kept, must not pass
            // for one stored before the call.
            savepoint.RollBack();
            stored = error.IsConstraint() &&
                     ownKey.Stored([&](CppSQLite3Statement& lookup) { bind(lookup, entry); });
            if (!stored && observed) {
                steps.KeepEntryFailure(index, VAULTRY_REASON_ENGINE, &error,
                                       VAULTRY_ACTION_ENTRY_UNDONE, code);
            }
        }
        savepoint.Release();
        if (!stored) {
            result = 0;
            if (after == AfterEntryFailure::Stop) {
                break;
            }
        }
    }
    return result;
}

}  // namespace vaultry

#endif  // VAULTRY_STORE_LISTWRITE_H
