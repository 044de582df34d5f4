// The example host as the README shows it: it runs from a fresh application directory, reports
// a status only where a member returns one, lists its files sorted and aligned, and the tool
// reads back what it stored, exactly as the pages show the tool's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/tools/ToolProcess.h"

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
    // Its own name, ".exe" included on Windows, which starts no file without it.
    const std::filesystem::path host = app / std::filesystem::path(VAULTRY_EXAMPLE_PATH).filename();
    std::filesystem::copy_file(VAULTRY_EXAMPLE_PATH, host);
    const ProcessResult run = RunProcess(host.string(), {});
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
    // The one failure it provokes is heard by its observer, with the file it concerns.
    EXPECT_NE(run.out.find("\n    heard: SaveEmail on UserData/bob/Email.db: "), std::string::npos)
        << run.out;
    // The README shows the failure demonstration as the example prints it.
    std::ifstream readme(std::filesystem::path(VAULTRY_SOURCE_DIR) / "README.md");
    std::string shownFailure;
    for (std::string line; std::getline(readme, line) && shownFailure.empty();) {
        if (line == "```text" && std::getline(readme, line) && line == "When a member returns 0") {
            shownFailure = line + "\n";
            for (std::string output; std::getline(readme, output) && output != "```";) {
                shownFailure += output + "\n";
            }
        }
    }
    ASSERT_FALSE(shownFailure.empty()) << "the README shows no failure demonstration";
    EXPECT_NE(run.out.find("\n" + shownFailure), std::string::npos) << run.out;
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

    // Each output the README or a page under docs/ shows, a ```text block opening with
    // "$ vaultry-inspect APP_DIR", is what the tool prints now on the example's installation.
    const std::filesystem::path source = VAULTRY_SOURCE_DIR;
    std::vector<std::filesystem::path> pages{source / "README.md"};
    for (const auto& entry : std::filesystem::directory_iterator(source / "docs")) {
        if (entry.path().extension() == ".md") {
            pages.push_back(entry.path());
        }
    }
    const std::string prompt = "$ vaultry-inspect APP_DIR";
    int shown = 0;
    for (const std::filesystem::path& page : pages) {
        std::ifstream text(page);
        ASSERT_TRUE(text) << page;
        for (std::string line; std::getline(text, line);) {
            if (line != "```text" || !std::getline(text, line) || line.rfind(prompt, 0) != 0) {
                continue;
            }
            std::string expected = line + "\n";
            for (std::string output; std::getline(text, output) && output != "```";) {
                expected += output + "\n";
            }
            std::vector<std::string> args{app.string()};
            std::istringstream words(line.substr(prompt.size()));
            for (std::string word; words >> word;) {
                args.push_back(word);
            }
            const ProcessResult inspected = Inspect(args);
            EXPECT_EQ(inspected.status, 0) << inspected.err;
            std::string actual = prompt + line.substr(prompt.size()) + "\n" + inspected.out;
            for (std::size_t at; (at = actual.find(app.string())) != std::string::npos;) {
                actual.replace(at, app.string().size(), "APP_DIR");
            }
            EXPECT_EQ(actual, expected) << page << " shows another output of: " << line;
            ++shown;
        }
    }
    EXPECT_GE(shown, 1) << "no page shows an output of vaultry-inspect";
}

}  // namespace
}  // namespace vaultry::test
