/*
 * Locates, reads, writes and clears the database files a fuzz target works on, and ends the
 * process when an expectation fails. The application directory is worked out once, on first use,
 * and both the store paths and the sweep in ResetAppDir start from it, so its check against the
 * working directory comes before either.
 */
#include "tests/fuzz/FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/Platform.h"

namespace vaultry::fuzz {

namespace {

const char* const kSidecars[] = {"-journal", "-wal", "-shm"};

std::string ComputeAppDir() {
    const std::string executable = platform::ToFileSystemPath(platform::ExecutablePath());
    // Keeps the slash: "/a/b/target" gives "/a/b/". Without a slash, npos + 1 wraps to 0 and the
    // result is empty, which the check below refuses.
    const std::string dir = executable.substr(0, executable.rfind('/') + 1);
    std::error_code error;
    const std::filesystem::path cwd = std::filesystem::current_path(error);
    // Compares the directories themselves, not their spelling, so a path through a symbolic link
    // passes. A failed comparison aborts too.
    if (error || !std::filesystem::equivalent(cwd, dir, error)) {
        std::fprintf(stderr,
                     "fuzz target: run it through tests/fuzz/fuzz.sh, from a copy in a directory "
                     "of its own (it writes the store's files beside itself)\n");
        std::abort();
    }
    return dir;
}

}  // namespace

const std::string& AppDir() {
    static const std::string dir = ComputeAppDir();
    return dir;
}

std::string StorePath(ConnectionId connection) {
    const ConnectionEntry& entry = Entry(connection);
    std::string path = AppDir();
    if (entry.directory == Directory::User) {
        path += platform::ToFileSystemPath(kUserDataDirectory) + "/" +
                platform::ToFileSystemPath(kUser) + "/";
    }
    return path + platform::ToFileSystemPath(entry.fileName);
}

std::vector<ConnectionId> AllConnections() {
    std::vector<ConnectionId> all;
    for (const ConnectionEntry& entry : kConnectionTable) {
        all.push_back(entry.id);
    }
    return all;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
    // Truncates first, so a shorter input leaves no tail of the previous one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good(), "cannot write " + path);
}

// A journal left behind could be replayed by SQLite into a new database of the same name. A file
// that does not exist is no error.
void RemoveWithSidecars(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    for (const char* suffix : kSidecars) {
        std::filesystem::remove(path + suffix, ignored);
    }
}

bool HasSidecar(const std::string& path) {
    std::error_code ignored;
    for (const char* suffix : kSidecars) {
        if (std::filesystem::exists(path + suffix, ignored)) {
            return true;
        }
    }
    return false;
}

void ResetAppDir() {
    const std::string self = platform::ToFileSystemPath(platform::ExecutablePath());
    std::error_code error;
    // If the directory cannot be listed, the iterator starts at its end and nothing is removed.
    for (const auto& item : std::filesystem::directory_iterator(AppDir(), error)) {
        if (!std::filesystem::equivalent(item.path(), self, error)) {
            std::filesystem::remove_all(item.path(), error);
        }
    }
}

void Fail(const char* file, int line, const std::string& what) {
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what.c_str());
    std::abort();
}

}  // namespace vaultry::fuzz
