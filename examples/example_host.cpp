// An example host: one session of a trading client against the store, from a fresh application
// directory (the directory this program lies in). It prints each call with its status, for the
// members that return one, and what came back, then the files the store made with their sizes.
// A failure observer says why the one call that fails returned 0. `vaultry-inspect APP_DIR`
// shows what those files hold.
#include <unistd.h>
#include <vaultry/Diagnostics.h>
#include <vaultry/Vaultry.h>

#include "DescribeFailure.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string Narrow(const std::u16string& text) {
    std::string result;
    for (const char16_t unit : text) {
        result.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return result;
}

// What the failure observer heard during the call being shown, one line per failure.
std::string g_heard;

// One call: its status (1 success, 0 failure) and what came back, then why it failed.
void Step(const char* call, int status, const std::string& result = std::string()) {
    // The width pads but does not cut, so a longer call text pushes its status to the right. The
    // heard lines follow the newline directly because each brings its own. The call being shown
    // ran while the arguments were evaluated, so its failures are already in g_heard.
    std::printf("  %-52s %6d%s%s\n%s", call, status, result.empty() ? "" : "  ", result.c_str(),
                g_heard.c_str());
    // Without this the next Step would print the same failures again under another call.
    g_heard.clear();
}

// A call that returns no status: only what came back, in the result column.
void Returns(const char* call, const std::string& result) {
    // The empty string fills the six places of the status, which puts the result in the same
    // column as Step's.
    std::printf("  %-52s %6s  %s\n", call, "", result.c_str());
}

// What the example itself did between calls, so that no one takes it for the store's doing.
void Note(const char* text) {
    std::printf("  -- %s\n", text);
}

void Section(const char* title) {
    std::printf("\n%s\n", title);
}

// Entries keep the list's order, written as name, '#', index and a star for the default: the three
// layouts first saved in main read "[Trading#0*, Charts#1, Compact#2]". An empty list gives "[]".
std::string Layouts(const std::vector<_LayoutInfo>& list) {
    std::string text;
    for (const _LayoutInfo& entry : list) {
        text += (text.empty() ? "" : ", ") + Narrow(entry.strName) + "#" +
                std::to_string(entry.nIndex) + (entry.nDefault != 0 ? "*" : "");
    }
    return "[" + text + "]";
}

// The failure observer. It runs inside the failing call, under the store's lock, so it only
// keeps its line for Step to print.
void KeepFailure(const VaultryFailure* failure, void* context) {
    // The context is the address of main's appDir, cut from the front of the path. The line is
    // built as a string of its own, so nothing here points into the failure record after the
    // return.
    g_heard += example::DescribeFailure(*failure, *static_cast<const std::string*>(context),
                                        [](const char16_t* text) { return Narrow(text); });
}

std::string ApplicationDirectory() {
    char path[4096];
    // readlink writes no terminator; the string is therefore built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    // The fallback also ends in a slash, because main appends "UserData/..." to the result without
    // adding one.
    if (length <= 0) {
        return "./";
    }
    const std::string self(path, static_cast<std::size_t>(length));
    // The slash itself is kept: for "/opt/app/host" the last one is at 8, so the first 9
    // characters, "/opt/app/", remain.
    return self.substr(0, self.rfind('/') + 1);
}

// The database files under the application directory, sorted, with their sizes.
void ListFiles(const std::string& root) {
    std::vector<std::pair<std::string, std::uintmax_t>> files;
    std::error_code error;
    // With the error argument, a root that cannot be opened gives an iterator already at its end,
    // and the list stays empty instead of the constructor throwing.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
        // The extension must match whole, so an engine side file such as "Email.db-journal", whose
        // extension is ".db-journal", is left out.
        if (entry.is_regular_file(error) && entry.path().extension() == ".db") {
            files.emplace_back(entry.path().lexically_relative(root).generic_string(),
                               entry.file_size(error));
        }
    }
    // Directory order is unspecified; sorting by path, the first of each pair, makes the listing
    // repeatable.
    std::sort(files.begin(), files.end());
    std::size_t width = 0;
    for (const auto& file : files) {
        width = std::max(width, file.first.size());
    }
    for (const auto& [path, size] : files) {
        std::printf("  %-*s %8ju bytes\n", static_cast<int>(width), path.c_str(), size);
    }
}

}  // namespace

int main() {
    const std::string appDir = ApplicationDirectory();
    VaultrySetFailureObserver(&KeepFailure, const_cast<std::string*>(&appDir));
    std::printf("Vaultry example host\napplication directory (this program's): %s\n",
                appDir.c_str());

    std::printf("\n  %-52s %6s  %s\n", "call", "status", "result");
    Section("Store and user");
    CVaultry* store = CVaultry::GetInstance();
    Returns("CVaultry::GetInstance()", store != nullptr ? "the store" : "null: no memory");
    if (store == nullptr) {
        return 1;
    }
    Step("OpenDb(u\"alice\")", store->OpenDb(u"alice"), "user directory UserData/alice/");

    Section("Configuration blobs");
    const E_DB_CONFIG_TYPE kWindows{1};
    const std::string defaults = "window=1280x800;theme=light";
    const std::string mine = "window=1920x1080;theme=dark;chart=candles";
    Step("SaveDefaultConfigParamBlobInfo(1, 27 bytes)",
         store->SaveDefaultConfigParamBlobInfo(kWindows, defaults.data(),
                                               static_cast<int>(defaults.size())));
    Step("SavUserConfigParamBlobInfo(1, 41 bytes)",
         store->SavUserConfigParamBlobInfo(kWindows, mine.data(), static_cast<int>(mine.size())));
    int length = 0;
    int status = store->LoadUserConfigParamBlobInfo(kWindows, nullptr, length);
    Step("LoadUserConfigParamBlobInfo(1, null buffer)", status, "length " + std::to_string(length));
    std::string loaded(static_cast<std::size_t>(length), '\0');
    status = store->LoadUserConfigParamBlobInfo(kWindows, &loaded[0], length);
    Step("LoadUserConfigParamBlobInfo(1, buffer)", status, "\"" + loaded + "\"");
    std::string shared(64, '\0');
    status = store->LoadDefaultConfigParamBlobInfo(kWindows, &shared[0], length);
    shared.resize(static_cast<std::size_t>(length));
    Step("LoadDefaultConfigParamBlobInfo(1, buffer)", status, "\"" + shared + "\"");

    Section("Layouts");
    const E_DB_CONFIG_TYPE kWorkspace{2};
    const char16_t* names[] = {u"Trading", u"Charts", u"Compact"};
    for (int i = 0; i < 3; ++i) {
        const std::string blob = "layout-" + std::to_string(i);
        const std::string call = "SavUserLayoutBlobInfo(2, \"" + Narrow(names[i]) + "\", " +
                                 std::to_string(i) + ", " + (i == 0 ? "1" : "0") + ", ...)";
        Step(call.c_str(),
             store->SavUserLayoutBlobInfo(kWorkspace, names[i], i, i == 0 ? 1 : 0, blob.data(),
                                          static_cast<int>(blob.size())));
    }
    std::vector<_LayoutInfo> list;
    status = store->LoadUserAllLayoutBlobInfo(kWorkspace, list);
    Step("LoadUserAllLayoutBlobInfo(2)", status, Layouts(list));
    // The host drags "Compact" to the front and makes it the default.
    for (_LayoutInfo& entry : list) {
        entry.nIndex = entry.strName == u"Compact" ? 0 : entry.nIndex + 1;
        entry.nDefault = entry.strName == u"Compact" ? 1 : 0;
    }
    Step("SaveUserAllLayoutBlobInfo(2, reordered)",
         store->SaveUserAllLayoutBlobInfo(kWorkspace, &list));
    list.clear();
    status = store->LoadUserAllLayoutBlobInfo(kWorkspace, list);
    Step("LoadUserAllLayoutBlobInfo(2)", status, Layouts(list));
    // The shared default set: the store takes a list made with new and deletes it on success.
    Step("SavDefaultLayoutBlobInfo(2, \"Standard\", 0, 1, ...)",
         store->SavDefaultLayoutBlobInfo(kWorkspace, u"Standard", 0, 1, "std", 3));
    Step("SavDefaultLayoutBlobInfo(2, \"Wide\", 1, 0, ...)",
         store->SavDefaultLayoutBlobInfo(kWorkspace, u"Wide", 1, 0, "wide", 4));
    auto* defaultList = new std::vector<_LayoutInfo>{{u"Wide", 0, 1}, {u"Standard", 1, 0}};
    status = store->SaveDefaultAllLayoutBlobInfo(kWorkspace, defaultList);
    if (status != 1) {
        delete defaultList;  // after a failure the list is still ours
    }
    Step("SaveDefaultAllLayoutBlobInfo(2, new list)", status, "the store released the list");
    list.clear();
    status = store->LoadDefaultAllLayoutBlobInfo(kWorkspace, list);
    Step("LoadDefaultAllLayoutBlobInfo(2)", status, Layouts(list));
    length = 0;
    std::string layout(32, '\0');
    status = store->LoadUserLayoutBlobInfo(kWorkspace, u"Charts", &layout[0], length);
    layout.resize(static_cast<std::size_t>(length));
    Step("LoadUserLayoutBlobInfo(2, \"Charts\")", status, "\"" + layout + "\"");

    Section("Deal history");
    std::vector<st_Deal_Info_S> page;
    for (uint64_t i = 1; i <= 5; ++i) {
        st_Deal_Info_S deal;
        deal.deal_id = 1000 + i;
        deal.order_id = 500 + i;
        deal.time = 1700000000 + i * 60;
        deal.symbol = i % 2 != 0 ? u"EURUSD" : u"XAUUSD";
        deal.type = static_cast<uint8_t>(i % 2);
        deal.volume = 0.1 * static_cast<double>(i);
        deal.price = i % 2 != 0 ? 1.0850 : 1975.5;
        deal.profit = 12.5 * static_cast<double>(i) - 30.0;
        page.push_back(deal);
    }
    Step("SaveDealInfo(5 deals)", store->SaveDealInfo(&page));
    std::vector<st_Deal_Info_S> recent;
    uint64_t lastDealId = 0;
    const uint64_t after = 1700000000 + 2 * 60;
    status = store->LoadDealInfo(after, lastDealId, recent);
    Step("LoadDealInfo(after the second deal)", status,
         std::to_string(recent.size()) + " deals, last id " + std::to_string(lastDealId));
    st_Deal_Info_S one;
    status = store->LoadOneDealInfo(1004, one);
    Step("LoadOneDealInfo(1004)", status,
         Narrow(one.symbol) + " volume " + std::to_string(one.volume) + " profit " +
             std::to_string(one.profit));

    Section("Mailbox");
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const char16_t* subjects[] = {u"Welcome", u"Margin call", u"Statement"};
    for (int i = 0; i < 3; ++i) {
        _E_MAIL mail;
        mail.Id = static_cast<uint64_t>(i + 1);
        mail.ETime = now - i * 3600;
        mail.Subject = subjects[i];
        mail.Sender = u"Dealing desk";
        mail.Body = u"Body of mail " + std::u16string(1, static_cast<char16_t>(u'1' + i));
        Step(("SaveEmail(" + std::to_string(i + 1) + ", \"" + Narrow(subjects[i]) + "\")").c_str(),
             store->SaveEmail(mail));
    }
    Step("SetEmailReadFlag(1, 1)", store->SetEmailReadFlag(1, 1));
    Step("SetEmailDeleteFalg(3, 1)", store->SetEmailDeleteFalg(3, 1));
    std::vector<_E_MAIL> mails;
    status = store->LoadEmails(mails, static_cast<uint32_t>(now), 1);
    std::string inbox;
    for (const _E_MAIL& mail : mails) {
        inbox += (inbox.empty() ? "" : ", ") + Narrow(mail.Subject) +
                 (mail.ReadFlag != 0 ? " (read)" : "");
    }
    Step("LoadEmails(now, purge)", status, "[" + inbox + "]");
    Returns("LoadLocalEmailsMaxID(loaded mails)",
            "greatest id " + std::to_string(store->LoadLocalEmailsMaxID(mails)));

    Section("News and accounts (shared by the installation)");
    Step("SaveNews(\"n-1\", ...)", store->SaveNews(u"n-1", u"Markets open higher"));
    std::u16string article;
    status = store->LoadNews(u"n-1", article);
    Step("LoadNews(\"n-1\")", status, "\"" + Narrow(article) + "\"");
    Step("SaveUserHandInfo(\"10042\", 1, 0.5)", store->SaveUserHandInfo(u"10042", 1, 0.5f));
    int check = 0;
    float hand = 0.0f;
    status = store->LoadDeaultHandInfo(u"10042", check, hand);
    Step("LoadDeaultHandInfo(\"10042\")", status,
         "check " + std::to_string(check) + ", hand " + std::to_string(hand));

    Section("Second user");
    Step("OpenDb(u\"bob\")", store->OpenDb(u"bob"));
    length = -1;
    status = store->LoadUserConfigParamBlobInfo(kWindows, nullptr, length);
    Step("LoadUserConfigParamBlobInfo(1, null buffer)", status,
         "length " + std::to_string(length) + ": alice's blob is not bob's");
    recent.clear();
    status = store->LoadDealInfo(0, lastDealId, recent);
    Step("LoadDealInfo(after 0)", status, std::to_string(recent.size()) + " deals");
    status = store->LoadEmails(mails, static_cast<uint32_t>(now), 0);
    Step("LoadEmails(now)", status, std::to_string(mails.size()) + " mails");
    article.clear();
    status = store->LoadNews(u"n-1", article);
    Step("LoadNews(\"n-1\")", status, "\"" + Narrow(article) + "\": shared");
    status = store->LoadDeaultHandInfo(u"10042", check, hand);
    Step("LoadDeaultHandInfo(\"10042\")", status,
         "check " + std::to_string(check) + ", hand " + std::to_string(hand) + ": shared");

    Section("When a member returns 0");
    // Something not a file where bob's Email.db belongs, for one call; then the file is back.
    // The output says so, or a reader would take the failure, and the healthy file listed after
    // it, for the store's doing.
    const std::string mailbox = appDir + "UserData/bob/Email.db";
    store->CloseDb();
    std::filesystem::rename(mailbox, mailbox + ".aside");
    std::filesystem::create_directory(mailbox);
    Note("for this demonstration, bob's Email.db is set aside and a directory put in its place");
    _E_MAIL statement;
    statement.Id = 4;
    statement.ETime = now;
    statement.Subject = u"Statement";
    Step("SaveEmail(4, \"Statement\")", store->SaveEmail(statement),
         "a directory lies at UserData/bob/Email.db");
    std::filesystem::remove(mailbox);
    std::filesystem::rename(mailbox + ".aside", mailbox);
    Note("the directory is removed and bob's Email.db put back");
    mails.clear();
    status = store->LoadEmails(mails, static_cast<uint32_t>(now), 0);
    Step("LoadEmails(now)", status,
         std::to_string(mails.size()) + " mails: the mail SaveEmail refused is not stored");

    CVaultry::ReleaseInstance();
    VaultrySetFailureObserver(nullptr, nullptr);
    Returns("CVaultry::ReleaseInstance()", "the store and its connections are gone");

    Section("Files");
    ListFiles(appDir);
    return 0;
}
