#include "store/UserName.h"

#include "platform/Platform.h"

namespace vaultry {

namespace {

using platform::IsHighSurrogate;
using platform::IsLowSurrogate;

constexpr std::size_t kUserNameUnits = 15;

// The file system's narrow form has no place for half a character: every unpaired surrogate
// would become the same U+FFFD, so two names would share one directory.
bool IsWholeText(const std::u16string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            ++i;
        } else if (platform::IsSurrogate(text[i])) {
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
        candidate == u".." || !IsWholeText(candidate) || !platform::IsValidFolderName(candidate)) {
        return std::nullopt;
    }
    return candidate;
}

}  // namespace vaultry
