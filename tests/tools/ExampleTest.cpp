// The example host as the README shows it: it runs from a fresh application directory, reports
// a status only where a member returns one, lists its files sorted and aligned, and the tool
// reads back what it stored.
#include <algorithm>
#include <sstream>

#include "ToolProcess.h"

namespace vaultry::test {
namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(ExampleTest, RunsFromAFreshDirectoryAndTheToolReadsWhatItStored) {
    if (std::string(VAULTRY_EXAMPLE_PATH).empty()) {
        GTEST_SKIP() << "built without the example";
    }
    ScratchArea scratch;
    const std::filesystem::path app = scratch.Path() / "app";
    std::filesystem::create_directories(app);
    std::filesystem::copy_file(VAULTRY_EXAMPLE_PATH, app / "vaultry_example");
    const ProcessResult run = RunProcess((app / "vaultry_example").string(), {});
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    const std::vector<std::string> lines = Lines(run.out);
    const auto header = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("status  result") != std::string::npos;
    });
    ASSERT_NE(header, lines.end());
    const std::size_t statusEnd = header->find("status") + 6;
    std::vector<std::string> files;
    bool inFiles = false;
    for (const std::string& line : lines) {
        if (line == "Files") {
            inFiles = true;
        } else if (inFiles && !line.empty()) {
            files.push_back(line);
        } else if (line.find("ReleaseInstance") != std::string::npos ||
                   line.find("GetInstance") != std::string::npos ||
                   line.find("LoadLocalEmailsMaxID") != std::string::npos) {
            // Members without a status show blanks in its column, then their value.
            EXPECT_EQ(line.substr(statusEnd - 6, 6), "      ") << line;
        } else if (line.rfind("  ", 0) == 0 && line.find('(') != std::string::npos) {
            ASSERT_GE(line.size(), statusEnd) << line;
            const char status = line[statusEnd - 1];
            EXPECT_TRUE(status == '0' || status == '1') << line;
        }
    }
    EXPECT_NE(run.out.find("greatest id 2"), std::string::npos) << run.out;
    ASSERT_EQ(files.size(), 7u) << run.out;
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end())) << run.out;
    for (const std::string& file : files) {
        EXPECT_EQ(file.find(" bytes"), files.front().find(" bytes")) << file;
    }
    EXPECT_NE(run.out.find(app.string()), std::string::npos);  // it says where it stored

    const nlohmann::json summary = InspectJson({app.string()});
    int present = 0;
    auto count = [&](const nlohmann::json& list) {
        for (const nlohmann::json& file : list) {
            present += file["present"].get<bool>() ? 1 : 0;
            EXPECT_EQ(file.value("integrity", nlohmann::json("ok")), "ok");
        }
    };
    count(summary["files"]);
    for (const nlohmann::json& user : summary["users"]) {
        count(user["files"]);
    }
    EXPECT_EQ(present, 7);
}

}  // namespace
}  // namespace vaultry::test
