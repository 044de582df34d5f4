// The two configuration sets as data, so one test body serves both: the default set in
// DefaultParamConfig.db, shared by every user, and the user's own set in ParamConfig.db. Their
// members are twins. They are reached through plain functions, not member pointers: one
// compiler's vptr sanitizer miscompiles calls through member pointers.
#ifndef VAULTRY_TESTS_CONFIGVARIANTS_H
#define VAULTRY_TESTS_CONFIGVARIANTS_H

#include <gtest/gtest.h>
#include <vaultry/Vaultry.h>

#include <string>
#include <vector>

#include "tests/support/fixtures/StoreFiles.h"

namespace vaultry::test {

struct ConfigVariant {
    // "Default" or "User", as parameterised test names show it.
    const char* name;
    bool user;
    VaultryFile file;
    int (*saveBlob)(CVaultry&, E_DB_CONFIG_TYPE, const void*, int);
    int (*loadBlob)(CVaultry&, E_DB_CONFIG_TYPE, void*, int&);
    int (*saveLayout)(CVaultry&, E_DB_CONFIG_TYPE, std::u16string, int, int, const void*, int);
    int (*loadLayout)(CVaultry&, E_DB_CONFIG_TYPE, std::u16string, void*, int&);
    int (*renameLayout)(CVaultry&, E_DB_CONFIG_TYPE, std::u16string, std::u16string);
    int (*deleteLayout)(CVaultry&, E_DB_CONFIG_TYPE, std::u16string);
    int (*loadList)(CVaultry&, E_DB_CONFIG_TYPE, std::vector<_LayoutInfo>&);
    // The member itself; SaveAllAsHost below calls it the way a host does.
    int (*saveList)(CVaultry&, E_DB_CONFIG_TYPE, std::vector<_LayoutInfo>*);
    // The default save-all takes over a list made with new when it succeeds; the user one
    // leaves it to the host.
    bool saveListDeletes;
};

extern const ConfigVariant kDefaultVariant;
extern const ConfigVariant kUserVariant;
inline const ConfigVariant* const kVariants[] = {&kDefaultVariant, &kUserVariant};

inline const ConfigVariant& VariantOf(bool user) {
    return user ? kUserVariant : kDefaultVariant;
}

// Runs the variant's save-all as a host does: hands it a copy of entries made with new, and
// deletes the copy unless the member took it over.
int SaveAllAsHost(CVaultry& store, const ConfigVariant& variant, E_DB_CONFIG_TYPE type,
                  const std::vector<_LayoutInfo>& entries);

// For INSTANTIATE_TEST_SUITE_P over kVariants.
std::string VariantName(const ::testing::TestParamInfo<const ConfigVariant*>& info);

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_CONFIGVARIANTS_H
