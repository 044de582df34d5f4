/*
 * Builds the sample records that tests hand to the store and compares two records field by field.
 * FilledDeal and FilledMail start from Deal and Mail and then set further fields, partly derived
 * from the identifier and partly fixed, so the same arguments give the same record again. SameDeal
 * and SameMail report only whether two records match, not which field differs.
 */
#include "tests/support/model/Records.h"

#include <cmath>
#include <utility>

namespace vaultry::test {

namespace {

// A plain == would call two NaNs different and take 0.0 for -0.0; the sign test keeps the zeros
// apart.
bool SameDouble(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

std::u16string Number(uint64_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace

st_Deal_Info_S Deal(uint64_t id, uint64_t time, double price) {
    st_Deal_Info_S deal;
    deal.deal_id = id;
    deal.time = time;
    deal.price = price;
    return deal;
}

_E_MAIL Mail(uint64_t id, int64_t time, std::u16string subject) {
    _E_MAIL mail;
    mail.Id = id;
    mail.ETime = time;
    mail.Subject = std::move(subject);
    return mail;
}

st_Deal_Info_S FilledDeal(uint64_t id, uint64_t time) {
    st_Deal_Info_S deal = Deal(id, time, 1.08765 + static_cast<double>(id));
    deal.order_id = id * 1000 + 7;
    // The added bit lies above the low 32, so a value cut to 32 bits would lose it.
    deal.relate = (uint64_t{1} << 52) + id;
    deal.symbol = u"EUR/USD \u20ac";
    // The cast keeps the low 8 bits: id 7 gives 259, stored as 3.
    deal.type = static_cast<uint8_t>(id * 37);
    deal.entry = static_cast<uint8_t>(255 - id);
    deal.volume = 0.1 * static_cast<double>(id);
    deal.commission = -0.35;
    deal.swap = 1e-300;
    deal.profit = -12345.678;
    deal.uid = u"uid " + Number(id);
    deal.comment = u"it's \U0001F4B0";
    deal.ext = u"ext " + Number(id % 5);
    return deal;
}

_E_MAIL FilledMail(uint64_t id, int64_t time) {
    _E_MAIL mail = Mail(id, time, u"subject " + Number(id) + u" 50%");
    mail.Sender = u"desk@example.invalid";
    mail.Body = u"body \u00fc\U0001F4E7 " + Number(id) + u" " + std::u16string(600, u'x');
    return mail;
}

_LayoutInfo LayoutEntry(std::u16string name, int32_t index, int32_t mark) {
    _LayoutInfo entry;
    entry.strName = std::move(name);
    entry.nIndex = index;
    entry.nDefault = mark;
    return entry;
}

bool SameDeal(const st_Deal_Info_S& a, const st_Deal_Info_S& b) {
    return a.deal_id == b.deal_id && a.order_id == b.order_id && a.relate == b.relate &&
           a.time == b.time && a.symbol == b.symbol && a.type == b.type && a.entry == b.entry &&
           SameDouble(a.volume, b.volume) && SameDouble(a.price, b.price) &&
           SameDouble(a.commission, b.commission) && SameDouble(a.swap, b.swap) &&
           SameDouble(a.profit, b.profit) && a.uid == b.uid && a.comment == b.comment &&
           a.ext == b.ext;
}

bool SameMail(const _E_MAIL& a, const _E_MAIL& b) {
    // The flags are compared as the numbers they hold, so 1 and 2 differ here although both are
    // nonzero.
    return a.Id == b.Id && a.ETime == b.ETime && a.ReadFlag == b.ReadFlag &&
           a.DeleteFlag == b.DeleteFlag && a.Subject == b.Subject && a.Sender == b.Sender &&
           a.Body == b.Body;
}

}  // namespace vaultry::test
