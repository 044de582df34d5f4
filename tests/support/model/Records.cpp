#include "tests/support/model/Records.h"

#include <cmath>
#include <utility>

namespace vaultry::test {

namespace {

bool SameDouble(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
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
    return a.Id == b.Id && a.ETime == b.ETime && a.ReadFlag == b.ReadFlag &&
           a.DeleteFlag == b.DeleteFlag && a.Subject == b.Subject && a.Sender == b.Sender &&
           a.Body == b.Body;
}

}  // namespace vaultry::test
