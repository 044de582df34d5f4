// The fixture for tests through the public interface: a fresh application directory and a
// fresh store for each test, released afterwards.
#ifndef VAULTRY_TESTS_STOREFIXTURE_H
#define VAULTRY_TESTS_STOREFIXTURE_H

#include <vaultry/Vaultry.h>

#include "TestSupport.h"

namespace vaultry::test {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        CVaultry::ReleaseInstance();
        ResetAppDir();
        store = CVaultry::GetInstance();
        ASSERT_NE(store, nullptr);
    }
    void TearDown() override { CVaultry::ReleaseInstance(); }

    // Selects the user and returns the user directory ("<app>UserData/<name>/").
    std::string SelectUser(const std::string& name) {
        EXPECT_EQ(store->OpenDb(U16(name).c_str()), 1);
        return AppDir() + "UserData/" + name + "/";
    }

    CVaultry* store = nullptr;
};

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_STOREFIXTURE_H
