// Another program's hold on a file, as scanners and backup programs take one on Windows: a
// child process opens the file sharing only reading, or nothing, and keeps it open until
// Release, so the store meets what it meets beside such a program.
#ifndef VAULTRY_TESTS_FILEHOLD_H
#define VAULTRY_TESTS_FILEHOLD_H

#include <string>

namespace vaultry::test {

class FileHold {
public:
    FileHold() = default;
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;
    ~FileHold() { Release(); }

    // True once the child holds the file; false, holding nothing, when it cannot open it, and
    // always on POSIX, which has no sharing modes.
    bool Start(const std::string& file, bool shareReading);
    // Lets go and waits for the child; nothing when nothing is held.
    void Release();

private:
    int m_pid = -1;
    std::string m_releaseFile;
};

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_FILEHOLD_H
