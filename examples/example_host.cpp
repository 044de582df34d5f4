#include <vaultry/Vaultry.h>

#include <cstdio>

int main() {
    CVaultry* store = CVaultry::GetInstance();
    std::printf("GetInstance -> %s\n", store != nullptr ? "store" : "null");
    std::printf("OpenDb(u\"alice\") -> %d\n", store->OpenDb(u"alice"));
    CVaultry::ReleaseInstance();
    return 0;
}
