/*
 * Fills one table of functions for the default configuration set and one for the user's, so that a
 * test written against ConfigVariant runs on either. Each entry is a lambda without captures,
 * which converts to the plain function pointer the struct holds and forwards to one store member.
 * SaveAllAsHost adds the ownership handling that the two save-all members need.
 */
#include "tests/support/catalogue/ConfigVariants.h"

#include <memory>
#include <utility>

namespace vaultry::test {

// The entries are matched to the fields by position. A lambda that called the user set's twin
// would still compile, so check the member names when editing.
const ConfigVariant kDefaultVariant{
    "Default",
    false,
    VAULTRY_FILE_DEFAULT_PARAM_CONFIG,
    [](CVaultry& s, E_DB_CONFIG_TYPE t, const void* b, int n) {
        return s.SaveDefaultConfigParamBlobInfo(t, b, n);
    },
    [](CVaultry& s, E_DB_CONFIG_TYPE t, void* b, int& n) {
        // The size is passed by reference all the way, so a value the member writes to it reaches
        // the test.
        return s.LoadDefaultConfigParamBlobInfo(t, b, n);
    },
    [](CVaultry& s, E_DB_CONFIG_TYPE t, std::u16string name, int i, int d, const void* b, int n) {
        return s.SavDefaultLayoutBlobInfo(t, std::move(name), i, d, b, n);
    },
    [](CVaultry& s, E_DB_CONFIG_TYPE t, std::u16string name, void* b, int& n) {
        return s.LoadDefaultLayoutBlobInfo(t, std::move(name), b, n);
    },
    [](CVaultry& s, E_DB_CONFIG_TYPE t, std::u16string from, std::u16string to) {
        return s.ReNameDefaultLayoutBlobInfo(t, std::move(from), std::move(to));
    },
    [](CVaultry& s, E_DB_CONFIG_TYPE t, std::u16string name) {
        return s.DelDefaultLayoutBlobInfo(t, std::move(name));
    },
    [](CVaultry& s, E_DB_CONFIG_TYPE t, std::vector<_LayoutInfo>& list) {
        return s.LoadDefaultAllLayoutBlobInfo(t, list);
    },
    [](CVaultry& s, E_DB_CONFIG_TYPE t, std::vector<_LayoutInfo>* list) {
        return s.SaveDefaultAllLayoutBlobInfo(t, list);
    },
    true};

const ConfigVariant kUserVariant{
    "User",
    true,
    VAULTRY_FILE_USER_PARAM_CONFIG,
    [](CVaultry& s, E_DB_CONFIG_TYPE t, const void* b, int n) {
        return s.SavUserConfigParamBlobInfo(t, b, n);
    },
    [](CVaultry& s, E_DB_CONFIG_TYPE t, void* b, int& n) {
        return s.LoadUserConfigParamBlobInfo(t, b, n);
    },
    [](CVaultry& s, E_DB_CONFIG_TYPE t, std::u16string name, int i, int d, const void* b, int n) {
        return s.SavUserLayoutBlobInfo(t, std::move(name), i, d, b, n);
    },
    [](CVaultry& s, E_DB_CONFIG_TYPE t, std::u16string name, void* b, int& n) {
        return s.LoadUserLayoutBlobInfo(t, std::move(name), b, n);
    },
    [](CVaultry& s, E_DB_CONFIG_TYPE t, std::u16string from, std::u16string to) {
        return s.ReNameUserLayoutBlobInfo(t, std::move(from), std::move(to));
    },
    [](CVaultry& s, E_DB_CONFIG_TYPE t, std::u16string name) {
        return s.DelUserLayoutBlobInfo(t, std::move(name));
    },
    [](CVaultry& s, E_DB_CONFIG_TYPE t, std::vector<_LayoutInfo>& list) {
        return s.LoadUserAllLayoutBlobInfo(t, list);
    },
    [](CVaultry& s, E_DB_CONFIG_TYPE t, std::vector<_LayoutInfo>* list) {
        return s.SaveUserAllLayoutBlobInfo(t, list);
    },
    false};

int SaveAllAsHost(CVaultry& store, const ConfigVariant& variant, E_DB_CONFIG_TYPE type,
                  const std::vector<_LayoutInfo>& entries) {
    // A heap copy, because the default member may delete the list it is given; the caller's
    // entries stay untouched.
    auto list = std::make_unique<std::vector<_LayoutInfo>>(entries);
    const int result = variant.saveList(store, type, list.get());
    // Ownership passes only on a result of 1 from a variant that deletes. After a default save
    // that returns 0, or any user save, the unique_ptr still frees the copy; releasing it then
    // would leak, and keeping it after a successful default save would delete it twice.
    if (result == 1 && variant.saveListDeletes) {
        static_cast<void>(list.release());  // the member has deleted it
    }
    return result;
}

// GoogleTest needs these names to be unique within a suite and made of letters and digits, which a
// new variant's name must respect.
std::string VariantName(const ::testing::TestParamInfo<const ConfigVariant*>& info) {
    return info.param->name;
}

}  // namespace vaultry::test
