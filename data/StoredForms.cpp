#include "data/StoredForms.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

namespace vaultry::data {

namespace {

std::u16string BodyText(const unsigned char* bytes, int length) {
    std::u16string body;
    for (int i = 0; i + 1 < length; i += 2) {
        const auto unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == u'\0') {
            break;
        }
        body.push_back(unit);
    }
    return body;
}

}  // namespace

uint64_t StoredToUnsigned(double stored) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    constexpr double kTwoTo64 = 18446744073709551616.0;
    if (std::isnan(stored)) {
        return 0;
    }
    if (stored >= kTwoTo64) {
        return std::numeric_limits<uint64_t>::max();
    }
    if (stored >= 0.0) {
        return static_cast<uint64_t>(stored);
    }
    if (stored < -kTwoTo63) {
        return static_cast<uint64_t>(std::numeric_limits<int64_t>::min());
    }
    return static_cast<uint64_t>(static_cast<int64_t>(stored));
}

st_Deal_Info_S DecodeDeal(const CppSQLite3Query& row) {
    st_Deal_Info_S deal;
    deal.deal_id = StoredToUnsigned(row.ReadDouble(0, 0.0));
    deal.order_id = StoredToUnsigned(row.ReadDouble(1, 0.0));
    deal.relate = StoredToUnsigned(row.ReadDouble(2, 0.0));
    deal.time = StoredToUnsigned(row.ReadDouble(3, 0.0));
    deal.symbol = row.ReadText(4, u"");
    deal.type = static_cast<uint8_t>(row.ReadInt(5, 0));
    deal.entry = static_cast<uint8_t>(row.ReadInt(6, 0));
    deal.volume = row.ReadDouble(7, 0.0);
    deal.price = row.ReadDouble(8, 0.0);
    deal.commission = row.ReadDouble(9, 0.0);
    deal.swap = row.ReadDouble(10, 0.0);
    deal.profit = row.ReadDouble(11, 0.0);
    deal.uid = row.ReadText(12, u"");
    deal.comment = row.ReadText(13, u"");
    deal.ext = row.ReadText(14, u"");
    return deal;
}

_E_MAIL DecodeMail(const CppSQLite3Query& row) {
    _E_MAIL mail;
    mail.Id = static_cast<uint64_t>(int64_t{row.ReadInt(0, 0)});
    mail.ETime = row.ReadInt(1, 0);
    mail.ReadFlag = row.ReadInt(2, 0) == 1 ? 1 : 0;
    mail.DeleteFlag = row.ReadInt(3, 0) == 1 ? 1 : 0;
    mail.Subject = row.ReadText(4, u"");
    mail.Sender = row.ReadText(5, u"");
    int length = 0;
    const unsigned char* bytes = row.ReadBlob(u"Body", length);
    mail.Body = BodyText(bytes, length);
    return mail;
}

float DecodeHandValue(double stored) {
    // Beyond float range the processor's conversion gives the infinity of the sign; the
    // narrowing itself would be undefined there.
    if (stored > FLT_MAX) {
        return std::numeric_limits<float>::infinity();
    }
    if (stored < -FLT_MAX) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(stored);
}

}  // namespace vaultry::data
