#include "tests/support/catalogue/MemberCatalogue.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

#include "tests/support/catalogue/MemberCatalogueData.h"
#include "tests/support/model/StoreModel.h"

namespace vaultry::test {

namespace {

using namespace catalogue;

constexpr E_DB_CONFIG_TYPE kConfig{kCatalogueConfigType};
constexpr E_DB_CONFIG_TYPE kLayout{kCatalogueLayoutType};
// The null-bytes forms store under a type of their own, outside CatalogueScope.
constexpr E_DB_CONFIG_TYPE kNullBlob{4};

// A blob load as a host makes it: the length first, then the whole blob.
template <class Load>
int LoadWhole(Load&& load, MemberResult& result) {
    int length = 0;
    if (load(nullptr, length) != 1 || length < 0) {
        return 0;
    }
    result.probedLength = length;
    result.bytes.assign(static_cast<std::size_t>(length), '\0');
    int copied = 0;
    const int status = load(result.bytes.data(), copied);
    result.bytes.resize(static_cast<std::size_t>(copied < 0 ? 0 : copied));
    return status;
}

// The default save-all takes over a list made with new only when it returns 1.
template <class SaveAll>
int SaveAllAsHost(SaveAll&& saveAll, bool takesOverTheList) {
    auto list = std::make_unique<std::vector<_LayoutInfo>>(SaveAllList());
    const int status = saveAll(list.get());
    if (status == 1 && takesOverTheList) {
        static_cast<void>(list.release());
    }
    return status;
}

int SaveLayoutRow(CVaultry& s, bool user, const LayoutRow& row) {
    return user ? s.SavUserLayoutBlobInfo(kLayout, row.name, row.index, row.mark, row.bytes,
                                          Length(row.bytes))
                : s.SavDefaultLayoutBlobInfo(kLayout, row.name, row.index, row.mark, row.bytes,
                                             Length(row.bytes));
}

}  // namespace

const Member kMembers[] = {
    {MemberId::GetInstance, "GetInstance", Reach::Nothing, StoreFile::Default, Access::Read,
     [](CVaultry& s, MemberResult&) { return CVaultry::GetInstance() == &s ? 1 : 0; }},
    {MemberId::ReleaseInstance, "ReleaseInstance", Reach::Connections, StoreFile::Account,
     Access::Write,
     [](CVaultry&, MemberResult&) {
         CVaultry::ReleaseInstance();
         CVaultry* again = CVaultry::GetInstance();
         return again != nullptr && again->OpenDb(kCatalogueUser) == 1 ? 1 : 0;
     }},
    {MemberId::OpenDb, "OpenDb", Reach::Connections, StoreFile::User, Access::Write,
     [](CVaultry& s, MemberResult&) { return s.OpenDb(kCatalogueUser); }},
    {MemberId::CloseDb, "CloseDb", Reach::Connections, StoreFile::News, Access::Write,
     [](CVaultry& s, MemberResult&) {
         s.CloseDb();
         return 1;
     }},
    {MemberId::DelUserDb, "DelUserDb", Reach::Connections, StoreFile::User, Access::Write,
     [](CVaultry& s, MemberResult&) {
         s.DelUserDb();
         return 1;
     }},
    {MemberId::SaveDefaultConfigParamBlobInfo, "SaveDefaultConfigParamBlobInfo", Reach::File,
     StoreFile::Default, Access::Write,
     [](CVaultry& s, MemberResult&) {
         const BlobWrite& w = kBlobWrites[0];
         return s.SaveDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE{w.type}, w.bytes,
                                                 Length(w.bytes));
     }},
    {MemberId::SavUserConfigParamBlobInfo, "SavUserConfigParamBlobInfo", Reach::File,
     StoreFile::User, Access::Write,
     [](CVaultry& s, MemberResult&) {
         const BlobWrite& w = kBlobWrites[1];
         return s.SavUserConfigParamBlobInfo(E_DB_CONFIG_TYPE{w.type}, w.bytes, Length(w.bytes));
     }},
    {MemberId::LoadDefaultConfigParamBlobInfo, "LoadDefaultConfigParamBlobInfo", Reach::File,
     StoreFile::Default, Access::Read,
     [](CVaultry& s, MemberResult& r) {
         return LoadWhole(
             [&](void* buffer, int& length) {
                 return s.LoadDefaultConfigParamBlobInfo(kConfig, buffer, length);
             },
             r);
     }},
    {MemberId::LoadUserConfigParamBlobInfo, "LoadUserConfigParamBlobInfo", Reach::File,
     StoreFile::User, Access::Read,
     [](CVaultry& s, MemberResult& r) {
         return LoadWhole(
             [&](void* buffer, int& length) {
                 return s.LoadUserConfigParamBlobInfo(kConfig, buffer, length);
             },
             r);
     }},
    {MemberId::SavUserLayoutBlobInfo, "SavUserLayoutBlobInfo", Reach::File, StoreFile::User,
     Access::Write,
     [](CVaultry& s, MemberResult&) { return SaveLayoutRow(s, true, kLayoutWrites[1]); }},
    {MemberId::SavDefaultLayoutBlobInfo, "SavDefaultLayoutBlobInfo", Reach::File,
     StoreFile::Default, Access::Write,
     [](CVaultry& s, MemberResult&) { return SaveLayoutRow(s, false, kLayoutWrites[0]); }},
    {MemberId::LoadUserLayoutBlobInfo, "LoadUserLayoutBlobInfo", Reach::File, StoreFile::User,
     Access::Read,
     [](CVaultry& s, MemberResult& r) {
         return LoadWhole(
             [&](void* buffer, int& length) {
                 return s.LoadUserLayoutBlobInfo(kLayout, kLoadedLayout, buffer, length);
             },
             r);
     }},
    {MemberId::LoadDefaultLayoutBlobInfo, "LoadDefaultLayoutBlobInfo", Reach::File,
     StoreFile::Default, Access::Read,
     [](CVaultry& s, MemberResult& r) {
         return LoadWhole(
             [&](void* buffer, int& length) {
                 return s.LoadDefaultLayoutBlobInfo(kLayout, kLoadedLayout, buffer, length);
             },
             r);
     }},
    {MemberId::DelUserLayoutBlobInfo, "DelUserLayoutBlobInfo", Reach::File, StoreFile::User,
     Access::Write,
     [](CVaultry& s, MemberResult&) { return s.DelUserLayoutBlobInfo(kLayout, kDeletedLayout); }},
    {MemberId::DelDefaultLayoutBlobInfo, "DelDefaultLayoutBlobInfo", Reach::File,
     StoreFile::Default, Access::Write,
     [](CVaultry& s, MemberResult&) {
         return s.DelDefaultLayoutBlobInfo(kLayout, kDeletedLayout);
     }},
    {MemberId::ReNameUserLayoutBlobInfo, "ReNameUserLayoutBlobInfo", Reach::File, StoreFile::User,
     Access::Write,
     [](CVaultry& s, MemberResult&) {
         return s.ReNameUserLayoutBlobInfo(kLayout, kRenamedFrom, kRenamedTo);
     }},
    {MemberId::ReNameDefaultLayoutBlobInfo, "ReNameDefaultLayoutBlobInfo", Reach::File,
     StoreFile::Default, Access::Write,
     [](CVaultry& s, MemberResult&) {
         return s.ReNameDefaultLayoutBlobInfo(kLayout, kRenamedFrom, kRenamedTo);
     }},
    {MemberId::LoadUserAllLayoutBlobInfo, "LoadUserAllLayoutBlobInfo", Reach::File, StoreFile::User,
     Access::Read,
     [](CVaultry& s, MemberResult& r) { return s.LoadUserAllLayoutBlobInfo(kLayout, r.layouts); }},
    {MemberId::LoadDefaultAllLayoutBlobInfo, "LoadDefaultAllLayoutBlobInfo", Reach::File,
     StoreFile::Default, Access::Read,
     [](CVaultry& s, MemberResult& r) {
         return s.LoadDefaultAllLayoutBlobInfo(kLayout, r.layouts);
     }},
    {MemberId::SaveUserAllLayoutBlobInfo, "SaveUserAllLayoutBlobInfo", Reach::File, StoreFile::User,
     Access::Write,
     [](CVaultry& s, MemberResult&) {
         return SaveAllAsHost(
             [&](std::vector<_LayoutInfo>* list) {
                 return s.SaveUserAllLayoutBlobInfo(kLayout, list);
             },
             false);
     }},
    {MemberId::SaveDefaultAllLayoutBlobInfo, "SaveDefaultAllLayoutBlobInfo", Reach::File,
     StoreFile::Default, Access::Write,
     [](CVaultry& s, MemberResult&) {
         return SaveAllAsHost(
             [&](std::vector<_LayoutInfo>* list) {
                 return s.SaveDefaultAllLayoutBlobInfo(kLayout, list);
             },
             true);
     }},
    {MemberId::SaveNews, "SaveNews", Reach::File, StoreFile::News, Access::Write,
     [](CVaultry& s, MemberResult&) { return s.SaveNews(kSavedNews.id, kSavedNews.content); }},
    {MemberId::LoadNews, "LoadNews", Reach::File, StoreFile::News, Access::Read,
     [](CVaultry& s, MemberResult& r) { return s.LoadNews(kPlantedNews.id, r.content); }},
    {MemberId::SaveUserHandInfo, "SaveUserHandInfo", Reach::File, StoreFile::Account, Access::Write,
     [](CVaultry& s, MemberResult&) {
         return s.SaveUserHandInfo(kSavedHand.account, kSavedHand.check, kSavedHand.hand);
     }},
    {MemberId::LoadDeaultHandInfo, "LoadDeaultHandInfo", Reach::File, StoreFile::Account,
     Access::Read,
     [](CVaultry& s, MemberResult& r) {
         return s.LoadDeaultHandInfo(kPlantedHand.account, r.check, r.hand);
     }},
    {MemberId::SaveDealInfo, "SaveDealInfo", Reach::File, StoreFile::User, Access::Write,
     [](CVaultry& s, MemberResult&) {
         const std::vector<st_Deal_Info_S> deals = SavedDeals();
         return s.SaveDealInfo(&deals);
     }},
    {MemberId::LoadDealInfo, "LoadDealInfo", Reach::File, StoreFile::User, Access::Read,
     [](CVaultry& s, MemberResult& r) {
         const uint64_t after = 0;
         return s.LoadDealInfo(after, r.lastDealId, r.deals);
     }},
    {MemberId::LoadOneDealInfo, "LoadOneDealInfo", Reach::File, StoreFile::User, Access::Read,
     [](CVaultry& s, MemberResult& r) { return s.LoadOneDealInfo(PlantedDeal().deal_id, r.deal); }},
    {MemberId::SaveEmail, "SaveEmail", Reach::File, StoreFile::Email, Access::Write,
     [](CVaultry& s, MemberResult&) { return s.SaveEmail(SavedMail()); }},
    {MemberId::SetEmailReadFlag, "SetEmailReadFlag", Reach::File, StoreFile::Email, Access::Write,
     [](CVaultry& s, MemberResult&) {
         return s.SetEmailReadFlag(static_cast<int>(PlantedMails()[0].Id), 0);
     }},
    {MemberId::SetEmailDeleteFalg, "SetEmailDeleteFalg", Reach::File, StoreFile::Email,
     Access::Write,
     [](CVaultry& s, MemberResult&) {
         return s.SetEmailDeleteFalg(static_cast<int>(PlantedMails()[0].Id), 1);
     }},
    {MemberId::LoadEmails, "LoadEmails", Reach::File, StoreFile::Email, Access::Read,
     [](CVaultry& s, MemberResult& r) {
         return s.LoadEmails(r.mails, kCatalogueMailReference, 0);
     }},
    {MemberId::LoadEmailsPurging, "LoadEmails, purging", Reach::File, StoreFile::Email,
     Access::Write,
     [](CVaultry& s, MemberResult& r) {
         return s.LoadEmails(r.mails, kCatalogueMailReference, 1);
     }},
    {MemberId::LoadLocalEmailsMaxID, "LoadLocalEmailsMaxID", Reach::Nothing, StoreFile::Email,
     Access::Read,
     [](CVaultry& s, MemberResult& r) {
         r.maxId = s.LoadLocalEmailsMaxID(PlantedMails());
         return 1;
     }},
};

const std::size_t kMemberCount = sizeof kMembers / sizeof kMembers[0];

std::vector<const Member*> MembersOn(StoreFile file) {
    std::vector<const Member*> members;
    for (const Member& member : kMembers) {
        if (member.reach == Reach::File && member.file == file) {
            members.push_back(&member);
        }
    }
    return members;
}

namespace {

// The text forms' layouts: a type of their own for the saves, another for the renames (a rename
// onto a name the type holds is refused), neither used by the baseline.
constexpr E_DB_CONFIG_TYPE kTextLayouts{2};
constexpr E_DB_CONFIG_TYPE kRenamedTextLayouts{3};
constexpr E_DB_CONFIG_TYPE kDeletedTextLayouts{6};
constexpr E_DB_CONFIG_TYPE kPlacedTextLayouts{7};
constexpr uint32_t kTextMailTime = 1000000000;

std::u16string Ascii(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

int SaveTextLayout(CVaultry& s, bool user, E_DB_CONFIG_TYPE type, int index,
                   const std::u16string& name) {
    std::string bytes;
    for (const char16_t unit : TextPayload(index % 100)) {
        bytes.push_back(static_cast<char>(unit));
    }
    const int length = Length(bytes.c_str());
    return user ? s.SavUserLayoutBlobInfo(type, name, index, 0, bytes.data(), length)
                : s.SavDefaultLayoutBlobInfo(type, name, index, 0, bytes.data(), length);
}

// The payload of the layout listed with the index, provided the list shows it under the name
// and the name finds it.
std::u16string ReadTextLayout(CVaultry& s, bool user, E_DB_CONFIG_TYPE type, int index,
                              const std::u16string& name) {
    std::vector<_LayoutInfo> list;
    user ? s.LoadUserAllLayoutBlobInfo(type, list) : s.LoadDefaultAllLayoutBlobInfo(type, list);
    const auto entry = std::find_if(list.begin(), list.end(),
                                    [&](const _LayoutInfo& e) { return e.nIndex == index; });
    if (entry == list.end() || entry->strName != name) {
        return u"<listed under another name>";
    }
    char buffer[16] = {};
    int length = 0;
    user ? s.LoadUserLayoutBlobInfo(type, name, buffer, length)
         : s.LoadDefaultLayoutBlobInfo(type, name, buffer, length);
    return Ascii(std::string(buffer, static_cast<std::size_t>(length < 0 ? 0 : length)));
}

TextForm LayoutNameForm(bool user) {
    if (user) {
        return {"user layout name", true,
                [](CVaultry& s, int i, const std::u16string& t) {
                    return SaveTextLayout(s, true, kTextLayouts, i, t);
                },
                [](CVaultry& s, int i, const std::u16string& t) {
                    return ReadTextLayout(s, true, kTextLayouts, i, t);
                }};
    }
    return {"default layout name", true,
            [](CVaultry& s, int i, const std::u16string& t) {
                return SaveTextLayout(s, false, kTextLayouts, i, t);
            },
            [](CVaultry& s, int i, const std::u16string& t) {
                return ReadTextLayout(s, false, kTextLayouts, i, t);
            }};
}

// A layout stored under a plain name and renamed to the text.
template <bool kUser>
int RenameToText(CVaultry& s, int i, const std::u16string& text) {
    const std::u16string plain = u"plain" + TextPayload(i);
    if (SaveTextLayout(s, kUser, kRenamedTextLayouts, 100 + i, plain) != 1) {
        return 0;
    }
    return kUser ? s.ReNameUserLayoutBlobInfo(kRenamedTextLayouts, plain, text)
                 : s.ReNameDefaultLayoutBlobInfo(kRenamedTextLayouts, plain, text);
}

template <bool kUser>
std::u16string ReadRenamed(CVaultry& s, int i, const std::u16string& text) {
    return ReadTextLayout(s, kUser, kRenamedTextLayouts, 100 + i, text);
}

// The layout named by the text is deleted; its sibling, whose name is the text and one unit
// more, must stay.
template <bool kUser>
int DeleteText(CVaultry& s, int i, const std::u16string& text) {
    if (SaveTextLayout(s, kUser, kDeletedTextLayouts, i, text) != 1 ||
        SaveTextLayout(s, kUser, kDeletedTextLayouts, 50 + i, text + u"!") != 1) {
        return 0;
    }
    return kUser ? s.DelUserLayoutBlobInfo(kDeletedTextLayouts, text)
                 : s.DelDefaultLayoutBlobInfo(kDeletedTextLayouts, text);
}

template <bool kUser>
std::u16string ReadDeleted(CVaultry& s, int i, const std::u16string& text) {
    std::vector<_LayoutInfo> list;
    kUser ? s.LoadUserAllLayoutBlobInfo(kDeletedTextLayouts, list)
          : s.LoadDefaultAllLayoutBlobInfo(kDeletedTextLayouts, list);
    for (const _LayoutInfo& entry : list) {
        if (entry.nIndex == i || entry.strName == text) {
            return u"<still listed>";
        }
    }
    const std::u16string sibling =
        ReadTextLayout(s, kUser, kDeletedTextLayouts, 50 + i, text + u"!");
    return sibling == TextPayload(50 + i) ? TextPayload(i) : u"<its sibling is gone>";
}

// The layout named by the text is placed anew by a save-all that names it.
template <bool kUser>
int PlaceText(CVaultry& s, int i, const std::u16string& text) {
    if (SaveTextLayout(s, kUser, kPlacedTextLayouts, i, text) != 1) {
        return 0;
    }
    // The default save-all takes over a list made with new when it returns 1.
    auto list =
        std::make_unique<std::vector<_LayoutInfo>>(std::vector<_LayoutInfo>{{text, 60 + i, 1}});
    if (kUser) {
        return s.SaveUserAllLayoutBlobInfo(kPlacedTextLayouts, list.get());
    }
    const int status = s.SaveDefaultAllLayoutBlobInfo(kPlacedTextLayouts, list.get());
    if (status == 1) {
        static_cast<void>(list.release());
    }
    return status;
}

template <bool kUser>
std::u16string ReadPlaced(CVaultry& s, int i, const std::u16string& text) {
    return ReadTextLayout(s, kUser, kPlacedTextLayouts, 60 + i, text);
}

_E_MAIL TextMail(int i, uint64_t base) {
    _E_MAIL mail;
    mail.Id = base + static_cast<uint64_t>(i);
    mail.ETime = kTextMailTime;
    return mail;
}

_E_MAIL ReadTextMail(CVaultry& s, int i, uint64_t base) {
    std::vector<_E_MAIL> mails;
    s.LoadEmails(mails, kTextMailTime, 0);
    for (const _E_MAIL& mail : mails) {
        if (mail.Id == base + static_cast<uint64_t>(i)) {
            return mail;
        }
    }
    return _E_MAIL{};
}

// A mail whose identifier is the base plus i, with the text in one field.
template <std::u16string _E_MAIL::*kField, uint64_t kBase>
int SaveMailText(CVaultry& s, int i, const std::u16string& text) {
    _E_MAIL mail = TextMail(i, kBase);
    mail.*kField = text;
    return s.SaveEmail(mail);
}

template <std::u16string _E_MAIL::*kField, uint64_t kBase>
std::u16string ReadMailText(CVaultry& s, int i, const std::u16string&) {
    return ReadTextMail(s, i, kBase).*kField;
}

st_Deal_Info_S TextDeal(int i) {
    st_Deal_Info_S deal;
    deal.deal_id = 1000 + static_cast<uint64_t>(i);
    return deal;
}

st_Deal_Info_S ReadTextDeal(CVaultry& s, int i) {
    st_Deal_Info_S deal;
    s.LoadOneDealInfo(1000 + static_cast<uint64_t>(i), deal);
    return deal;
}

}  // namespace

std::u16string TextPayload(int i) {
    return u"#" + Ascii(std::to_string(i));
}

namespace {

std::vector<TextForm> TextsOfSavUserLayoutBlobInfo() {
    return {LayoutNameForm(true)};
}

std::vector<TextForm> TextsOfSavDefaultLayoutBlobInfo() {
    return {LayoutNameForm(false)};
}

std::vector<TextForm> TextsOfDelUserLayoutBlobInfo() {
    return {{"user layout deleted by the text", true, DeleteText<true>, ReadDeleted<true>}};
}

std::vector<TextForm> TextsOfDelDefaultLayoutBlobInfo() {
    return {{"default layout deleted by the text", true, DeleteText<false>, ReadDeleted<false>}};
}

std::vector<TextForm> TextsOfReNameUserLayoutBlobInfo() {
    return {{"user layout renamed to the text", true, RenameToText<true>, ReadRenamed<true>}};
}

std::vector<TextForm> TextsOfReNameDefaultLayoutBlobInfo() {
    return {{"default layout renamed to the text", true, RenameToText<false>, ReadRenamed<false>}};
}

std::vector<TextForm> TextsOfSaveUserAllLayoutBlobInfo() {
    return {{"user layout placed by the text", true, PlaceText<true>, ReadPlaced<true>}};
}

std::vector<TextForm> TextsOfSaveDefaultAllLayoutBlobInfo() {
    return {{"default layout placed by the text", true, PlaceText<false>, ReadPlaced<false>}};
}

std::vector<TextForm> TextsOfSaveNews() {
    return {
        {"news identifier", true,
         [](CVaultry& s, int i, const std::u16string& t) { return s.SaveNews(t, TextPayload(i)); },
         [](CVaultry& s, int, const std::u16string& t) {
             std::u16string content;
             s.LoadNews(t, content);
             return content;
         }},
        {"news content", false,
         [](CVaultry& s, int i, const std::u16string& t) { return s.SaveNews(TextPayload(i), t); },
         [](CVaultry& s, int i, const std::u16string&) {
             std::u16string content;
             s.LoadNews(TextPayload(i), content);
             return content;
         }}};
}

std::vector<TextForm> TextsOfSaveUserHandInfo() {
    return {{"account name", true,
             [](CVaultry& s, int i, const std::u16string& t) {
                 return s.SaveUserHandInfo(t, 100 + i, 0.5f);
             },
             [](CVaultry& s, int, const std::u16string& t) -> std::u16string {
                 int check = 0;
                 float hand = 0.0f;
                 if (s.LoadDeaultHandInfo(t, check, hand) != 1) {
                     return u"<no account>";
                 }
                 return TextPayload(check - 100);
             }}};
}

std::vector<TextForm> TextsOfSaveDealInfo() {
    return {{"deal symbol", false,
             [](CVaultry& s, int i, const std::u16string& t) {
                 std::vector<st_Deal_Info_S> deals{TextDeal(i)};
                 deals[0].symbol = t;
                 return s.SaveDealInfo(&deals);
             },
             [](CVaultry& s, int i, const std::u16string&) { return ReadTextDeal(s, i).symbol; }},
            {"deal uid, comment and ext", false,
             [](CVaultry& s, int i, const std::u16string& t) {
                 std::vector<st_Deal_Info_S> deals{TextDeal(100 + i)};
                 deals[0].uid = t;
                 deals[0].comment = t + u"c";
                 deals[0].ext = t + u"e";
                 return s.SaveDealInfo(&deals);
             },
             [](CVaultry& s, int i, const std::u16string& t) -> std::u16string {
                 const st_Deal_Info_S deal = ReadTextDeal(s, 100 + i);
                 if (deal.comment != t + u"c" || deal.ext != t + u"e") {
                     return u"<comment or ext changed>";
                 }
                 return deal.uid;
             }}};
}

std::vector<TextForm> TextsOfSaveEmail() {
    return {{"mail subject", false, SaveMailText<&_E_MAIL::Subject, 1000>,
             ReadMailText<&_E_MAIL::Subject, 1000>},
            {"mail sender", false, SaveMailText<&_E_MAIL::Sender, 2000>,
             ReadMailText<&_E_MAIL::Sender, 2000>},
            {"mail body", false, SaveMailText<&_E_MAIL::Body, 3000>,
             ReadMailText<&_E_MAIL::Body, 3000>}};
}

// Every member's facts beyond its row of kMembers, one row each in the order of MemberId: its
// share of a soak in thousandths (the members that reach every connection are rare, as in a
// host's day), its null-pointer form, its byte-block form, its text forms.
struct Traits {
    MemberId id;
    int soakWeight;
    NullForm null;
    BytesForm bytes;
    std::vector<TextForm> (*texts)();
};

constexpr int kShare = 38;

constexpr Traits kTraits[] = {
    {MemberId::GetInstance, 1, {}, {}, nullptr},
    {MemberId::ReleaseInstance, 1, {}, {}, nullptr},
    // OpenDb(nullptr) keeps the selected user; user names have a test of their own, so no text
    // form.
    {MemberId::OpenDb, 3, {[](CVaultry& s) { return s.OpenDb(nullptr); }, 0}, {}, nullptr},
    {MemberId::CloseDb, 2, {}, {}, nullptr},
    {MemberId::DelUserDb, 1, {}, {}, nullptr},
    // Null bytes are the empty block (a test of their own reads what is stored).
    {MemberId::SaveDefaultConfigParamBlobInfo,
     kShare,
     {[](CVaultry& s) { return s.SaveDefaultConfigParamBlobInfo(kNullBlob, nullptr, 10); }, 1},
     {true, false, 0, 0},
     nullptr},
    {MemberId::SavUserConfigParamBlobInfo,
     kShare,
     {[](CVaultry& s) { return s.SavUserConfigParamBlobInfo(kNullBlob, nullptr, 10); }, 1},
     {true, false, 0, 0},
     nullptr},
    // A null buffer asks for the length; the baseline's rows are there. A load's key is read back
    // by its write's text form.
    {MemberId::LoadDefaultConfigParamBlobInfo,
     kShare,
     {[](CVaultry& s) {
          int length = 0;
          return s.LoadDefaultConfigParamBlobInfo(kConfig, nullptr, length);
      },
      1},
     {},
     nullptr},
    {MemberId::LoadUserConfigParamBlobInfo,
     kShare,
     {[](CVaultry& s) {
          int length = 0;
          return s.LoadUserConfigParamBlobInfo(kConfig, nullptr, length);
      },
      1},
     {},
     nullptr},
    {MemberId::SavUserLayoutBlobInfo,
     kShare,
     {[](CVaultry& s) { return s.SavUserLayoutBlobInfo(kNullBlob, u"null", 9, 0, nullptr, 10); },
      1},
     {true, true, 5, 0},
     TextsOfSavUserLayoutBlobInfo},
    {MemberId::SavDefaultLayoutBlobInfo,
     kShare,
     {[](CVaultry& s) { return s.SavDefaultLayoutBlobInfo(kNullBlob, u"null", 9, 0, nullptr, 10); },
      1},
     {true, true, 4, 1},
     TextsOfSavDefaultLayoutBlobInfo},
    {MemberId::LoadUserLayoutBlobInfo,
     kShare,
     {[](CVaultry& s) {
          int length = 0;
          return s.LoadUserLayoutBlobInfo(kLayout, kLoadedLayout, nullptr, length);
      },
      1},
     {},
     nullptr},
    {MemberId::LoadDefaultLayoutBlobInfo,
     kShare,
     {[](CVaultry& s) {
          int length = 0;
          return s.LoadDefaultLayoutBlobInfo(kLayout, kLoadedLayout, nullptr, length);
      },
      1},
     {},
     nullptr},
    {MemberId::DelUserLayoutBlobInfo, kShare, {}, {}, TextsOfDelUserLayoutBlobInfo},
    {MemberId::DelDefaultLayoutBlobInfo, kShare, {}, {}, TextsOfDelDefaultLayoutBlobInfo},
    {MemberId::ReNameUserLayoutBlobInfo, kShare, {}, {}, TextsOfReNameUserLayoutBlobInfo},
    {MemberId::ReNameDefaultLayoutBlobInfo, kShare, {}, {}, TextsOfReNameDefaultLayoutBlobInfo},
    {MemberId::LoadUserAllLayoutBlobInfo, kShare, {}, {}, nullptr},
    {MemberId::LoadDefaultAllLayoutBlobInfo, kShare, {}, {}, nullptr},
    {MemberId::SaveUserAllLayoutBlobInfo,
     kShare,
     {[](CVaultry& s) { return s.SaveUserAllLayoutBlobInfo(kLayout, nullptr); }, 0},
     {},
     TextsOfSaveUserAllLayoutBlobInfo},
    {MemberId::SaveDefaultAllLayoutBlobInfo,
     kShare,
     {[](CVaultry& s) { return s.SaveDefaultAllLayoutBlobInfo(kLayout, nullptr); }, 0},
     {},
     TextsOfSaveDefaultAllLayoutBlobInfo},
    {MemberId::SaveNews, kShare, {}, {}, TextsOfSaveNews},
    {MemberId::LoadNews, kShare, {}, {}, nullptr},
    {MemberId::SaveUserHandInfo, kShare, {}, {}, TextsOfSaveUserHandInfo},
    {MemberId::LoadDeaultHandInfo, kShare, {}, {}, nullptr},
    {MemberId::SaveDealInfo,
     kShare,
     {[](CVaultry& s) { return s.SaveDealInfo(nullptr); }, 0},
     {},
     TextsOfSaveDealInfo},
    {MemberId::LoadDealInfo, kShare, {}, {}, nullptr},
    {MemberId::LoadOneDealInfo, kShare, {}, {}, nullptr},
    {MemberId::SaveEmail, kShare, {}, {}, TextsOfSaveEmail},
    // One host action between two members: half a share each.
    {MemberId::SetEmailReadFlag, kShare / 2, {}, {}, nullptr},
    {MemberId::SetEmailDeleteFalg, kShare / 2, {}, {}, nullptr},
    {MemberId::LoadEmails, kShare / 2, {}, {}, nullptr},
    {MemberId::LoadEmailsPurging, kShare / 2, {}, {}, nullptr},
    // Every mail load of the soak checks it on the list it read; its own calls take the model's.
    {MemberId::LoadLocalEmailsMaxID, 4, {}, {}, nullptr},
};

static_assert(std::size(kTraits) == std::size(kMembers), "one row of traits for every member");

constexpr bool InMemberIdOrder() {
    for (std::size_t i = 0; i < std::size(kTraits); ++i) {
        if (kTraits[i].id != static_cast<MemberId>(i)) {
            return false;
        }
    }
    return true;
}
static_assert(InMemberIdOrder(), "the traits are in the order of MemberId");

constexpr int SoakTotal() {
    int total = 0;
    for (const Traits& traits : kTraits) {
        total += traits.soakWeight;
    }
    return total;
}
static_assert(SoakTotal() == 1000, "the soak's shares are thousandths");

const Traits& TraitsOf(MemberId id) {
    return kTraits[static_cast<std::size_t>(id)];
}

}  // namespace

std::vector<TextForm> TextFormsOf(MemberId id) {
    const auto texts = TraitsOf(id).texts;
    return texts == nullptr ? std::vector<TextForm>{} : texts();
}

NullForm NullFormOf(MemberId id) {
    return TraitsOf(id).null;
}

BytesForm BytesFormOf(MemberId id) {
    return TraitsOf(id).bytes;
}

int SoakWeight(MemberId id) {
    return TraitsOf(id).soakWeight;
}

const OtherUniqueColumn kOtherUniqueColumns[8] = {
    {StoreFile::Default, "ParamConfigBlob", "configBlob"},
    {StoreFile::Default, "LayoutConfigBlob", "nindex"},
    {StoreFile::User, "ParamConfigBlob", "configBlob"},
    {StoreFile::User, "LayoutConfigBlob", "nindex"},
    {StoreFile::User, "DealTable", "order_id"},
    {StoreFile::Email, "EmailTable", "Subject"},
    {StoreFile::News, "NewsTable", "Content"},
    {StoreFile::Account, "allaccount", "bcheck"},
};

int StoreCatalogueBaseline(CVaultry& s) {
    int stored = 1;
    auto expect = [&stored](int status) { stored = stored == 1 && status == 1 ? 1 : 0; };
    for (const bool user : {false, true}) {
        for (const BlobWrite& blob : kPlantedBlobs) {
            expect(user ? s.SavUserConfigParamBlobInfo(E_DB_CONFIG_TYPE{blob.type}, blob.bytes,
                                                       Length(blob.bytes))
                        : s.SaveDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE{blob.type}, blob.bytes,
                                                           Length(blob.bytes)));
        }
        for (const LayoutRow& row : kPlantedLayouts) {
            expect(SaveLayoutRow(s, user, row));
        }
    }
    const std::vector<st_Deal_Info_S> deals{PlantedDeal()};
    expect(s.SaveDealInfo(&deals));
    for (const _E_MAIL& mail : PlantedMails()) {
        expect(s.SaveEmail(mail));
    }
    expect(s.SaveNews(kPlantedNews.id, kPlantedNews.content));
    expect(s.SaveUserHandInfo(kPlantedHand.account, kPlantedHand.check, kPlantedHand.hand));
    return stored;
}

namespace {

void PlantLayout(StoreModel& model, bool user, const LayoutRow& row) {
    model.SaveLayout(user, kCatalogueLayoutType, row.name, row.index, row.mark, row.bytes);
}

}  // namespace

SnapshotScope CatalogueScope() {
    SnapshotScope scope;
    scope.configTypes = {1, 2, 3};
    scope.layoutTypes = {kCatalogueLayoutType};
    scope.newsIds = {kPlantedNews.id, kSavedNews.id};
    scope.accounts = {kPlantedHand.account, kSavedHand.account};
    // Early enough that the purged mail shows while it is stored.
    scope.mailReference = kCatalogueMailReference - 30 * 86400;
    return scope;
}

StoreModel CatalogueBaselineModel(const StoreFile* without) {
    auto keeps = [without](StoreFile file) { return without == nullptr || *without != file; };
    StoreModel model;
    model.SelectUser(std::u16string(kCatalogueUser));
    for (const bool user : {false, true}) {
        if (!keeps(user ? StoreFile::User : StoreFile::Default)) {
            continue;
        }
        for (const BlobWrite& blob : kPlantedBlobs) {
            model.SaveBlob(user, blob.type, blob.bytes);
        }
        for (const LayoutRow& row : kPlantedLayouts) {
            PlantLayout(model, user, row);
        }
    }
    if (keeps(StoreFile::User)) {
        model.SaveDeals({PlantedDeal()});
    }
    if (keeps(StoreFile::Email)) {
        for (const _E_MAIL& mail : PlantedMails()) {
            model.SaveMail(mail);
        }
    }
    if (keeps(StoreFile::News)) {
        model.SaveNews(kPlantedNews.id, kPlantedNews.content);
    }
    if (keeps(StoreFile::Account)) {
        model.SaveHand(kPlantedHand.account, kPlantedHand.check, kPlantedHand.hand);
    }
    return model;
}

}  // namespace vaultry::test
