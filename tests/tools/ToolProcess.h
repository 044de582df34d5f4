// Running the tool and the example as the separate processes they are, and the scratch space
// outside the application directory that their outputs go to.
#ifndef VAULTRY_TESTS_TOOLS_TOOLPROCESS_H
#define VAULTRY_TESTS_TOOLS_TOOLPROCESS_H

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vaultry::test {

struct ProcessResult {
    int status = -1;  // the exit status, or 128 + signal when killed
    std::string out;
    std::string err;
};

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args);

// vaultry-inspect with these arguments.
ProcessResult Inspect(const std::vector<std::string>& args);

// vaultry-inspect ARGS --json, which must succeed; its document parsed.
nlohmann::json InspectJson(const std::vector<std::string>& args);

// A directory of its own in the run's scratch directory, removed with this object.
class ScratchArea {
public:
    ScratchArea();
    ~ScratchArea();
    ScratchArea(const ScratchArea&) = delete;
    ScratchArea& operator=(const ScratchArea&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Every file below the directory with its bytes and modification time, to show that nothing
// changed, appeared or vanished.
using TreeSnapshot = std::map<std::string, std::pair<std::string, long long>>;
TreeSnapshot SnapshotTree(const std::filesystem::path& root);
// The names that differ between two snapshots, each with what happened to it ("" when none):
// a failure message that stays short, where printing the snapshots would print every file.
std::string Changes(const TreeSnapshot& before, const TreeSnapshot& after);

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_TOOLS_TOOLPROCESS_H
