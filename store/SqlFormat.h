// Writes numbers into the store's SQL text. The placeholders are the printf ones the SQL texts
// are written with ("%d", "%ld" for 32-bit, "%I64d" for signed 64-bit, "%I64u" for unsigned
// 64-bit, "%f" for six decimals), but the
// numbers are written in the C locale whatever the host has set, so a decimal-comma or
// digit-grouping locale never changes the SQL.
#ifndef VAULTRY_STORE_SQLFORMAT_H
#define VAULTRY_STORE_SQLFORMAT_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace vaultry {

class SqlNumber {
public:
    SqlNumber(int32_t value) : m_integer(value) {}
    SqlNumber(int64_t value) : m_integer(value) {}
    SqlNumber(uint64_t value) : m_integer(static_cast<int64_t>(value)), m_unsigned(value) {}
    SqlNumber(double value) : m_double(value) {}

    int64_t Integer() const { return m_integer; }
    // The value as unsigned 64-bit; a signed value is taken modulo 2^64.
    uint64_t Unsigned() const {
        return m_unsigned != 0 ? m_unsigned : static_cast<uint64_t>(m_integer);
    }
    double Double() const { return m_double; }

private:
    int64_t m_integer = 0;
    uint64_t m_unsigned = 0;
    double m_double = 0.0;
};

// Formats pattern into buffer, one number per placeholder in order. Throws CppSQLite3Exception
// (CPPSQLITE_ERROR) when the text would not fit or a placeholder has no matching number, so a
// cut-off statement never reaches the engine.
void FormatSql(char16_t* buffer, std::size_t capacity, const char16_t* pattern,
               std::initializer_list<SqlNumber> numbers);

template <std::size_t N>
const char16_t* FormatSql(char16_t (&buffer)[N], const char16_t* pattern,
                          std::initializer_list<SqlNumber> numbers) {
    FormatSql(buffer, N, pattern, numbers);
    return buffer;
}

}  // namespace vaultry

#endif  // VAULTRY_STORE_SQLFORMAT_H
