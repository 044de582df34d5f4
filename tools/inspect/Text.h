// Text conversions at the tool's edges: UTF-8 from the command line and to the terminal, UTF-16
// inside the store, and UTC dates for the raw times the files hold.
#ifndef VAULTRY_TOOLS_INSPECT_TEXT_H
#define VAULTRY_TOOLS_INSPECT_TEXT_H

#include <cstdint>
#include <optional>
#include <string>

namespace vaultry::inspect {

// Stored text for display and JSON: always valid UTF-8 (a lone surrogate shows as U+FFFD).
std::string ToUtf8(const std::u16string& text);

// Command-line text as the store takes it; nothing when the bytes are not UTF-8.
std::optional<std::u16string> FromUtf8(const std::string& text);

// "2023-11-14T22:13:20Z", or empty text when the value is no date of years 1970 to 9999.
std::string UtcDate(int64_t secondsSince1970);

}  // namespace vaultry::inspect

#endif  // VAULTRY_TOOLS_INSPECT_TEXT_H
