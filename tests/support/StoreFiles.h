// The five files of a store: three in the application directory, shared by every user, and two
// in the selected user's directory "<app>UserData/<user>/".
#ifndef VAULTRY_TESTS_STOREFILES_H
#define VAULTRY_TESTS_STOREFILES_H

#include <string>

namespace vaultry::test {

enum class StoreFile { Default, News, Account, User, Email };

struct StoreFileInfo {
    StoreFile file;
    const char* name;
    bool inUserDir;
};

inline constexpr StoreFileInfo kStoreFiles[] = {
    {StoreFile::Default, "DefaultParamConfig.db", false},
    {StoreFile::News, "News.db", false},
    {StoreFile::Account, "Account.db", false},
    {StoreFile::User, "ParamConfig.db", true},
    {StoreFile::Email, "Email.db", true},
};

const StoreFileInfo& InfoOf(StoreFile file);
inline const char* FileName(StoreFile file) {
    return InfoOf(file).name;
}

// "<app>UserData/<user>/".
std::string UserDir(const std::string& user);
// Where the store keeps the file once the user is selected.
std::string PathOf(StoreFile file, const std::string& user);

// The file exists and passes PRAGMA integrity_check; opened read-only, so a file the test has
// made read-only can be checked too.
void ExpectIntact(const std::string& path);
// All five files of the application directory and of the user.
void ExpectFilesIntact(const std::string& user);

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_STOREFILES_H
