// A host as small as it gets: it stores one configuration blob for a user and reads it back.
// Its files lie beside its executable, as every host's do. Exits 0 when the bytes come back.
#include <vaultry/Vaultry.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main() {
    CVaultry* store = CVaultry::GetInstance();
    if (store == nullptr || store->OpenDb(u"alice") != 1) {  // select the user first
        std::puts("the store could not be opened");
        return 1;
    }
    const E_DB_CONFIG_TYPE windows{7};
    const char settings[] = "window=1920x1080;theme=dark";
    const int length = static_cast<int>(sizeof settings - 1);
    const int saved = store->SavUserConfigParamBlobInfo(windows, settings, length);

    int size = 0;
    store->LoadUserConfigParamBlobInfo(windows, nullptr, size);  // a null buffer asks the length
    // A byte more, so the buffer is not null even for an empty blob (null only asks the length).
    std::vector<char> buffer(static_cast<std::size_t>(size) + 1);
    const int loaded = store->LoadUserConfigParamBlobInfo(windows, buffer.data(), size);

    try {
        store->CloseDb();  // throws only when the engine refuses to close a file
    } catch (const CppSQLite3Exception& error) {
        std::printf("a file stayed open: code %d\n", error.ErrorCode());
    }
    CVaultry::ReleaseInstance();

    const bool same = saved == 1 && loaded == 1 && size == length &&
                      std::memcmp(buffer.data(), settings, static_cast<std::size_t>(size)) == 0;
    std::printf("%s: %.*s\n", same ? "stored and read back" : "read back differs", size,
                buffer.data());
    return same ? 0 : 1;
}
