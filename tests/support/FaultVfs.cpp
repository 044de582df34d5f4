#include "FaultVfs.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "WrappingVfs.h"

namespace vaultry::test {

namespace {

struct State {
    std::mutex mutex;
    FaultPlan plan;
    bool armed = false;
    int64_t count = 0;
    bool struck = false;
    // Indexed by FaultOp (Read, Write, Sync).
    int64_t slowMicros[3] = {0, 0, 0};
    bool countSleeps = false;
    int64_t sleptMicros = 0;
};

State& TheState() {
    static State state;
    return state;
}

// Counts one operation of the given kind; returns the code to fail it with, or SQLITE_OK.
int Decide(FaultOp op) {
    State& state = TheState();
    int64_t pause = 0;
    int result = SQLITE_OK;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        pause = state.slowMicros[static_cast<int>(op)];
        if (state.armed && (state.plan.op == FaultOp::Any || state.plan.op == op)) {
            ++state.count;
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

class FaultFileSystem final : public WrappingVfs {
protected:
    int Read(sqlite3_file* real, WrappedFileState* state, void* buffer, int amount,
             sqlite3_int64 offset) override {
        const int fault = Decide(FaultOp::Read);
        return fault != SQLITE_OK ? fault : WrappingVfs::Read(real, state, buffer, amount, offset);
    }
    int Write(sqlite3_file* real, WrappedFileState* state, const void* buffer, int amount,
              sqlite3_int64 offset) override {
        const int fault = Decide(FaultOp::Write);
        return fault != SQLITE_OK ? fault : WrappingVfs::Write(real, state, buffer, amount, offset);
    }
    int Truncate(sqlite3_file* real, WrappedFileState* state, sqlite3_int64 size) override {
        const int fault = Decide(FaultOp::Write);
        return fault != SQLITE_OK ? fault : WrappingVfs::Truncate(real, state, size);
    }
    int Sync(sqlite3_file* real, WrappedFileState* state, int flags) override {
        const int fault = Decide(FaultOp::Sync);
        return fault != SQLITE_OK ? fault : WrappingVfs::Sync(real, state, flags);
    }
    int Sleep(int micros) override {
        {
            State& state = TheState();
            std::lock_guard<std::mutex> lock(state.mutex);
            if (state.countSleeps) {
                state.sleptMicros += micros;
                return micros;
            }
        }
        return WrappingVfs::Sleep(micros);
    }
};

}  // namespace

void FaultVfs::Install() {
    // Never destroyed: the engine may call it until the process ends.
    static FaultFileSystem& fileSystem = *new FaultFileSystem;
    static std::once_flag once;
    std::call_once(once, [] { fileSystem.Register("vaultry-fault"); });
}

void FaultVfs::Arm(const FaultPlan& plan) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.plan = plan;
    state.count = 0;
    state.struck = false;
    state.armed = true;
}

void FaultVfs::Lift() {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The counts and struck stay readable until the next Arm.
    state.armed = false;
}

int64_t FaultVfs::Count() {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.count;
}

void FaultVfs::SlowDown(FaultOp op, int64_t micros) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (op != FaultOp::Any) {
        state.slowMicros[static_cast<int>(op)] = micros;
    }
}

void FaultVfs::CountSleeps(bool on) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.countSleeps = on;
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
