/*
 * Carries a failure of the access layer as a code and one owned UTF-16 text, such as
 * "SQLITE_CONSTRAINT[19]: " followed by the message. The constructor sizes the buffer first, then
 * appends name, number and message through one shared position. The predicates sort failures by
 * the stored code alone and do not look at the text.
 */
#include "vaultry/CppSQLite3.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

#include "sqlite/LayerSupport.h"

using vaultry::sqlite::Utf16Length;

namespace {

// Appends text to the buffer, never writing past its last unit (kept for the terminator).
void AppendBounded(char16_t* buffer, std::size_t capacity, std::size_t& used,
                   const char16_t* text) {
    for (; *text != u'\0' && used + 1 < capacity; ++text) {
        buffer[used++] = *text;
    }
    buffer[used] = u'\0';
}

void AppendBounded(char16_t* buffer, std::size_t capacity, std::size_t& used, const char* text) {
    for (; *text != '\0' && used + 1 < capacity; ++text) {
        buffer[used++] = static_cast<char16_t>(*text);
    }
    buffer[used] = u'\0';
}

}  // namespace

CppSQLite3Exception::CppSQLite3Exception(int errorCode, const char16_t* errorMessage,
                                         bool releaseMessage)
    : m_nCode(errorCode) {
    // The 50 spare units cover the prefix and terminator: the longest name, SQLITE_CONSTRAINT,
    // takes 17, and the number part at most 15, so 33 are enough and the message is not cut.
    const std::size_t capacity = (errorMessage != nullptr ? Utf16Length(errorMessage) : 0) + 50;
    m_pszMessage.reset(new char16_t[capacity]);
    std::size_t used = 0;
    m_pszMessage[0] = u'\0';
    char code[16];
    (void)std::snprintf(code, sizeof code, "[%d]: ", static_cast<int>(errorCode));  // <= 15 chars
    AppendBounded(m_pszMessage.get(), capacity, used, CodeName(errorCode));
    AppendBounded(m_pszMessage.get(), capacity, used, code);
    if (errorMessage != nullptr) {
        AppendBounded(m_pszMessage.get(), capacity, used, errorMessage);
        if (releaseMessage) {
            // Freed after the copy above. Pass releaseMessage only for text from SQLite's
            // allocator, not for the connection's own message.
            sqlite3_free(const_cast<char16_t*>(errorMessage));
        }
    }
}

CppSQLite3Exception::CppSQLite3Exception(const CppSQLite3Exception& other)
    : m_nCode(other.m_nCode) {
    if (other.m_pszMessage) {
        const std::size_t length = Utf16Length(other.m_pszMessage.get());
        m_pszMessage.reset(new char16_t[length + 10]);
        // The extra unit is the terminator.
        std::memcpy(m_pszMessage.get(), other.m_pszMessage.get(), (length + 1) * sizeof(char16_t));
    }
}

CppSQLite3Exception::~CppSQLite3Exception() = default;

bool CppSQLite3Exception::IsConstraint() const {
    return m_nCode == SQLITE_CONSTRAINT;
}

bool CppSQLite3Exception::IsSchemaChange() const {
    return m_nCode == SQLITE_SCHEMA;
}

// True for the listed codes; others, such as SQLITE_BUSY, SQLITE_FULL and the layer's own
// CPPSQLITE_ERROR, give false.
bool CppSQLite3Exception::IsStatementFailure() const {
    switch (m_nCode) {
        case SQLITE_ERROR:
        case SQLITE_TOOBIG:
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
        case SQLITE_MISUSE:
        case SQLITE_RANGE:
            return true;
        default:
            return false;
    }
}

// The pointer belongs to this object and is not null.
const char16_t* CppSQLite3Exception::ErrorMessage() const {
    return m_pszMessage ? m_pszMessage.get() : u"";
}

const char16_t* CppSQLite3Exception::CodeName(int errorCode) {
    switch (errorCode) {
#define VAULTRY_CODE_CASE(code) \
    case code:                  \
        return u"" #code;
        VAULTRY_PRIMARY_CODES(VAULTRY_CODE_CASE)
#undef VAULTRY_CODE_CASE
        case CPPSQLITE_ERROR:
            return u"CPPSQLITE_ERROR";
        default:
            return u"UNKNOWN_ERROR";
    }
}
