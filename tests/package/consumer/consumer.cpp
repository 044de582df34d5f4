// Stores a configuration blob and reads it back through the installed library. Exits 0 only
// when the bytes come back as stored.
#include <vaultry/Vaultry.h>

#include <cstdio>
#include <cstring>

int main() {
    CVaultry* store = CVaultry::GetInstance();
    if (store == nullptr || store->OpenDb(u"consumer") != 1) {
        std::puts("no store");
        return 1;
    }
    const unsigned char stored[] = {0x00, 0xFF, 0x10, 0x7F, 0x00};
    const E_DB_CONFIG_TYPE type{12};
    if (store->SavUserConfigParamBlobInfo(type, stored, sizeof stored) != 1) {
        std::puts("save failed");
        return 1;
    }
    unsigned char loaded[sizeof stored] = {};
    int length = 0;
    const int found = store->LoadUserConfigParamBlobInfo(type, loaded, length);
    CVaultry::ReleaseInstance();
    if (found != 1 || length != static_cast<int>(sizeof stored) ||
        std::memcmp(loaded, stored, sizeof stored) != 0) {
        std::puts("read back differs");
        return 1;
    }
    // The one exception the store lets out is catchable by type across the library boundary.
    try {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, u"probe");
    } catch (const CppSQLite3Exception& error) {
        if (error.ErrorCode() != CPPSQLITE_ERROR || error.ErrorMessage()[0] != u'C') {
            std::puts("exception type not usable");
            return 1;
        }
    }
    std::puts("consumer: stored and read back 5 bytes");
    return 0;
}
