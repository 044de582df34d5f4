// A test-only SQLite file system that wraps the real one and fails chosen I/O operations, the
// way the engine's own I/O error tests do. Install() registers it as the default before the
// store opens anything; every connection opened afterwards goes through it.
#ifndef VAULTRY_TESTS_FAULTVFS_H
#define VAULTRY_TESTS_FAULTVFS_H

#include <cstdint>

namespace vaultry::test {

// The kinds of file operation counted apart: a truncation (a journal cut to zero at a commit, a
// file shrunk) is neither a write nor a sync, and a deletion (a journal removed at a commit in
// the engine's default journal mode) is an operation of the file system, not of a file. Any
// matches every kind.
enum class FaultOp { Read, Write, Sync, Truncate, Delete, Any };

struct FaultPlan {
    FaultOp op = FaultOp::Any;
    // The k-th matching operation after Arm (counting from 1) fails.
    int64_t k = 0;
    // The engine code it fails with, e.g. SQLITE_IOERR_WRITE or SQLITE_FULL.
    int code = 0;
    // Keep failing every matching operation after the k-th until Lift, rather than only once.
    bool persistent = false;
    // When not negative, only reads and writes that cover this byte of a file match (a page of
    // the database that only some statements touch).
    int64_t offset = -1;
};

class FaultVfs {
public:
    // Registers the wrapper as the default file system; idempotent.
    static void Install();
    // Starts counting matching operations afresh and fails according to the plan.
    static void Arm(const FaultPlan& plan);
    // No more faults; counting stops.
    static void Lift();
    // Matching operations counted since Arm.
    static int64_t Count();
    // Operations of the kind (every kind for Any) counted since Arm, whatever the plan matches.
    static int64_t Count(FaultOp op);
    // The journals finished since Arm, one per commit of a connection in a rollback journal
    // mode: cut to nothing (the store's truncating mode) or deleted (the engine's default mode,
    // which the store keeps where an open file cannot be deleted).
    static int64_t JournalsFinished() { return Count(FaultOp::Truncate) + Count(FaultOp::Delete); }
    // Whether the plan's fault has struck since Arm: an operation was failed with its code.
    static bool Struck();
    // Makes every operation of the kind (not Any) take at least micros longer; 0
    // ends it. Independent of Arm: a crash test widens the moments in which a kill lands inside
    // a commit's writes and syncs.
    static void SlowDown(FaultOp op, int64_t micros);
    // While on, the engine's sleeps (its busy waits) return at once and only add what they
    // asked for to SleptMicros(), so a test sees a 60 s busy timeout run out in no time and
    // can tell how many such waits a call made. Switching on starts the sum at 0.
    static void CountSleeps(bool on);
    static int64_t SleptMicros();
};

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_FAULTVFS_H
