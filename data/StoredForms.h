// Reading back the stored forms of deals, mails and hand values: one row as the host receives
// it. The members and the inspection tool both decode through these, so what the tool shows is
// what a host gets.
//
// Another writer may have stored anything in these columns; every value decodes to a defined
// result (see each function), never to an undefined conversion. Throws what the cursor's reads
// throw; the record is built whole before it is returned.
#ifndef VAULTRY_DATA_STOREDFORMS_H
#define VAULTRY_DATA_STOREDFORMS_H

#include <cstdint>

#include "vaultry/CppSQLite3.h"
#include "vaultry/Vaultry.h"

namespace vaultry::data {

// A stored double as one of a deal's unsigned 64-bit fields, truncated toward zero. A negative
// value wraps as its signed 64-bit form does, 2^64 and above (and +infinity) saturate, NaN is 0.
uint64_t StoredToUnsigned(double stored);

// The current row of a "select *" on DealTable, columns in table order.
st_Deal_Info_S DecodeDeal(const CppSQLite3Query& row);

// The current row of a select of Id, ETime, ReadFlag, DeleteFlag, Subject, Sender, Body. Id and
// ETime are widened from 32 bits with their sign, a flag is 1 only for a stored 1, and the body's
// UTF-16 units end before the first zero unit (a last odd byte is dropped).
_E_MAIL DecodeMail(const CppSQLite3Query& row);

// A stored hand value as the host's float: the nearest float, an infinity beyond float range.
float DecodeHandValue(double stored);

}  // namespace vaultry::data

#endif  // VAULTRY_DATA_STOREDFORMS_H
