/*
 * Computes the form a value has after a trip through the store, as plain functions without state.
 * Input goes through small conversions (cut at the first zero unit, narrowed to 32 bits, rounded
 * to a double), and the functions for whole deals and mails apply these field by field. An empty
 * optional or a true DealRefused marks input that the store turns away, so a caller must check
 * that before using the stored form.
 */
#include "tests/support/model/StoreRules.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace vaultry::test {

namespace {

// 90 days of 86,400 seconds: the mailbox's window before its reference time.
constexpr uint32_t kMailWindowSeconds = 7776000;
constexpr uint64_t kTwoTo63 = uint64_t{1} << 63;

// Drops the upper half and reads the rest as signed: 2^32 + 5 gives 5, and 0xFFFFFFFF gives -1.
int32_t Low32(uint64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

bool IsHigh(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLow(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// A deal number of 2^63 and above goes in as the nearest double and comes back truncated, 2^64
// saturating.
uint64_t StoredDealNumber(uint64_t value) {
    if (value < kTwoTo63) {
        return value;
    }
    const double stored = static_cast<double>(value);
    // Doubles in this range lie 2048 apart, so 2^63 + 1 becomes 2^63. UINT64_MAX rounds up to
    // 2^64, which no uint64_t holds; the comparison must come first because that cast would be
    // undefined.
    return stored >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(stored);
}

// The engine stores a NaN as NULL, which reads back as 0.
double StoredAmount(double value) {
    return std::isnan(value) ? 0.0 : value;
}

}  // namespace

// Times are 32-bit in the file, so the cutoff is too: modulo 2^32, read as signed.
int64_t MailCutoff(uint32_t reference) {
    // The unsigned subtraction wraps for a small reference: 0 gives 4287191296, which reads as
    // -7776000.
    return Low32(reference - kMailWindowSeconds);
}

std::optional<std::u16string> AcceptedUserName(const std::u16string& given) {
    const std::u16string whole = StoredText(given);
    std::u16string name = whole.substr(0, 15);
    // The cut after 15 units may split a surrogate pair. Only then is the high half dropped; a
    // high unit with no low one after it stays and is refused below.
    if (name.size() == 15 && IsHigh(name.back()) && whole.size() > 15 && IsLow(whole[15])) {
        name.pop_back();
    }
    if (name.find_first_of(u"\\/:") != std::u16string::npos || name == u"." || name == u"..") {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (IsHigh(name[i]) && i + 1 < name.size() && IsLow(name[i + 1])) {
            // Steps over the low half too, which would otherwise be taken for an unpaired one in
            // the next round.
            ++i;
        } else if (IsHigh(name[i]) || IsLow(name[i])) {
            return std::nullopt;
        }
    }
    return name;
}

std::u16string StoredText(const std::u16string& text) {
    // Without a zero unit find gives npos, and substr then keeps the whole text.
    return text.substr(0, text.find(u'\0'));
}

std::optional<std::string> StoredBytes(const void* bytes, int length) {
    if (length < 0) {
        return std::nullopt;
    }
    return bytes == nullptr
               ? std::string()
               : std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// Written with six decimals, read back as the nearest float.
std::optional<float> StoredHand(float hand) {
    if (!std::isfinite(hand)) {
        return std::nullopt;
    }
    // The longest finite float needs a sign, 39 digits, a point and six decimals, 47 characters,
    // so 64 are enough. Printing and reading use the same C locale, so a decimal comma survives
    // the trip. A hand of 0.0000001 prints as 0.000000 and comes back as 0.
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(hand));
    const double stored = std::strtod(text, nullptr);
    if (stored > FLT_MAX) {
        return std::numeric_limits<float>::infinity();
    }
    if (stored < -FLT_MAX) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(stored);
}

bool SameHand(float loaded, float modelled) {
    return loaded == modelled ||
           loaded == std::nextafter(modelled, std::numeric_limits<float>::infinity()) ||
           loaded == std::nextafter(modelled, -std::numeric_limits<float>::infinity());
}

bool DealRefused(const st_Deal_Info_S& deal) {
    return deal.deal_id >= kTwoTo63 || deal.time >= kTwoTo63;
}

st_Deal_Info_S StoredDeal(const st_Deal_Info_S& deal) {
    // Starts from a full copy, so fields without a rule of their own pass through unchanged.
    st_Deal_Info_S stored = deal;
    stored.order_id = StoredDealNumber(deal.order_id);
    stored.relate = StoredDealNumber(deal.relate);
    stored.symbol = StoredText(deal.symbol);
    stored.uid = StoredText(deal.uid);
    stored.comment = StoredText(deal.comment);
    stored.ext = StoredText(deal.ext);
    for (double* amount :
         {&stored.volume, &stored.price, &stored.commission, &stored.swap, &stored.profit}) {
        *amount = StoredAmount(*amount);
    }
    return stored;
}

_E_MAIL StoredMail(const _E_MAIL& mail) {
    _E_MAIL stored;
    stored.Id = StoredMailId(mail.Id);
    stored.ETime = Low32(static_cast<uint64_t>(mail.ETime));
    // Only 1 counts as set: a flag of 2 or -1 is kept as 0.
    stored.ReadFlag = mail.ReadFlag == 1 ? 1 : 0;
    stored.DeleteFlag = mail.DeleteFlag == 1 ? 1 : 0;
    stored.Subject = StoredText(mail.Subject);
    stored.Sender = StoredText(mail.Sender);
    stored.Body = StoredText(mail.Body);
    return stored;
}

uint64_t StoredMailId(uint64_t id) {
    // Widening through int64_t extends the sign: 0x80000000 becomes 0xFFFFFFFF80000000.
    return static_cast<uint64_t>(int64_t{Low32(id)});
}

}  // namespace vaultry::test
