#include "store/UserName.h"

namespace vaultry {

namespace {

constexpr std::size_t kUserNameUnits = 15;

bool IsSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDFFF;
}
bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// True when every surrogate is part of a pair. The directory is made through our own UTF-8
// conversion but the files are opened through the engine's, and the two disagree on a lone
// surrogate, so such a name would put the directory and the files in different places.
bool IsWellFormed(const std::u16string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            ++i;
        } else if (IsSurrogate(text[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::u16string> StoreUserName(const char16_t* name) {
    std::u16string candidate;
    for (const char16_t* unit = name; *unit != u'\0' && candidate.size() < kUserNameUnits; ++unit) {
        candidate.push_back(*unit);
    }
    // A cut through a surrogate pair would leave half a character; keep the whole ones only.
    if (candidate.size() == kUserNameUnits && IsHighSurrogate(candidate.back()) &&
        IsLowSurrogate(name[kUserNameUnits])) {
        candidate.pop_back();
    }
    if (candidate.find_first_of(u"\\/:") != std::u16string::npos || candidate == u"." ||
        candidate == u".." || !IsWellFormed(candidate)) {
        return std::nullopt;
    }
    return candidate;
}

}  // namespace vaultry
