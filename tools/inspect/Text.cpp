#include "tools/inspect/Text.h"

#include <ctime>

#include "platform/Platform.h"

namespace vaultry::inspect {

std::string ToUtf8(const std::u16string& text) {
    // The file system's narrow form is UTF-8 with the same lone-surrogate rule.
    return vaultry::platform::ToFileSystemPath(text);
}

std::optional<std::u16string> FromUtf8(const std::string& text) {
    std::u16string result;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int trailing = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
        if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 ||
            i + static_cast<std::size_t>(trailing) >= text.size()) {
            return std::nullopt;
        }
        uint32_t code = trailing == 0 ? lead : lead & (0x3F >> trailing);
        for (int k = 1; k <= trailing; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            code = (code << 6) | (next & 0x3F);
        }
        const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < smallest[trailing] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return std::nullopt;
        }
        if (code >= 0x10000) {
            result.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            result.push_back(static_cast<char16_t>(code));
        }
        i += static_cast<std::size_t>(trailing) + 1;
    }
    return result;
}

std::string UtcDate(int64_t secondsSince1970) {
    constexpr int64_t kLast = 253402300799;  // 9999-12-31T23:59:59Z
    if (secondsSince1970 < 0 || secondsSince1970 > kLast) {
        return std::string();
    }
    const auto time = static_cast<std::time_t>(secondsSince1970);
    const std::tm* calendar = std::gmtime(&time);
    char text[32];
    if (calendar == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", calendar) == 0) {
        return std::string();
    }
    return text;
}

}  // namespace vaultry::inspect
