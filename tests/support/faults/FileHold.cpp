#include "tests/support/faults/FileHold.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/support/fixtures/Children.h"
#include "tests/support/fixtures/TestSupport.h"
#include "tests/support/platform/TestPlatform.h"

namespace vaultry::test {

// Holds the file until the release file appears, or a minute has passed, so that a holder whose
// test died does not stay. Arguments: file, "read" or "none" (what it shares), release file.
// Prints "held" once it holds the file.
VAULTRY_TEST_CHILD(hold_file) {
    if (args.size() != 3) {
        return 2;
    }
    const int fd = os::HoldFile(args[0], args[1] == "read");
    if (fd == -1) {
        return 3;
    }
    std::printf("held\n");
    std::fflush(stdout);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!FileExists(args[2]) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    os::CloseFd(fd);
    return 0;
}

bool FileHold::Start(const std::string& file, bool shareReading) {
    Release();
    static int s_holds = 0;
    m_releaseFile = ScratchDir() + "release-hold-" + std::to_string(++s_holds);
    int out[2];
    if (!os::MakePipe(out)) {
        return false;
    }
    m_pid = StartChild("hold_file", {file, shareReading ? "read" : "none", m_releaseFile}, out[1]);
    os::CloseFd(out[1]);
    const std::string ready = m_pid > 0 ? ReadLine(out[0]) : "";
    os::CloseFd(out[0]);
    if (ready != "held") {
        Release();
        return false;
    }
    return true;
}

void FileHold::Release() {
    if (m_pid <= 0) {
        return;
    }
    WriteFile(m_releaseFile, "");
    EXPECT_EQ(WaitChild(m_pid), 0) << "the holder of a file";
    m_pid = -1;
    std::error_code ignored;
    std::filesystem::remove(os::PathOf(m_releaseFile), ignored);
}

}  // namespace vaultry::test
