/*
 * Copies an SQL pattern into the caller's buffer, replacing each placeholder with the next number
 * of the list through std::to_chars, which ignores the locale. Text and digits pass the same
 * bounds check, and failures leave through Refuse as exceptions, so the buffer is complete and
 * terminated only after a normal return.
 */
#include "store/SqlFormat.h"

#include <charconv>

#include "vaultry/CppSQLite3.h"

namespace vaultry {

namespace {

[[noreturn]] void Refuse(const char16_t* why) {
    throw CppSQLite3Exception(CPPSQLITE_ERROR, why);
}

// A text shorter than the prefix stops at its own terminator, so nothing past it is read.
bool StartsWith(const char16_t* text, const char16_t* prefix) {
    for (; *prefix != u'\0'; ++text, ++prefix) {
        if (*text != *prefix) {
            return false;
        }
    }
    return true;
}

}  // namespace

void FormatSql(char16_t* buffer, std::size_t capacity, const char16_t* pattern,
               std::initializer_list<SqlNumber> numbers) {
    std::size_t used = 0;
    auto put = [&](char16_t unit) {
        // One unit stays free for the terminator: a capacity of 4 takes three units and refuses
        // the fourth.
        if (used + 1 >= capacity) {
            Refuse(u"SQL text too long");
        }
        buffer[used++] = unit;
    };
    const SqlNumber* next = numbers.begin();
    for (const char16_t* p = pattern; *p != u'\0';) {
        if (*p != u'%') {
            put(*p++);
            continue;
        }
        char digits[64];
        std::to_chars_result written{};
        if (next == numbers.end()) {
            Refuse(u"SQL placeholder without a number");
        }
        if (StartsWith(p, u"%I64u")) {
            p += 5;
            written = std::to_chars(digits, digits + sizeof digits, next->Unsigned());
        } else if (StartsWith(p, u"%I64d")) {
            p += 5;
            written = std::to_chars(digits, digits + sizeof digits, next->Integer());
        } else if (StartsWith(p, u"%ld")) {
            // Only the low 32 bits are written: 4294967297 becomes 1.
            p += 3;
            written = std::to_chars(digits, digits + sizeof digits,
                                    static_cast<int32_t>(next->Integer()));
        } else if (StartsWith(p, u"%d")) {
            p += 2;
            written = std::to_chars(digits, digits + sizeof digits,
                                    static_cast<int32_t>(next->Integer()));
        } else if (StartsWith(p, u"%f")) {
            p += 2;
            written = std::to_chars(digits, digits + sizeof digits, next->Double(),
                                    std::chars_format::fixed, 6);
        } else {
            Refuse(u"Unknown SQL placeholder");
        }
        // Fixed notation can outgrow the 64 characters: 1e100 alone needs 101 digits before the
        // point.
        if (written.ec != std::errc()) {
            Refuse(u"SQL number does not fit");
        }
        for (const char* d = digits; d != written.ptr; ++d) {
            put(static_cast<char16_t>(*d));
        }
        ++next;
    }
    buffer[used] = u'\0';
}

}  // namespace vaultry
