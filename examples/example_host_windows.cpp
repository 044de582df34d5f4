// An example Windows host: a client that keeps its text as wchar_t, as Windows programs do, runs
// one session against the store from the directory this program lies in, then lists the files
// the store made there with their sizes. A failure observer says why each call that fails
// returned 0.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vaultry/Diagnostics.h>
#include <vaultry/Vaultry.h>
#include <vaultry/WideText.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "DescribeFailure.h"

namespace {

using vaultry::FromWide;
using vaultry::ToWide;
using vaultry::Wide;

// The console shows UTF-8 once the program says so.
std::string Utf8(const std::wstring& text) {
    // WideCharToMultiByte fails when told to convert zero characters, so empty text is answered
    // here.
    if (text.empty()) {
        return std::string();
    }
    const int length = static_cast<int>(text.size());
    // The first call gets no buffer and returns the bytes needed; the second fills a string of
    // that size. Because the length is passed explicitly, no terminator is counted: the 6 units of
    // "Jürgen" give 7 bytes, as ü takes two.
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, &result[0], bytes, nullptr, nullptr);
    return result;
}

// What the failure observer heard during the call being shown, one line per failure.
std::string g_heard;

// The failure observer. It runs inside the failing call, under the store's lock, so it only
// keeps its line for Step to print.
void KeepFailure(const VaultryFailure* failure, void* context) {
    // Appends rather than assigns, so a call that fails at several points keeps a line for each.
    // The context is the application directory text that main registers.
    g_heard += example::DescribeFailure(
        *failure, *static_cast<const std::string*>(context),
        [](const char16_t* text) { return Utf8(ToWide(std::u16string(text))); });
}

// The call being shown has finished before this body runs, either as an argument or in an earlier
// statement, so g_heard already holds its failures. Failures of a call without its own Step, such
// as DelUserDb, appear under the next Step.
void Step(const std::wstring& call, int status, const std::wstring& result = std::wstring()) {
    std::printf("  %-56s -> %d%s%s\n%s", Utf8(call).c_str(), status, result.empty() ? "" : "  ",
                Utf8(result).c_str(), g_heard.c_str());
    // Without this, the next call would be printed with failures that are not its own.
    g_heard.clear();
}

void Section(const char* title) {
    std::printf("\n%s\n", title);
}

std::wstring ApplicationDirectory() {
    std::vector<wchar_t> path(MAX_PATH);
    DWORD length = 0;
    // A return value equal to the buffer size means the path was cut off, so the buffer doubles
    // (260, 520, 1040 and so on) until the path and its terminator fit.
    while ((length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) ==
           path.size()) {
        path.resize(path.size() * 2);
    }
    const std::wstring self(path.data(), length);
    // The last backslash stays, so callers append names directly: C:\app\host.exe gives C:\app\.
    // If the path could not be read, length is 0, rfind returns npos, npos + 1 wraps to 0 and the
    // result is empty.
    return self.substr(0, self.rfind(L'\\') + 1);
}

// Walks the tree depth first. Both root and a relative that is not empty must end in a backslash,
// since the parts are simply joined. Each level has its own entry and search handle, so a nested
// call does not disturb the search around it.
void ListFiles(const std::wstring& root, const std::wstring& relative) {
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW((root + relative + L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::wstring name = entry.cFileName;
        // Following these two entries would recurse without end. In a do-while, continue still
        // evaluates the condition, so the search moves on.
        if (name == L"." || name == L"..") {
            continue;
        }
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            ListFiles(root, relative + name + L"\\");
        } else if (name.size() > 3 && name.compare(name.size() - 3, 3, L".db") == 0) {
            // The high half is widened before the shift, because shifting a 32-bit value by 32 is
            // undefined. High 1 and low 0 give 4294967296.
            const unsigned long long size =
                (static_cast<unsigned long long>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
            // Padded by characters, not by the bytes of their UTF-8 form.
            std::wstring shown = relative + name;
            // A plain resize to 32 would cut longer paths, so the larger of the two lengths is
            // used.
            shown.resize(std::max<std::size_t>(shown.size(), 32), L' ');
            std::printf("  %s %8llu bytes\n", Utf8(shown).c_str(), size);
        }
    } while (FindNextFileW(search, &entry) != 0);
    FindClose(search);
}

}  // namespace

int main() {
    SetConsoleOutputCP(CP_UTF8);
    const std::wstring appDir = ApplicationDirectory();
    const std::string appDirText = Utf8(appDir);
    VaultrySetFailureObserver(&KeepFailure, const_cast<std::string*>(&appDirText));
    std::printf("Vaultry example Windows host\napplication directory: %s\n", Utf8(appDir).c_str());

    Section("Store and user");
    CVaultry* store = CVaultry::GetInstance();
    Step(L"CVaultry::GetInstance()", store != nullptr ? 1 : 0);
    if (store == nullptr) {
        return 1;
    }
    const std::wstring user = L"J\u00fcrgen";
    Step(L"OpenDb(L\"" + user + L"\")", store->OpenDb(Wide(user)),
         L"user directory UserData\\" + user + L"\\");
    // Names Windows cannot hold as a folder are refused before anything is made.
    for (const wchar_t* refused : {L"CON", L"a?b", L"trailing.", L"LPT1.txt"}) {
        Step(L"OpenDb(L\"" + std::wstring(refused) + L"\")", store->OpenDb(Wide(refused)),
             L"refused: not a folder name");
    }

    Section("Configuration blobs");
    const E_DB_CONFIG_TYPE kWindows{1};
    const std::string mine = "window=1920x1080;theme=dark";
    Step(L"SavUserConfigParamBlobInfo(1, 27 bytes)",
         store->SavUserConfigParamBlobInfo(kWindows, mine.data(), static_cast<int>(mine.size())));
    int length = 0;
    int status = store->LoadUserConfigParamBlobInfo(kWindows, nullptr, length);
    Step(L"LoadUserConfigParamBlobInfo(1, null buffer)", status,
         L"length " + std::to_wstring(length));
    std::string loaded(static_cast<std::size_t>(length), '\0');
    status = store->LoadUserConfigParamBlobInfo(kWindows, &loaded[0], length);
    Step(L"LoadUserConfigParamBlobInfo(1, buffer)", status,
         L"\"" + std::wstring(loaded.begin(), loaded.end()) + L"\"");

    Section("Layouts with wide names");
    const E_DB_CONFIG_TYPE kWorkspace{2};
    const std::wstring names[] = {L"\u00dcbersicht", L"\u56fe\u8868", L"Kompakt"};
    for (int i = 0; i < 3; ++i) {
        const std::string blob = "layout-" + std::to_string(i);
        Step(L"SavUserLayoutBlobInfo(2, L\"" + names[i] + L"\", ...)",
             store->SavUserLayoutBlobInfo(kWorkspace, Wide(names[i]), i, i == 0 ? 1 : 0,
                                          blob.data(), static_cast<int>(blob.size())));
    }
    Step(L"ReNameUserLayoutBlobInfo(2, L\"Kompakt\", L\"Klein\")",
         store->ReNameUserLayoutBlobInfo(kWorkspace, Wide(L"Kompakt"), Wide(L"Klein")));
    std::vector<_LayoutInfo> list;
    status = store->LoadUserAllLayoutBlobInfo(kWorkspace, list);
    std::wstring layouts;
    for (const _LayoutInfo& entry : list) {
        layouts += (layouts.empty() ? L"" : L", ") + ToWide(entry.strName);
    }
    Step(L"LoadUserAllLayoutBlobInfo(2)", status, L"[" + layouts + L"]");

    Section("Deals, mail, news and accounts");
    std::vector<st_Deal_Info_S> deals(1);
    deals[0].deal_id = 1001;
    deals[0].time = 1700000000;
    deals[0].symbol = FromWide(L"EURUSD");
    deals[0].comment = FromWide(L"\u00e9l\u00e8ve");
    Step(L"SaveDealInfo(1 deal)", store->SaveDealInfo(&deals));
    st_Deal_Info_S deal;
    status = store->LoadOneDealInfo(1001, deal);
    Step(L"LoadOneDealInfo(1001)", status, ToWide(deal.symbol) + L" " + ToWide(deal.comment));
    _E_MAIL mail;
    mail.Id = 1;
    mail.ETime = static_cast<int64_t>(std::time(nullptr));
    mail.Subject = FromWide(L"Willkommen");
    mail.Sender = FromWide(L"Handel");
    mail.Body = FromWide(L"Gr\u00fc\u00dfe");
    Step(L"SaveEmail(1)", store->SaveEmail(mail));
    std::vector<_E_MAIL> mails;
    status = store->LoadEmails(mails, static_cast<uint32_t>(mail.ETime), 0);
    Step(L"LoadEmails(now)", status,
         std::to_wstring(mails.size()) + L" mail: " +
             (mails.empty() ? std::wstring() : ToWide(mails[0].Body)));
    Step(L"SaveNews(L\"n-1\", ...)", store->SaveNews(Wide(L"n-1"), Wide(L"M\u00e4rkte fester")));
    std::u16string article;
    status = store->LoadNews(Wide(L"n-1"), article);
    Step(L"LoadNews(L\"n-1\")", status, L"\"" + ToWide(article) + L"\"");
    Step(L"SaveUserHandInfo(L\"10042\", 1, 0.5)", store->SaveUserHandInfo(Wide(L"10042"), 1, 0.5f));
    int check = 0;
    float hand = 0.0f;
    status = store->LoadDeaultHandInfo(Wide(L"10042"), check, hand);
    Step(L"LoadDeaultHandInfo(L\"10042\")", status,
         L"check " + std::to_wstring(check) + L", hand " + std::to_wstring(hand));
    store->DelUserDb();
    length = -1;
    status = store->LoadUserConfigParamBlobInfo(kWindows, nullptr, length);
    Step(L"DelUserDb(), then LoadUserConfigParamBlobInfo(1)", status,
         L"length " + std::to_wstring(length) + L": ParamConfig.db was deleted");

    Section("When a member returns 0");
    // A directory where the user's ParamConfig.db belongs, for one call. The load above made the
    // file again, so DelUserDb deletes it first: the directory can take its place only then. The
    // output says so, or a reader would take the failure for the store's doing.
    const std::wstring configFile = appDir + L"UserData\\" + user + L"\\ParamConfig.db";
    store->DelUserDb();
    CreateDirectoryW(configFile.c_str(), nullptr);
    std::printf("  -- for this demonstration, a directory is put where ParamConfig.db belongs\n");
    Step(L"SavUserConfigParamBlobInfo(1, 27 bytes)",
         store->SavUserConfigParamBlobInfo(kWindows, mine.data(), static_cast<int>(mine.size())),
         L"a directory lies at ParamConfig.db");
    RemoveDirectoryW(configFile.c_str());
    std::printf("  -- the directory is removed: the refused save stored nothing\n");

    CVaultry::ReleaseInstance();
    VaultrySetFailureObserver(nullptr, nullptr);
    Step(L"CVaultry::ReleaseInstance()", 1);

    Section("Files");
    ListFiles(appDir, L"");
    return 0;
}
