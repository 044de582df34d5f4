// The text forms of the members that take text: how each stores a text under a number and
// which reads give it back.
#include <algorithm>
#include <memory>
#include <string>

#include "tests/support/catalogue/MemberCatalogueData.h"
#include "tests/support/catalogue/MemberForms.h"
#include "tests/support/model/Records.h"

namespace vaultry::test {

namespace {

using namespace catalogue;

// The text forms' layouts: a type of their own for the saves, another for the renames (a rename
// onto a name the type holds is refused), neither used by the baseline.
constexpr E_DB_CONFIG_TYPE kTextLayouts{2};
constexpr E_DB_CONFIG_TYPE kRenamedTextLayouts{3};
// Deletions have a type to themselves because ReadDeleted goes through the whole list of the type
// and objects to any entry with index i.
constexpr E_DB_CONFIG_TYPE kDeletedTextLayouts{6};
constexpr E_DB_CONFIG_TYPE kPlacedTextLayouts{7};
// Text mails are stored at this time and loaded with it as the reference, so SaveMailText and
// ReadTextMail have to share it.
constexpr uint32_t kTextMailTime = 1000000000;

// Widens char by char, which is right for ASCII alone: where char is signed, a byte such as 0xE9
// would become the unit 0xFFE9. The callers pass digits or a stored payload.
std::u16string Ascii(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Stores a layout whose name is the text under test and whose bytes are the payload of the index,
// so a reader can tell which save the bytes came from.
int SaveTextLayout(CVaultry& s, bool user, E_DB_CONFIG_TYPE type, int index,
                   const std::u16string& name) {
    std::string bytes;
    // The payload uses the index modulo 100, so forms that shift their indexes by 100 still store
    // the payload of i: index 103 gives "#3". The units are '#' and digits, so narrowing them
    // loses nothing.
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
    // The status is not looked at; a list that stays empty ends in the marker below.
    user ? s.LoadUserAllLayoutBlobInfo(type, list) : s.LoadDefaultAllLayoutBlobInfo(type, list);
    // The entry is looked up by index and not by name, so a name that the store changed is found
    // and reported instead of being taken for another layout.
    const auto entry = std::find_if(list.begin(), list.end(),
                                    [&](const _LayoutInfo& e) { return e.nIndex == index; });
    if (entry == list.end() || entry->strName != name) {
        return u"<listed under another name>";
    }
    // For indexes from 0 up, the longest payload is "#99", three bytes, which leaves room in the
    // buffer.
    char buffer[16] = {};
    int length = 0;
    user ? s.LoadUserLayoutBlobInfo(type, name, buffer, length)
         : s.LoadDefaultLayoutBlobInfo(type, name, buffer, length);
    // A negative length is taken as 0, because as a size_t it would become a huge count. The empty
    // result then differs from every payload, as those begin with '#'.
    return Ascii(std::string(buffer, static_cast<std::size_t>(length < 0 ? 0 : length)));
}

// TextForm holds plain function pointers, and a lambda that captured user could not convert to
// one. That is why both branches spell the flag out.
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
    // The plain name carries the number, as in "plain#3", so the layouts waiting for their rename
    // do not collide.
    const std::u16string plain = u"plain" + TextPayload(i);
    // A failed first save is reported as 0, so the caller does not take a rename of nothing for
    // the result under test.
    if (SaveTextLayout(s, kUser, kRenamedTextLayouts, 100 + i, plain) != 1) {
        return 0;
    }
    return kUser ? s.ReNameUserLayoutBlobInfo(kRenamedTextLayouts, plain, text)
                 : s.ReNameDefaultLayoutBlobInfo(kRenamedTextLayouts, plain, text);
}

// Looks at index 100 + i, where RenameToText stored the layout. For i from 0 to 99 the bytes are
// still the payload of i: i = 3 is index 103 and reads "#3".
template <bool kUser>
std::u16string ReadRenamed(CVaultry& s, int i, const std::u16string& text) {
    return ReadTextLayout(s, kUser, kRenamedTextLayouts, 100 + i, text);
}

// The layout named by the text is deleted; its sibling, whose name is the text and one unit
// more, must stay.
template <bool kUser>
int DeleteText(CVaultry& s, int i, const std::u16string& text) {
    // With i = 3 the text is stored at index 3 with "#3" and its sibling at index 53 with "#53".
    // Both have to be there before the delete, or the sibling's survival would prove nothing.
    if (SaveTextLayout(s, kUser, kDeletedTextLayouts, i, text) != 1 ||
        SaveTextLayout(s, kUser, kDeletedTextLayouts, 50 + i, text + u"!") != 1) {
        return 0;
    }
    return kUser ? s.DelUserLayoutBlobInfo(kDeletedTextLayouts, text)
                 : s.DelDefaultLayoutBlobInfo(kDeletedTextLayouts, text);
}

// Turns an absence into the value a key form must give: the payload of i when the text's layout is
// gone and its sibling is intact, a marker otherwise. Needs i below 50, because the sibling of 0
// has index 50 and would be taken for the layout of i = 50.
template <bool kUser>
std::u16string ReadDeleted(CVaultry& s, int i, const std::u16string& text) {
    std::vector<_LayoutInfo> list;
    kUser ? s.LoadUserAllLayoutBlobInfo(kDeletedTextLayouts, list)
          : s.LoadDefaultAllLayoutBlobInfo(kDeletedTextLayouts, list);
    for (const _LayoutInfo& entry : list) {
        // Either match counts: the index finds a layout that stayed under a changed name, the name
        // one that stayed under another index.
        if (entry.nIndex == i || entry.strName == text) {
            return u"<still listed>";
        }
    }
    // The sibling's name begins with the whole text, so a delete that matched by prefix would take
    // it too. Its own payload shows that the bytes under that name are still the sibling's.
    const std::u16string sibling =
        ReadTextLayout(s, kUser, kDeletedTextLayouts, 50 + i, text + u"!");
    return sibling == TextPayload(50 + i) ? TextPayload(i) : u"<its sibling is gone>";
}

// The layout named by the text is placed anew by a save-all that names it.
template <bool kUser>
int PlaceText(CVaultry& s, int i, const std::u16string& text) {
    // The layout first gets index i, so that the move to 60 + i by the save-all can be seen.
    if (SaveTextLayout(s, kUser, kPlacedTextLayouts, i, text) != 1) {
        return 0;
    }
    // The default save-all takes over a list made with new when it returns 1.
    auto list =
        std::make_unique<std::vector<_LayoutInfo>>(std::vector<_LayoutInfo>{{text, 60 + i, 1}});
    // The user's save-all leaves the list with the caller, and the unique_ptr frees it on return.
    if (kUser) {
        return s.SaveUserAllLayoutBlobInfo(kPlacedTextLayouts, list.get());
    }
    const int status = s.SaveDefaultAllLayoutBlobInfo(kPlacedTextLayouts, list.get());
    // After 1 the store owns the list, and without the release the unique_ptr would delete it a
    // second time. After any other status it is still owned here and is freed on return.
    if (status == 1) {
        static_cast<void>(list.release());
    }
    return status;
}

// Finds the layout at its new index with the bytes of its first save. With i = 3 it looks at index
// 63 and expects "#3", not "#63"; a placement that had no effect leaves index 3 and gives the
// marker.
template <bool kUser>
std::u16string ReadPlaced(CVaultry& s, int i, const std::u16string& text) {
    return ReadTextLayout(s, kUser, kPlacedTextLayouts, 60 + i, text);
}

// Picks the mail by its identifier, base plus i, because the load returns other mails too. If none
// has it, the result is a default mail.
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
    // The mail is built the same way for each form and then gets the text in the one field under
    // test, so a difference points to that field.
    _E_MAIL mail = Mail(kBase + static_cast<uint64_t>(i), kTextMailTime, std::u16string());
    mail.*kField = text;
    return s.SaveEmail(mail);
}

// Field and base are template arguments and not captures, so each instance is a plain function
// that fits TextForm. Save and read must be given the same pair.
template <std::u16string _E_MAIL::*kField, uint64_t kBase>
std::u16string ReadMailText(CVaultry& s, int i, const std::u16string&) {
    return ReadTextMail(s, i, kBase).*kField;
}

// The deal that holds text i, stored with time 0 and no amounts.
uint64_t TextDealId(int i) {
    // The symbol form uses i itself and the uid form 100 + i: for i = 3 these are deals 1003 and
    // 1103. With i below 100 the two do not meet.
    return 1000 + static_cast<uint64_t>(i);
}

st_Deal_Info_S ReadTextDeal(CVaultry& s, int i) {
    st_Deal_Info_S deal;
    // The status is not looked at; readers return whatever the load left in the deal.
    s.LoadOneDealInfo(TextDealId(i), deal);
    return deal;
}

}  // namespace

// Gives "#3" for 3. Layout bytes, news contents and news identifiers are all made from it, so
// savers and readers agree without sharing state.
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

// The text is the key of the delete here; the reader answers with the payload of i once that
// layout is gone.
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
             // The text alone finds the row, so the number is not needed: the content that comes
             // back is the payload naming it.
             std::u16string content;
             s.LoadNews(t, content);
             return content;
         }},
        {"news content", false,
         [](CVaultry& s, int i, const std::u16string& t) { return s.SaveNews(TextPayload(i), t); },
         [](CVaultry& s, int i, const std::u16string&) {
             // Here the roles are swapped: the row is found by the payload of i, and the text
             // under test comes back as its content.
             std::u16string content;
             s.LoadNews(TextPayload(i), content);
             return content;
         }}};
}

// An account has no text value to hold a payload, so the number travels in check: i = 3 is stored
// as 103 and read back as "#3".
std::vector<TextForm> TextsOfSaveUserHandInfo() {
    return {{"account name", true,
             [](CVaultry& s, int i, const std::u16string& t) {
                 return s.SaveUserHandInfo(t, 100 + i, 0.5f);
             },
             [](CVaultry& s, int, const std::u16string& t) -> std::u16string {
                 int check = 0;
                 float hand = 0.0f;
                 // A failed load gets a marker, as check might still be 0 and would come out as
                 // the payload of -100.
                 if (s.LoadDeaultHandInfo(t, check, hand) != 1) {
                     return u"<no account>";
                 }
                 return TextPayload(check - 100);
             }}};
}

std::vector<TextForm> TextsOfSaveDealInfo() {
    return {{"deal symbol", false,
             [](CVaultry& s, int i, const std::u16string& t) {
                 // Each text has a deal of its own, saved as a list of one.
                 std::vector<st_Deal_Info_S> deals{Deal(TextDealId(i), 0, 0.0)};
                 deals[0].symbol = t;
                 return s.SaveDealInfo(&deals);
             },
             [](CVaultry& s, int i, const std::u16string&) { return ReadTextDeal(s, i).symbol; }},
            {"deal uid, comment and ext", false,
             [](CVaultry& s, int i, const std::u16string& t) {
                 // Shifted by 100 to stay clear of the symbol form's deals.
                 std::vector<st_Deal_Info_S> deals{Deal(TextDealId(100 + i), 0, 0.0)};
                 // The three fields get different texts, the plain one and two with a suffix, so
                 // fields that were swapped or cut short at the end do not pass for each other.
                 deals[0].uid = t;
                 deals[0].comment = t + u"c";
                 deals[0].ext = t + u"e";
                 return s.SaveDealInfo(&deals);
             },
             [](CVaultry& s, int i, const std::u16string& t) -> std::u16string {
                 const st_Deal_Info_S deal = ReadTextDeal(s, 100 + i);
                 // A reader can return just one text, so comment and ext are compared here and uid
                 // is left for the caller to compare.
                 if (deal.comment != t + u"c" || deal.ext != t + u"e") {
                     return u"<comment or ext changed>";
                 }
                 return deal.uid;
             }}};
}

// The bases lie 1000 apart, so for i below 1000 the three forms keep to their own mails: i = 3 is
// mail 1003, 2003 and 3003.
std::vector<TextForm> TextsOfSaveEmail() {
    return {{"mail subject", false, SaveMailText<&_E_MAIL::Subject, 1000>,
             ReadMailText<&_E_MAIL::Subject, 1000>},
            {"mail sender", false, SaveMailText<&_E_MAIL::Sender, 2000>,
             ReadMailText<&_E_MAIL::Sender, 2000>},
            {"mail body", false, SaveMailText<&_E_MAIL::Body, 3000>,
             ReadMailText<&_E_MAIL::Body, 3000>}};
}

}  // namespace

// Every member is named and there is no default label, so a compiler that warns about unhandled
// enumerators points here when a member is added.
std::vector<TextForm> TextFormsOf(MemberId id) {
    switch (id) {
        case MemberId::SavUserLayoutBlobInfo:
            return TextsOfSavUserLayoutBlobInfo();
        case MemberId::SavDefaultLayoutBlobInfo:
            return TextsOfSavDefaultLayoutBlobInfo();
        case MemberId::DelUserLayoutBlobInfo:
            return TextsOfDelUserLayoutBlobInfo();
        case MemberId::DelDefaultLayoutBlobInfo:
            return TextsOfDelDefaultLayoutBlobInfo();
        case MemberId::ReNameUserLayoutBlobInfo:
            return TextsOfReNameUserLayoutBlobInfo();
        case MemberId::ReNameDefaultLayoutBlobInfo:
            return TextsOfReNameDefaultLayoutBlobInfo();
        case MemberId::SaveUserAllLayoutBlobInfo:
            return TextsOfSaveUserAllLayoutBlobInfo();
        case MemberId::SaveDefaultAllLayoutBlobInfo:
            return TextsOfSaveDefaultAllLayoutBlobInfo();
        case MemberId::SaveNews:
            return TextsOfSaveNews();
        case MemberId::SaveUserHandInfo:
            return TextsOfSaveUserHandInfo();
        case MemberId::SaveDealInfo:
            return TextsOfSaveDealInfo();
        case MemberId::SaveEmail:
            return TextsOfSaveEmail();
        // A load's key is read back by its write's text form; OpenDb's user names have a test of
        // their own; the others take no text.
        case MemberId::GetInstance:
        case MemberId::ReleaseInstance:
        case MemberId::OpenDb:
        case MemberId::CloseDb:
        case MemberId::DelUserDb:
        case MemberId::SaveDefaultConfigParamBlobInfo:
        case MemberId::SavUserConfigParamBlobInfo:
        case MemberId::LoadDefaultConfigParamBlobInfo:
        case MemberId::LoadUserConfigParamBlobInfo:
        case MemberId::LoadUserLayoutBlobInfo:
        case MemberId::LoadDefaultLayoutBlobInfo:
        case MemberId::LoadUserAllLayoutBlobInfo:
        case MemberId::LoadDefaultAllLayoutBlobInfo:
        case MemberId::LoadNews:
        case MemberId::LoadDeaultHandInfo:
        case MemberId::LoadDealInfo:
        case MemberId::LoadOneDealInfo:
        case MemberId::SetEmailReadFlag:
        case MemberId::SetEmailDeleteFalg:
        case MemberId::LoadEmails:
        case MemberId::LoadEmailsPurging:
        case MemberId::LoadLocalEmailsMaxID:
            return {};
    }
    // Reached by a value that is none of the enumerators; it gives no forms, like a member without
    // text.
    return {};
}

}  // namespace vaultry::test
