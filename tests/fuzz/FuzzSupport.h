// What the fuzz targets share: where the store's five files lie, whole-file reads and writes,
// and the check that turns a broken expectation into a crash libFuzzer reports with its input.
//
// A target runs from a copy of its binary in a fresh directory (tests/fuzz/fuzz.sh makes it),
// which the store takes as its application directory; the working directory is the same one.
#ifndef VAULTRY_TESTS_FUZZ_FUZZSUPPORT_H
#define VAULTRY_TESTS_FUZZ_FUZZSUPPORT_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "store/ConnectionTable.h"
#include "tests/support/catalogue/MemberCatalogue.h"

namespace vaultry::fuzz {

// The user every target selects: the member catalogue's, whose canonical calls select it.
inline constexpr const char16_t* kUser = test::kCatalogueUser;

// The application directory with a trailing '/'. Aborts unless it is the working directory, so
// a target run straight from the build tree writes nothing there.
const std::string& AppDir();

// The file of a connection when kUser is selected.
std::string StorePath(ConnectionId connection);
// The five connections in table order.
std::vector<ConnectionId> AllConnections();

// The file's bytes, or nothing when it does not exist.
std::optional<std::string> ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);
// Removes the file with its journal, write-ahead log and shared-memory files.
void RemoveWithSidecars(const std::string& path);
// Whether any of the engine's sidecar files of the database is on disk.
bool HasSidecar(const std::string& path);
// Removes every file and folder of the application directory but the running binary.
void ResetAppDir();

[[noreturn]] void Fail(const char* file, int line, const std::string& what);

}  // namespace vaultry::fuzz

// A broken expectation: prints it and aborts, which libFuzzer reports as a crash of the input.
#define FUZZ_CHECK(condition, what)                            \
    do {                                                       \
        if (!(condition)) {                                    \
            ::vaultry::fuzz::Fail(__FILE__, __LINE__, (what)); \
        }                                                      \
    } while (false)

#endif  // VAULTRY_TESTS_FUZZ_FUZZSUPPORT_H
