// The records the tests hand to the store, built in one place: a deal, a mail and a layout list
// entry with the fields a test names (a test sets any other field it is about on the result),
// and the comparisons of two records field by field. Needs only the public header.
#ifndef VAULTRY_TESTS_RECORDS_H
#define VAULTRY_TESTS_RECORDS_H

#include <vaultry/Vaultry.h>

#include <cstdint>
#include <string>

namespace vaultry::test {

// A deal with the identifier, the time and the price, every other field at its default. The
// price is not 0 by default, so an amount lost on the way shows.
st_Deal_Info_S Deal(uint64_t id, uint64_t time, double price = 1.5);
// A mail with the identifier, the time and the subject, every other field at its default. The
// subject is not empty by default, so a text lost on the way shows.
_E_MAIL Mail(uint64_t id, int64_t time, std::u16string subject = u"s");
// A deal and a mail with every field filled: numbers and texts that differ with the identifier,
// amounts that are no integers or lie at the edge of a double, texts with a quote, a percent
// sign and units beyond ASCII, and a body longer than a line. A field lost or damaged on the way
// shows, and two of them are told apart by every field.
st_Deal_Info_S FilledDeal(uint64_t id, uint64_t time);
_E_MAIL FilledMail(uint64_t id, int64_t time);
// A layout list entry: the layout's name, its index and its mark.
_LayoutInfo LayoutEntry(std::u16string name, int32_t index, int32_t mark);

// Field by field; amounts alike when both are NaN or equal with the same sign.
bool SameDeal(const st_Deal_Info_S& a, const st_Deal_Info_S& b);
bool SameMail(const _E_MAIL& a, const _E_MAIL& b);

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_RECORDS_H
