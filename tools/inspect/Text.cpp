/*
 * Converts between UTF-16 units and UTF-8 bytes, and handles paths and UTC dates. Character checks
 * and decodes one sequence, AppendUnits and AppendUtf8 each write one code point, and the public
 * conversions are loops over these three or calls into the platform layer. Units has to undo
 * whatever StoredText writes, so a change to one needs the matching change in the other. FromUtf8
 * shares the decoder but refuses surrogates and stops at the first bad byte.
 */
#include "tools/inspect/Text.h"

#include <ctime>
#include <utility>

#include "platform/Platform.h"

namespace vaultry::inspect {

std::string ToUtf8(const std::u16string& text) {
    // The file system's narrow form is UTF-8 with the same lone-surrogate rule.
    return vaultry::platform::ToFileSystemPath(text);
}

namespace {

// The character that starts at text[i] and its length in bytes; nothing when the bytes there
// are no UTF-8 sequence. With surrogates allowed, a surrogate's three-byte form counts as one.
std::optional<std::pair<uint32_t, std::size_t>> Character(const std::string& text, std::size_t i,
                                                          bool surrogates) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t trailing = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    // Bytes 80 to BF only continue a sequence, C0 and C1 could only begin overlong forms, and
    // leads above F4 lie beyond U+10FFFF. The last test catches a sequence cut off by the end of
    // the text, before the loop would read past it.
    if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 || i + trailing >= text.size()) {
        return std::nullopt;
    }
    // The mask keeps the lead's payload: five bits for one trailing byte, four for two, three for
    // three. For E2 82 AC the code grows from 0x2 to 0x82 to 0x20AC.
    uint32_t code = trailing == 0 ? lead : lead & (0x3Fu >> trailing);
    for (std::size_t k = 1; k <= trailing; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        code = (code << 6) | (next & 0x3F);
    }
    const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, so each code point has one spelling: E0 80 80 decodes to 0, below
    // the 0x800 a three-byte form must reach. F4 90 80 80 gives 0x110000 and fails the upper
    // bound.
    if (code < smallest[trailing] || code > 0x10FFFF ||
        (!surrogates && code >= 0xD800 && code <= 0xDFFF)) {
        return std::nullopt;
    }
    return std::make_pair(code, trailing + 1);
}

void AppendUnits(std::u16string& units, uint32_t code) {
    // U+1F600 less 0x10000 is 0xF600; its upper ten bits 0x3D give D83D and its lower ten 0x200
    // give DE00.
    if (code >= 0x10000) {
        units.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
        units.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
        units.push_back(static_cast<char16_t>(code));
    }
}

void AppendUtf8(std::string& text, uint32_t code) {
    if (code < 0x80) {
        text.push_back(static_cast<char>(code));
        return;
    }
    const std::size_t trailing = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
    const unsigned char leads[] = {0, 0xC0, 0xE0, 0xF0};
    // The lead takes the bits above the trailing groups, then the loop writes six bits at a time
    // from the top: U+20AC becomes E2, 82, AC.
    text.push_back(static_cast<char>(leads[trailing] | (code >> (6 * trailing))));
    for (std::size_t k = trailing; k-- > 0;) {
        text.push_back(static_cast<char>(0x80 | ((code >> (6 * k)) & 0x3F)));
    }
}

}  // namespace

std::string StoredText(const std::u16string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (vaultry::platform::IsHighSurrogate(unit) && i + 1 < text.size() &&
            vaultry::platform::IsLowSurrogate(text[i + 1])) {
            AppendUtf8(result, 0x10000 + ((uint32_t{unit} - 0xD800) << 10) +
                                   (uint32_t{text[i + 1]} - 0xDC00));
            ++i;
        } else {
            // A lone surrogate is encoded like any other unit, so D800 becomes ED A0 80. Only
            // Character with surrogates allowed reads that back.
            AppendUtf8(result, unit);
        }
    }
    return result;
}

std::u16string Units(const std::string& text) {
    std::u16string units;
    for (std::size_t i = 0; i < text.size();) {
        const auto character = Character(text, i, true);
        if (character) {
            AppendUnits(units, character->first);
            i += character->second;
        } else {
            // ASCII always decodes, so the byte here is at least 0x80 and the unit lies in DC80 to
            // DCFF. Only one byte is consumed, so decoding resumes at the next: FF 41 gives DCFF
            // and then "A".
            units.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(text[i])));
            ++i;
        }
    }
    return units;
}

// Empty text is valid and gives an empty string, which callers must tell apart from nothing.
std::optional<std::u16string> FromUtf8(const std::string& text) {
    std::u16string result;
    for (std::size_t i = 0; i < text.size();) {
        const auto character = Character(text, i, false);
        if (!character) {
            return std::nullopt;
        }
        AppendUnits(result, character->first);
        i += character->second;
    }
    return result;
}

std::filesystem::path PathOf(const std::string& narrow) {
    return std::filesystem::u8path(narrow);
}

std::string Narrow(const std::filesystem::path& path) {
    // In C++17 u8string returns std::string; from C++20 on it returns a char8_t string and this
    // would not compile.
    return path.u8string();
}

std::u16string WidePath(const std::filesystem::path& path) {
    return vaultry::platform::FromFileSystemPath(path.u8string());
}

std::string UtcDate(int64_t secondsSince1970) {
    constexpr int64_t kLast = 253402300799;  // 9999-12-31T23:59:59Z
    // Checked before the conversion, so the year always has four digits and negative values never
    // reach gmtime.
    if (secondsSince1970 < 0 || secondsSince1970 > kLast) {
        return std::string();
    }
    const auto time = static_cast<std::time_t>(secondsSince1970);
    // The result points into storage that a later call may overwrite, so it is formatted at once
    // and copied into the returned string.
    const std::tm* calendar = std::gmtime(&time);
    char text[32];
    if (calendar == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", calendar) == 0) {
        return std::string();
    }
    return text;
}

}  // namespace vaultry::inspect
