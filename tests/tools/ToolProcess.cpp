#include "ToolProcess.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "TestSupport.h"

extern char** environ;

namespace vaultry::test {

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args) {
    ProcessResult result;
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    // Both pipes are drained together, so neither stream can fill up and stall the other.
    pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&result.out, &result.err};
    int open = spawned == 0 ? 2 : 0;
    while (open > 0 && poll(streams, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd >= 0 && streams[i].revents != 0) {
                char buffer[4096];
                const ssize_t n = read(streams[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    into[i]->append(buffer, static_cast<std::size_t>(n));
                } else {
                    close(streams[i].fd);
                    streams[i].fd = -1;
                    --open;
                }
            }
        }
    }
    for (const pollfd& stream : streams) {
        if (stream.fd >= 0) {
            close(stream.fd);
        }
    }
    if (spawned != 0) {
        ADD_FAILURE() << "could not start " << program;
        return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
    return nlohmann::json::parse(result.out, nullptr, false);
}

ScratchArea::ScratchArea() {
    std::string pattern = ScratchDir() + "area-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
    }
    m_path = pattern;
}

ScratchArea::~ScratchArea() {
    std::error_code error;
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
