/*
 * Finds where a store file lies from its row in kStoreFiles, and checks through SQLite that the
 * files of one user exist and are sound.
 */
#include "StoreFiles.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace vaultry::test {

const StoreFileInfo& InfoOf(StoreFile file) {
    for (const StoreFileInfo& info : kStoreFiles) {
        if (info.file == file) {
            return info;
        }
    }
    ADD_FAILURE() << "no such store file";
    // ADD_FAILURE does not leave the function, so a valid row must still be returned; the test has
    // failed by then.
    return kStoreFiles[0];
}

std::string UserDir(const std::string& user) {
    return AppDir() + "UserData/" + user + "/";
}

std::string PathOf(StoreFile file, const std::string& user) {
    const StoreFileInfo& info = InfoOf(file);
    return (info.inUserDir ? UserDir(user) : AppDir()) + info.name;
}

void ExpectIntact(const std::string& path) {
    if (!FileExists(path)) {
        ADD_FAILURE() << path << " is missing";
        // A missing file is reported once and never opened.
        return;
    }
    Db db(path, true);
    EXPECT_EQ(db.Scalar("PRAGMA integrity_check"), "ok") << path;
}

void ExpectFilesIntact(const std::string& user) {
    for (const StoreFileInfo& info : kStoreFiles) {
        ExpectIntact(PathOf(info.file, user));
    }
}

}  // namespace vaultry::test
