// Text conversions at the tool's edges: UTF-8 from the command line and to the terminal, UTF-16
// inside the store, file system paths, and UTC dates for the raw times the files hold.
#ifndef VAULTRY_TOOLS_INSPECT_TEXT_H
#define VAULTRY_TOOLS_INSPECT_TEXT_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vaultry::inspect {

// Stored text for display: UTF-8 in which a lone surrogate shows as U+FFFD, except that on
// POSIX U+DC80 to U+DCFF show as the path bytes they stand for.
std::string ToUtf8(const std::u16string& text);

// Stored text for a listing's values, keeping every unit: UTF-8 in which a lone surrogate is
// written as if it were a character. Units gives the units back, and the JSON form writes the
// lone ones as escapes.
std::string StoredText(const std::u16string& text);

// The units of a listing's value: UTF-8 characters, a lone surrogate as StoredText writes it,
// and any other byte B (a path's byte that is not UTF-8) as U+DC00 + B, as the store carries
// such a path.
std::u16string Units(const std::string& text);

// Command-line text as the store takes it; nothing when the bytes are not UTF-8.
std::optional<std::u16string> FromUtf8(const std::string& text);

// Paths as the command line and the engine give them (UTF-8 on Windows, bytes on POSIX) and
// back, so that on Windows no path goes through the ANSI code page.
std::filesystem::path PathOf(const std::string& narrow);
std::string Narrow(const std::filesystem::path& path);
// A path in UTF-16, as the platform layer takes it.
std::u16string WidePath(const std::filesystem::path& path);

// "2023-11-14T22:13:20Z", or empty text when the value is no date of years 1970 to 9999.
std::string UtcDate(int64_t secondsSince1970);

}  // namespace vaultry::inspect

#endif  // VAULTRY_TOOLS_INSPECT_TEXT_H
