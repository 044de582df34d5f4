/*
 * Starts a program as a child process, collects its two output streams and its exit status, and
 * compares a directory tree before and after such a run. InspectJson goes through Inspect, which
 * goes through RunProcess, so each call is a process of its own. A pipe, a start or a directory
 * that fails is recorded with ADD_FAILURE and the code goes on, so a caller can get a result whose
 * status is still -1. For a comparison, take one SnapshotTree before the run and one after it, and
 * hand both to Changes.
 */
#include "tests/tools/ToolProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/fixtures/Children.h"
#include "tests/support/fixtures/TestSupport.h"
#include "tests/support/platform/TestPlatform.h"

namespace vaultry::test {

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args) {
    ProcessResult result;
    int out[2];
    int err[2];
    if (!os::MakePipe(out)) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    if (!os::MakePipe(err)) {
        ADD_FAILURE() << "pipe failed";
        os::CloseFd(out[0]);
        os::CloseFd(out[1]);
        return result;
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const int process = os::Spawn(program, argv, std::string(), out[1], err[1]);
    // The parent gives up its write ends before it reads: a pipe reports its end only when no
    // writer is left, so an end kept open here would leave both reads waiting for ever.
    os::CloseFd(out[1]);
    os::CloseFd(err[1]);
    // Both pipes are drained at once, so neither can fill up and stall the other.
    std::thread errors([&] { result.err = ReadToEnd(err[0]); });
    result.out = ReadToEnd(out[0]);
    errors.join();
    os::CloseFd(out[0]);
    os::CloseFd(err[0]);
    // Tested only after the drain, so the thread is joined and the read ends are closed on this
    // path too.
    if (process < 0) {
        ADD_FAILURE() << "could not start " << program;
        return result;
    }
    const int status = os::Wait(process);
    // A negative status stands for a signal: -9 gives 128 - (-9) = 137.
    result.status = status < 0 ? 128 - status : status;
    return result;
}

ProcessResult Inspect(const std::vector<std::string>& args) {
    return RunProcess(VAULTRY_INSPECT_PATH, args);
}

nlohmann::json InspectJson(const std::vector<std::string>& args) {
    std::vector<std::string> withJson = args;
    withJson.push_back("--json");
    const ProcessResult result = Inspect(withJson);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // With exceptions turned off, output that is not JSON gives a discarded value instead of a
    // throw.
    return nlohmann::json::parse(result.out, nullptr, false);
}

ScratchArea::ScratchArea() {
    std::string parent = ScratchDir();
    while (!parent.empty() && (parent.back() == '/' || parent.back() == '\\')) {
        parent.pop_back();
    }
    const std::string made = os::MakeTempDir(parent, "area");
    if (made.empty()) {
        ADD_FAILURE() << "cannot make a directory in " << parent;
    }
    m_path = os::PathOf(made);
}

ScratchArea::~ScratchArea() {
    std::error_code error;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_path, error);
}

TreeSnapshot SnapshotTree(const std::filesystem::path& root) {
    TreeSnapshot snapshot;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = entry.path().lexically_relative(root).generic_string();
        // A directory's time changes also when a file appears in it and goes again (a journal).
        const long long time = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   entry.last_write_time().time_since_epoch())
                                   .count();
        std::ostringstream bytes;
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            bytes << in.rdbuf();
        } else {
            bytes << "<directory>";
        }
        snapshot[name] = {bytes.str(), time};
    }
    return snapshot;
}

std::string Changes(const TreeSnapshot& before, const TreeSnapshot& after) {
    std::string changes;
    for (const auto& [name, state] : before) {
        // Bytes are compared before times, so a file that differs in both is named once, for its
        // bytes.
        const auto now = after.find(name);
        if (now == after.end()) {
            changes += name + " vanished; ";
        } else if (now->second.first != state.first) {
            changes += name + " changed its bytes; ";
        } else if (now->second.second != state.second) {
            changes += name + " changed its time; ";
        }
    }
    for (const auto& [name, state] : after) {
        if (before.count(name) == 0) {
            changes += name + " appeared; ";
        }
    }
    return changes;
}

}  // namespace vaultry::test
