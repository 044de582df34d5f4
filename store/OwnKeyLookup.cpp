#include "store/OwnKeyLookup.h"

#include <string_view>

namespace vaultry {
namespace {

bool IsSpace(char16_t unit) {
    return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\r';
}

char16_t Lower(char16_t unit) {
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + (u'a' - u'A')) : unit;
}

// The word at `at` after blanks, or an empty view; `at` moves past it.
std::u16string_view NextWord(std::u16string_view text, std::size_t& at) {
    while (at < text.size() && IsSpace(text[at])) {
        ++at;
    }
    const std::size_t start = at;
    while (at < text.size() && !IsSpace(text[at]) && text[at] != u'(' && text[at] != u';') {
        ++at;
    }
    return text.substr(start, at - start);
}

bool SameWord(std::u16string_view word, std::u16string_view lower) {
    if (word.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (Lower(word[i]) != lower[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Runs on every list and write that meets a constraint: the text is not measured.
bool IsInsert(const char16_t* sql) {
    while (IsSpace(*sql)) {
        ++sql;
    }
    for (const char16_t* word = u"insert"; *word != u'\0'; ++word, ++sql) {
        if (Lower(*sql) != *word) {
            return false;
        }
    }
    return true;
}

std::u16string MatchLookupOf(const char16_t* sql) {
    const std::u16string_view text(sql);
    std::size_t at = 0;
    const std::u16string_view verb = NextWord(text, at);
    const bool update = SameWord(verb, u"update");
    if (!update && !(SameWord(verb, u"delete") && SameWord(NextWord(text, at), u"from"))) {
        return u"";
    }
    const std::u16string_view table = NextWord(text, at);
    // The store's texts name no string or column that holds the word.
    int parameters = 0;
    for (std::size_t word = at; word < text.size();) {
        const std::size_t start = word;
        const std::u16string_view next = NextWord(text, word);
        if (SameWord(next, u"where")) {
            std::u16string lookup = u"select count(*)";
            for (int number = 1; number <= parameters; ++number) {
                lookup += u", ?" + std::u16string(1, static_cast<char16_t>(u'0' + number));
            }
            lookup += u" from ";
            lookup += table;
            lookup += u" where";
            lookup += text.substr(word);
            return parameters < 10 ? lookup : u"";
        }
        for (std::size_t unit = start; unit < word; ++unit) {
            parameters += text[unit] == u'?' ? 1 : 0;
        }
        if (word == start) {
            parameters += text[word] == u'?' ? 1 : 0;
            ++word;
        }
    }
    return u"";
}

bool CountsARow(CppSQLite3Statement& count) {
    bool found = false;
    {
        const CppSQLite3Query query = count.ExecuteQuery();
        found = !query.Eof() && query.ReadInt(0) > 0;
    }
    count.Reset();
    return found;
}

}  // namespace vaultry
