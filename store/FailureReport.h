// Failure reports: what the store tells the host's failure observer (vaultry/Diagnostics.h)
// about one failure, and the observer itself. The frame (store/OperationFrame.h) is the only
// caller; members and the store report through it. A report is made by
// one of its named constructors, one per kind: on a store file (OnFile), naming none (OffFile),
// with what the engine said (Engine) and the list entry it was (Entry).
//
// Thread rules: every report is made and delivered under the store lock, which guards the
// observer; with no observer set a failure costs one load and takes nothing.
#ifndef VAULTRY_STORE_FAILUREREPORT_H
#define VAULTRY_STORE_FAILUREREPORT_H

#include <atomic>
#include <cstdint>
#include <string>

#include "store/ConnectionTable.h"
#include "vaultry/Diagnostics.h"

namespace vaultry {

// One failure in the store's terms; Deliver turns it into the host's record. Its texts are the
// caller's, valid while the report is delivered.
struct FailureReport {
    // A failure on the connection's file, at path, that the store itself saw (code 0, no
    // message) until Engine says otherwise.
    static FailureReport OnFile(const char* member, ConnectionId connection,
                                const std::u16string& path, VaultryReason reason,
                                VaultryAction action) {
        return {member, connection, &path, reason, action};
    }
    // A refusal that names no store file (OpenDb's of a user): at path, or nowhere when null.
    static FailureReport OffFile(const char* member, const std::u16string* path,
                                 VaultryReason reason) {
        FailureReport report{member, ConnectionId::DefaultParamConfig, path, reason,
                             VAULTRY_ACTION_REFUSED};
        report.onFile = false;
        return report;
    }
    // What the engine said: its extended result code, and its message or null.
    FailureReport& Engine(int engineCode, const char16_t* engineMessage) {
        code = engineCode;
        message = engineMessage;
        return *this;
    }
    // The failed entry of a list.
    FailureReport& Entry(int64_t index) {
        entry = index;
        return *this;
    }

    // The member the host called, spelt as the interface spells it (store/MemberNames.h).
    const char* member;
    ConnectionId connection;
    // The file, or what the failure met instead (a directory); null for none.
    const std::u16string* path;
    VaultryReason reason;
    VaultryAction action;
    // The engine's extended result code, 0 when the engine was not involved.
    int code = 0;
    // The engine's message; null when there is none.
    const char16_t* message = nullptr;
    // The failed entry of a list; -1 for the operation.
    int64_t entry = -1;
    // The report names the connection's file.
    bool onFile = true;
};

// The host's observer, null when none is set. Read without the lock only to skip the work of a
// report; its context and its calls are guarded by the store lock (FailureReport.cpp).
extern std::atomic<VaultryFailureObserver> g_failureObserver;

// Whether an observer is set: one load, inline, so a failure without one costs no more.
inline bool ObserverSet() {
    return g_failureObserver.load(std::memory_order_relaxed) != nullptr;
}

// Calls the host's observer, when one is set, with the report's record, dropping whatever it
// throws. A failure inside the observer's own calls into the store is not delivered. REQUIRES:
// the store lock.
void Deliver(const FailureReport& report);

// Sets the observer and its context. REQUIRES: the store lock.
void SetObserver(VaultryFailureObserver observer, void* context);

// Whether the host's observer is running: a call of the store now comes from inside it, on the
// thread whose failing call is still under way. REQUIRES: the store lock (the observer runs
// under it, so another thread never sees it running).
bool ObserverRunning();

}  // namespace vaultry

#endif  // VAULTRY_STORE_FAILUREREPORT_H
