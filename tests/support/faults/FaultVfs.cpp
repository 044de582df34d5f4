/*
 * Fails, delays and counts chosen SQLite I/O by standing between the engine and the file system
 * that was the default at Install. Read, Write, Truncate, Sync and Delete first ask Decide, and a
 * code other than SQLITE_OK goes straight back to the engine without the real operation being run.
 * Open lays out the wrapped file, and Sleep can replace waiting with adding up. The public methods
 * change or read one shared State under its mutex, so a test can steer the faults while other
 * threads do I/O. Install has to come before the connections that are to be affected.
 */
#include "tests/support/faults/FaultVfs.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "tests/support/faults/WrappingVfs.h"

namespace vaultry::test {

namespace {

// Any is the last enumerator, so its value, 5, equals the number of real kinds (Read 0 to Delete
// 4). A new kind has to go before Any, or the arrays below get no slot for it.
constexpr int kKinds = static_cast<int>(FaultOp::Any);

struct State {
    std::mutex mutex;
    FaultPlan plan;
    // Lift clears only this flag, so the counts and struck can still be read afterwards.
    bool armed = false;
    // The plan's matching operations, and each kind's, indexed by FaultOp.
    int64_t count = 0;
    int64_t kindCounts[kKinds] = {};
    bool struck = false;
    // Neither Arm nor Lift touches the delays; they last until SlowDown sets them to 0.
    int64_t slowMicros[kKinds] = {};
    bool countSleeps = false;
    int64_t sleptMicros = 0;
};

State& TheState() {
    static State state;
    return state;
}

// SQLite keeps the pointer it gets at registration, so this object has to last as long as the
// process.
sqlite3_vfs g_vfs;
vfs::FileMethods g_methods;

// Counts one operation of the given kind, which covers amount bytes from offset (none for an
// operation on no range); returns the code to fail it with, or SQLITE_OK.
int Decide(FaultOp op, int64_t offset = -1, int64_t amount = 0) {
    State& state = TheState();
    int64_t pause = 0;
    int result = SQLITE_OK;
    {
        // The lock ends with this block, before the pause, so a slowed operation does not hold up
        // other threads or the control methods.
        std::lock_guard<std::mutex> lock(state.mutex);
        pause = state.slowMicros[static_cast<int>(op)];
        // Counted before the plan is looked at, so operations the plan does not match are
        // included.
        if (state.armed) {
            ++state.kindCounts[static_cast<int>(op)];
        }
        // The range is half open: with plan.offset 4096, a write of 4096 bytes at 4096 matches and
        // one at 0 does not. The defaults -1 and 0 form an empty range, so a sync, truncation or
        // deletion cannot match a plan that names a byte.
        const bool covered = state.plan.offset < 0 ||
                             (offset <= state.plan.offset && state.plan.offset < offset + amount);
        if (state.armed && covered && (state.plan.op == FaultOp::Any || state.plan.op == op)) {
            ++state.count;
            // With k = 3 the third match fails, and if persistent the fourth and later too. With k
            // = 0 and not persistent nothing fails, as count is at least 1 here; such a plan only
            // counts.
            if (state.count == state.plan.k ||
                (state.plan.persistent && state.count > state.plan.k)) {
                state.struck = true;
                result = state.plan.code;
            }
        }
    }
    if (pause > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause));
    }
    return result;
}

sqlite3_file* Real(sqlite3_file* file) {
    return vfs::Real(file);
}

int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    const int fault = Decide(FaultOp::Delete);
    if (fault != SQLITE_OK) {
        return fault;
    }
    return vfs::Real(vfs)->xDelete(vfs::Real(vfs), name, syncDir);
}

int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    const int fault = Decide(FaultOp::Read, offset, amount);
    if (fault != SQLITE_OK) {
        return fault;
    }
    return Real(file)->pMethods->xRead(Real(file), buffer, amount, offset);
}

int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    const int fault = Decide(FaultOp::Write, offset, amount);
    if (fault != SQLITE_OK) {
        return fault;
    }
    return Real(file)->pMethods->xWrite(Real(file), buffer, amount, offset);
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    const int fault = Decide(FaultOp::Truncate);
    if (fault != SQLITE_OK) {
        return fault;
    }
    return Real(file)->pMethods->xTruncate(Real(file), size);
}

int Sync(sqlite3_file* file, int flags) {
    const int fault = Decide(FaultOp::Sync);
    if (fault != SQLITE_OK) {
        return fault;
    }
    return Real(file)->pMethods->xSync(Real(file), flags);
}

int Open(sqlite3_vfs* self, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* wrapper = reinterpret_cast<vfs::WrappedFile*>(file);
    // The real file's object lies directly behind the wrapper in the one block SQLite allocates,
    // for which Install asks through the file size it passes to PassThrough.
    wrapper->real = reinterpret_cast<sqlite3_file*>(wrapper + 1);
    wrapper->base.pMethods = nullptr;
    const int result =
        vfs::Real(self)->xOpen(vfs::Real(self), name, wrapper->real, flags, outFlags);
    // SQLite calls xClose after a failed open too if pMethods is set. The wrapper therefore gets
    // methods exactly when the real file has them, whatever the result.
    if (wrapper->real->pMethods == nullptr) {
        return result;
    }
    wrapper->base.pMethods = vfs::MethodsFor(g_methods, wrapper->real);
    return result;
}

int Sleep(sqlite3_vfs* self, int micros) {
    {
        State& state = TheState();
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.countSleeps) {
            state.sleptMicros += micros;
            // Reports the whole wait as slept, though no time has passed.
            return micros;
        }
    }
    return vfs::Real(self)->xSleep(vfs::Real(self), micros);
}

}  // namespace

void FaultVfs::Install() {
    // A second run would find this wrapper as the default and make it wrap itself, so its calls
    // would recurse without end.
    static std::once_flag once;
    std::call_once(once, [] {
        // PassThrough resets the tables, so the overrides have to follow it.
        vfs::PassThrough(g_methods);
        for (int version = 1; version <= 3; ++version) {
            sqlite3_io_methods& m = g_methods[version];
            m.xRead = Read;
            m.xWrite = Write;
            m.xTruncate = Truncate;
            m.xSync = Sync;
        }
        vfs::PassThrough(g_vfs, sqlite3_vfs_find(nullptr), "vaultry-fault",
                         static_cast<int>(sizeof(vfs::WrappedFile)));
        g_vfs.xOpen = Open;
        g_vfs.xSleep = Sleep;
        g_vfs.xDelete = Delete;
        sqlite3_vfs_register(&g_vfs, 1);
    });
}

void FaultVfs::Arm(const FaultPlan& plan) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.plan = plan;
    state.count = 0;
    for (int64_t& count : state.kindCounts) {
        count = 0;
    }
    state.struck = false;
    state.armed = true;
}

void FaultVfs::Lift() {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.armed = false;
}

int64_t FaultVfs::Count() {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.count;
}

int64_t FaultVfs::Count(FaultOp op) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (op != FaultOp::Any) {
        return state.kindCounts[static_cast<int>(op)];
    }
    // Any has no slot of its own, so its count is the sum over the real kinds.
    int64_t sum = 0;
    for (const int64_t count : state.kindCounts) {
        sum += count;
    }
    return sum;
}

void FaultVfs::SlowDown(FaultOp op, int64_t micros) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Any would index past the end of the array; the call then does nothing.
    if (op != FaultOp::Any) {
        state.slowMicros[static_cast<int>(op)] = micros;
    }
}

void FaultVfs::CountSleeps(bool on) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.countSleeps = on;
    // Switching off keeps the sum, so it can be read after the waits are over.
    if (on) {
        state.sleptMicros = 0;
    }
}

int64_t FaultVfs::SleptMicros() {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.sleptMicros;
}

bool FaultVfs::Struck() {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.struck;
}

}  // namespace vaultry::test
