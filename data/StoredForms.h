// The stored forms of deals, mails and hand values: how a record becomes a row and how a row
// becomes what the host receives. Other readers of existing files rely on these forms, and every
// reader in this project (the members, the inspection tool) decodes through these functions, so
// what the tool shows is what a host gets.
//
// Another writer may have stored anything in these columns; every value decodes to a defined
// result (see each function), never to an undefined conversion. The decoders throw what the
// cursor's reads throw (exhausted memory); the record is built whole before it is returned.
// Thread rules: those of the query.
#ifndef VAULTRY_DATA_STOREDFORMS_H
#define VAULTRY_DATA_STOREDFORMS_H

#include <cstdint>
#include <string>

#include "vaultry/CppSQLite3.h"
#include "vaultry/Vaultry.h"

namespace vaultry::data {

// Deals. The four 64-bit fields are bound as 64-bit integers below 2^63 (the columns' numeric
// affinity stores a whole value as the same INTEGER either way, so files hold what they always
// held up to 2^53 and exact values beyond); order_id and relate from 2^63 on as the nearest
// double. type and entry as integers 0 to 255, the amounts as doubles, the texts as UTF-16 text
// bound where they lie (BindStaticText): deal stays unchanged while the statement runs.
void BindDeal(CppSQLite3Statement& insert, const st_Deal_Info_S& deal);

// One of the four 64-bit fields: an INTEGER exactly; anything else (a REAL from another writer)
// truncated toward zero, a negative value wrapping as its signed form does, 2^64 and above
// saturating; NULL is 0.
uint64_t DecodeDealNumber(const CppSQLite3Query& row, int column);

// The current row of a "select *" on DealTable (columns in table order).
st_Deal_Info_S DecodeDeal(const CppSQLite3Query& row);
// The same into a record in place (a bulk load's next element): every field is written; when
// a read throws, the record holds part of the row and the caller drops it.
void DecodeDealInto(const CppSQLite3Query& row, st_Deal_Info_S& deal);

// Mails. Id and ETime hold the low 32 bits of the record's fields as signed integers and read
// back widened with their sign; the flags hold 0 or 1; Body holds the text's UTF-16 units as a
// blob, low byte first, without a terminator, so the engine never converts it.
int32_t Low32(uint64_t value);
// A flag's stored form, and what a stored flag reads back as.
constexpr int32_t OneOrZero(bool set) {
    return set ? 1 : 0;
}
// The body's bytes as the blob holds them: on a little-endian machine the string's own units
// where they lie, elsewhere a copy in that order. REQUIRES: body outlives the object.
class MailBodyBytes {
public:
    explicit MailBodyBytes(const std::u16string& body);
    MailBodyBytes(const MailBodyBytes&) = delete;
    MailBodyBytes& operator=(const MailBodyBytes&) = delete;
    const void* Data() const;
    std::size_t Size() const { return m_body.size() * sizeof(char16_t); }

private:
    const std::u16string& m_body;
    std::string m_ordered;
};
// Binds the seven columns in table order; body is made of mail.Body by the caller, so it can
// refuse a body too long for the engine before anything runs. The texts are bound where they
// lie (BindStaticText): mail stays unchanged while the statement runs.
void BindMail(CppSQLite3Statement& insert, const _E_MAIL& mail, const MailBodyBytes& body);
// The body's units up to the first zero unit, as the text they were made from ended there; a
// last odd byte (never written by this store) is not half a unit and is dropped.
std::u16string DecodeMailBody(const unsigned char* bytes, int length);
// The same into an existing string.
void DecodeMailBody(const unsigned char* bytes, int length, std::u16string& body);

// The current row of "select Id,ETime,ReadFlag,DeleteFlag,Subject,Sender,Body ...". bodyColumn
// is the query's ColumnIndex(u"Body"), looked up once per query rather than once per row.
_E_MAIL DecodeMail(const CppSQLite3Query& row, int bodyColumn);
// The same into a record in place (a load's next element): every field is written; when a read
// throws, the record holds part of the row and the caller drops it.
void DecodeMailInto(const CppSQLite3Query& row, int bodyColumn, _E_MAIL& mail);
// The same, finding Body by its name on every call.
_E_MAIL DecodeMail(const CppSQLite3Query& row);

// A stored hand value as the host's float: the nearest float, an infinity beyond float range.
float DecodeHandValue(double stored);

}  // namespace vaultry::data

#endif  // VAULTRY_DATA_STOREDFORMS_H
