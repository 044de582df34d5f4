// The rule that turns the name a host passes to OpenDb into the user's directory name under
// UserData: the first 15 UTF-16 units, never half a surrogate pair. A name that is "." or "..",
// or holds \ / or : is refused, so no name leaves UserData; so is one the
// platform cannot make a folder of (platform::IsValidFolderName), so the directory and the files
// always agree on the path.
#ifndef VAULTRY_STORE_USERNAME_H
#define VAULTRY_STORE_USERNAME_H

#include <optional>
#include <string>

namespace vaultry {

// The directory name, or nothing for a name the store refuses. REQUIRES: name not null.
std::optional<std::u16string> StoreUserName(const char16_t* name);

}  // namespace vaultry

#endif  // VAULTRY_STORE_USERNAME_H
