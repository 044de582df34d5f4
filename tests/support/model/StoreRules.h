// What the store accepts and the form it keeps each value in, as rules the model applies to
// every write: texts and names up to their first zero unit, mail identifiers and times as
// 32-bit numbers, deal numbers from 2^63 as the nearest double, a NaN amount as 0, a hand value
// with six decimals. Needs only the public header.
#ifndef VAULTRY_TESTS_STORERULES_H
#define VAULTRY_TESTS_STORERULES_H

#include <vaultry/Vaultry.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vaultry::test {

// OpenDb's name rule: the first 15 units (never half a pair) up to the first zero unit; no '\',
// '/' or ':', not "." or "..", no unpaired surrogate. nullopt: OpenDb refuses the name.
std::optional<std::u16string> AcceptedUserName(const std::u16string& given);
// A text or name as the file keeps it: up to its first zero unit.
std::u16string StoredText(const std::u16string& text);
// The bytes a blob save stores: nullopt when it refuses the length (negative), none for a null
// pointer.
std::optional<std::string> StoredBytes(const void* bytes, int length);
// The hand value LoadDeaultHandInfo gives back; nullopt when SaveUserHandInfo refuses it (not
// finite).
std::optional<float> StoredHand(float hand);
// A loaded hand value against the model's: the engine's decimal reading may differ from the C
// library's in the last place of the double, so one float step either way is the same value.
bool SameHand(float loaded, float modelled);
// SaveDealInfo refuses an entry whose deal_id or time is 2^63 or more (the list returns 0; the
// other entries are stored).
bool DealRefused(const st_Deal_Info_S& deal);
st_Deal_Info_S StoredDeal(const st_Deal_Info_S& deal);
_E_MAIL StoredMail(const _E_MAIL& mail);
// The mail identifier as the flag setters and the file take it: the low 32 bits, signed.
uint64_t StoredMailId(uint64_t id);
// The oldest mail time LoadEmails shows, and its purge keeps, for the reference: 90 days
// before it, modulo 2^32 and read as signed, as the file's 32-bit times are.
int64_t MailCutoff(uint32_t reference);

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_STORERULES_H
