#include <vaultry/Vaultry.h>

#include <cstdio>

int main() {
    CVaultry* store = CVaultry::GetInstance();
    std::printf("GetInstance -> %s\n", store != nullptr ? "store" : "null");
    std::printf("OpenDb(u\"alice\") -> %d\n", store->OpenDb(u"alice"));
    const char blob[] = "hello";
    std::printf("save -> %d\n", store->SavUserConfigParamBlobInfo(E_DB_CONFIG_TYPE{7}, blob, 5));
    std::printf("save -> %d\n", store->SaveDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE{7}, blob, 5));
    char out[16] = {};
    int length = -1;
    std::printf("load -> %d len %d\n", store->LoadUserConfigParamBlobInfo(E_DB_CONFIG_TYPE{7}, out, length), length);
    std::printf("out %s\n", out);
    CVaultry::ReleaseInstance();
    return 0;
}
