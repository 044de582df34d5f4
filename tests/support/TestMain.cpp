// Runs the tests from a fresh copy of this binary in a new temporary directory: its "app"
// subdirectory holds the copy, so the store takes it as its application directory (the
// executable's own), and is also the working directory; its "scratch" subdirectory holds what
// the tests need beside the store (a locale they build). The directory is removed afterwards
// unless VAULTRY_KEEP_TEST_DIR is set.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

constexpr const char* kRelaunchedVariable = "VAULTRY_TEST_RELAUNCHED";
constexpr const char* kScratchVariable = "VAULTRY_TEST_SCRATCH";

bool CopyFile(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY);
    if (in < 0) {
        return false;
    }
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
    if (out < 0) {
        close(in);
        return false;
    }
    char buffer[1 << 16];
    bool ok = true;
    for (ssize_t n; (n = read(in, buffer, sizeof buffer)) != 0;) {
        if (n < 0 || write(out, buffer, static_cast<std::size_t>(n)) != n) {
            ok = false;
            break;
        }
    }
    close(in);
    return close(out) == 0 && ok;
}

int Relaunch(int argc, char** argv) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        std::perror("readlink");
        return 1;
    }
    self[length] = '\0';
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vaultry-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    const std::string app = dir + "/app";
    const std::string scratch = dir + "/scratch";
    const char* base = std::strrchr(self, '/');
    const std::string copy = app + "/" + (base != nullptr ? base + 1 : self);
    // Others may pass through to the application directory: a test runs a child as an
    // unprivileged user there.
    if (chmod(dir.c_str(), 0711) != 0 || mkdir(app.c_str(), 0700) != 0 ||
        mkdir(scratch.c_str(), 0700) != 0 || !CopyFile(self, copy)) {
        std::perror("copy test binary");
        return 1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(app.c_str()) != 0) {
            _exit(127);
        }
        setenv(kRelaunchedVariable, "1", 1);
        setenv(kScratchVariable, (scratch + "/").c_str(), 1);
        std::vector<char*> args(argv, argv + argc);
        args[0] = const_cast<char*>(copy.c_str());
        args.push_back(nullptr);
        execv(copy.c_str(), args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (std::getenv("VAULTRY_KEEP_TEST_DIR") == nullptr) {
        const std::string remove = "rm -rf '" + dir + "'";
        if (std::system(remove.c_str()) != 0) {
            std::fprintf(stderr, "could not remove %s\n", dir.c_str());
        }
    } else {
        std::fprintf(stderr, "test directory kept: %s\n", dir.c_str());
    }
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "test binary killed by signal %d\n", WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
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
