// Runs the tests from a fresh copy of this binary in a new temporary directory: its "app"
// subdirectory holds the copy, so the store takes it as its application directory (the
// executable's own), and is also the working directory; its "scratch" subdirectory holds what
// the tests need beside the store (a locale they build). The directory is removed afterwards
// unless VAULTRY_KEEP_TEST_DIR is set.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestPlatform.h"
#include "TestSupport.h"

namespace {

namespace os = vaultry::test::os;

constexpr const char* kRelaunchedVariable = "VAULTRY_TEST_RELAUNCHED";
constexpr const char* kScratchVariable = "VAULTRY_TEST_SCRATCH";

int Relaunch(int argc, char** argv) {
    const std::string self = os::ExecutablePath();
    const std::string dir = os::MakeTempDir(os::TempRoot(), "vaultry-test");
    if (self.empty() || dir.empty()) {
        std::perror("temporary test directory");
        return 1;
    }
    const std::string app = dir + os::kSeparator + "app";
    const std::string scratch = dir + os::kSeparator + "scratch";
    const std::string copy = app + os::kSeparator + self.substr(self.find_last_of("/\\") + 1);
    // Others may pass through to the application directory: a test runs a child as an
    // unprivileged user there.
    std::error_code error;
    if (!os::AllowPassThrough(dir) || !std::filesystem::create_directory(os::PathOf(app), error) ||
        !std::filesystem::create_directory(os::PathOf(scratch), error) ||
        !os::CopyExecutable(self, copy)) {
        std::perror("copy test binary");
        return 1;
    }
    os::SetEnvironment(kRelaunchedVariable, "1");
    os::SetEnvironment(kScratchVariable, scratch + os::kSeparator);
    std::vector<std::string> args(argv, argv + argc);
    args[0] = copy;
    const int process = os::Spawn(copy, args, app);
    const int status = process == -1 ? 127 : os::Wait(process);
    if (std::getenv("VAULTRY_KEEP_TEST_DIR") == nullptr) {
        os::RemoveTree(dir);
        if (std::filesystem::exists(os::PathOf(dir), error)) {
            std::fprintf(stderr, "could not remove %s\n", dir.c_str());
        }
    } else {
        std::fprintf(stderr, "test directory kept: %s\n", dir.c_str());
    }
    if (status < 0) {
        std::fprintf(stderr, "test binary killed by signal %d\n", -status);
        return 128 - status;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv(kRelaunchedVariable) == nullptr) {
        return Relaunch(argc, argv);
    }
    const int child = vaultry::test::RunChildFromArgs(argc, argv);
    if (child != -1) {
        return child;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
