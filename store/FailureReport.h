// Failure reports: what the store tells the host's failure observer (vaultry/Diagnostics.h)
// about one failure, and the observer itself. The frame's one report function
// (OperationFrame::Report) is the only caller; members report through it.
//
// Thread rules: Deliver takes the store lock, which guards the observer, for the observer's call;
// with no observer set it returns after one load and takes nothing.
#ifndef VAULTRY_STORE_FAILUREREPORT_H
#define VAULTRY_STORE_FAILUREREPORT_H

#include <atomic>
#include <cstdint>
#include <string>

#include "store/ConnectionTable.h"
#include "vaultry/Diagnostics.h"

class CVaultry;

namespace vaultry {

// Where a member refuses a call before any frame: the member and the connection it would use.
struct RefusalSite {
    const CVaultry* store;
    ConnectionId connection;
    const char* member;
};

// One failure in the store's terms; Deliver turns it into the host's record.
struct FailureReport {
    // The member the host called, spelt as the interface spells it.
    const char* member;
    ConnectionId connection;
    // The connection's file, or null for the connection's file under the store's directories
    // (looked up only when an observer is set); with neither, no file was chosen (OpenDb
    // refused the name).
    const std::u16string* path;
    const CVaultry* store;
    VaultryReason reason;
    // The engine's extended result code, 0 when the engine was not involved.
    int code;
    // The engine's message; null when there is none.
    const char16_t* message;
    VaultryAction action;
    // The failed entry of a list; -1 for the operation.
    int64_t entry = -1;
    // The path is no store file's (OpenDb's user directory).
    bool noFile = false;
};

// The host's observer, null when none is set. Read without the lock only to skip the work of a
// report; its context and its calls are guarded by the store lock (FailureReport.cpp).
extern std::atomic<VaultryFailureObserver> g_failureObserver;

// Whether an observer is set: one load, inline, so a failure without one costs no more.
inline bool ObserverSet() {
    return g_failureObserver.load(std::memory_order_relaxed) != nullptr;
}

// Calls the host's observer with the report's record, under the store lock, dropping whatever
// it throws. A failure inside the observer's own calls into the store is not delivered.
void Deliver(const FailureReport& report);

// Whether the host's observer is running: a call of the store now comes from inside it, on the
// thread whose failing call is still under way. REQUIRES: the store lock (the observer runs
// under it, so another thread never sees it running).
bool ObserverRunning();

}  // namespace vaultry

#endif  // VAULTRY_STORE_FAILUREREPORT_H
