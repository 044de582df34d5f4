// Wide text for hosts that hold their strings as wchar_t (std::wstring, L"..."), as Windows hosts
// do. The store's interface stays UTF-16 (std::u16string, const char16_t*); this header only
// converts, inline, so it adds nothing to the library's exports.
//
//   store->OpenDb(vaultry::Wide(L"alice"));
//   store->SaveNews(vaultry::Wide(id), vaultry::Wide(content));
//   std::u16string text;
//   store->LoadNews(vaultry::Wide(id), text);
//   std::wstring shown = vaultry::ToWide(text);
//   mail.Subject = vaultry::FromWide(L"Welcome");      // record fields
//
// wchar_t is UTF-16 on Windows, where the conversion copies units unchanged (unpaired surrogates
// included); where it is UTF-32, a code point beyond U+FFFF becomes a surrogate pair and back,
// and what is not a code point (above U+10FFFF, or a lone surrogate) becomes U+FFFD.
#ifndef VAULTRY_WIDETEXT_H
#define VAULTRY_WIDETEXT_H

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace vaultry {

inline std::u16string FromWide(std::wstring_view text) {
    std::u16string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
            result.push_back(static_cast<char16_t>(text[i]));
        } else {
            auto code = static_cast<char32_t>(text[i]);
            if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
                code = 0xFFFD;
            }
            if (code >= 0x10000) {
                code -= 0x10000;
                result.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
                result.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
            } else {
                result.push_back(static_cast<char16_t>(code));
            }
        }
    }
    return result;
}

inline std::wstring ToWide(std::u16string_view text) {
    std::wstring result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
            result.push_back(static_cast<wchar_t>(unit));
        } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() &&
                   text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            const char32_t code =
                0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00);
            result.push_back(static_cast<wchar_t>(code));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            result.push_back(static_cast<wchar_t>(0xFFFD));
        } else {
            result.push_back(static_cast<wchar_t>(unit));
        }
    }
    return result;
}

// An argument in wide text for a member that takes UTF-16 text, by value or as a zero-terminated
// pointer. It holds the converted text for as long as the call's full expression runs. A null
// pointer stays null where the member takes a pointer (OpenDb refuses it) and is the empty
// text where it takes a string.
class Wide {
public:
    Wide(const wchar_t* text)
        : m_text(text != nullptr ? FromWide(text) : std::u16string()), m_null(text == nullptr) {}
    Wide(std::wstring_view text) : m_text(FromWide(text)) {}
    Wide(const std::wstring& text) : m_text(FromWide(text)) {}

    operator std::u16string() const& { return m_text; }
    operator std::u16string() && { return std::move(m_text); }
    // Valid while this object lives: for the call it is an argument of, not beyond.
    operator const char16_t*() const& { return m_null ? nullptr : m_text.c_str(); }

private:
    std::u16string m_text;
    bool m_null = false;
};

}  // namespace vaultry

#endif  // VAULTRY_WIDETEXT_H
