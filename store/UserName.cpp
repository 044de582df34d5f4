#include "store/UserName.h"

#include "platform/Platform.h"

namespace vaultry {

namespace {

using platform::IsHighSurrogate;
using platform::IsLowSurrogate;

constexpr std::size_t kUserNameUnits = 15;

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
        candidate == u".." || !platform::IsValidFolderName(candidate)) {
        return std::nullopt;
    }
    return candidate;
}

}  // namespace vaultry
