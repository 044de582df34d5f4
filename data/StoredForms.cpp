#include "data/StoredForms.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "sqlite/TextUnits.h"

namespace vaultry::data {

namespace {

constexpr uint64_t kTwoTo63 = uint64_t{1} << 63;
// Below this a double holds every whole number exactly, so a stored INTEGER and its REAL
// reading truncate to the same field.
constexpr double kExactDoubles = 9007199254740992.0;  // 2^53

uint64_t TruncateStored(double stored) {
    constexpr double kRealTwoTo63 = 9223372036854775808.0;
    constexpr double kRealTwoTo64 = 18446744073709551616.0;
    // The engine reads a NaN in a record as NULL, so none arrives here; the guard stays because
    // the casts below would be undefined for one.
    if (std::isnan(stored)) {
        return 0;
    }
    if (stored >= kRealTwoTo64) {
        return std::numeric_limits<uint64_t>::max();
    }
    if (stored >= 0.0) {
        return static_cast<uint64_t>(stored);
    }
    if (stored < -kRealTwoTo63) {
        return static_cast<uint64_t>(std::numeric_limits<int64_t>::min());
    }
    return static_cast<uint64_t>(static_cast<int64_t>(stored));
}

void BindDealNumber(CppSQLite3Statement& insert, int index, uint64_t value) {
    if (value < kTwoTo63) {
        insert.BindInt64(index, static_cast<int64_t>(value));
    } else {
        insert.BindDouble(index, static_cast<double>(value));
    }
}

// The host's units are their little-endian bytes as they lie in memory.
bool LittleEndian() {
    constexpr char16_t kOne = 1;
    unsigned char first = 0;
    std::memcpy(&first, &kOne, 1);
    return first == 1;
}

}  // namespace

void BindDeal(CppSQLite3Statement& insert, const st_Deal_Info_S& deal) {
    BindDealNumber(insert, 1, deal.deal_id);
    BindDealNumber(insert, 2, deal.order_id);
    BindDealNumber(insert, 3, deal.relate);
    BindDealNumber(insert, 4, deal.time);
    insert.BindStaticText(5, deal.symbol);
    insert.BindInt(6, deal.type);
    insert.BindInt(7, deal.entry);
    insert.BindDouble(8, deal.volume);
    insert.BindDouble(9, deal.price);
    insert.BindDouble(10, deal.commission);
    insert.BindDouble(11, deal.swap);
    insert.BindDouble(12, deal.profit);
    insert.BindStaticText(13, deal.uid);
    insert.BindStaticText(14, deal.comment);
    insert.BindStaticText(15, deal.ext);
}

namespace {

// One call into the engine for the common value; only one that a double may not hold exactly
// asks for its type and exact integer. REQUIRES: the query's columns checked.
uint64_t ReadDealNumber(const CppSQLite3Query& row, int column) {
    const double real = row.ColumnDouble(column);
    int64_t exact = 0;
    if (std::fabs(real) >= kExactDoubles && row.ReadStoredInteger(column, exact)) {
        return static_cast<uint64_t>(exact);
    }
    return TruncateStored(real);
}

constexpr int kDealColumns = 15;

}  // namespace

uint64_t DecodeDealNumber(const CppSQLite3Query& row, int column) {
    row.RequireColumns(column + 1);
    return ReadDealNumber(row, column);
}

void DecodeDealInto(const CppSQLite3Query& row, st_Deal_Info_S& deal) {
    row.RequireColumns(kDealColumns);
    deal.deal_id = ReadDealNumber(row, 0);
    deal.order_id = ReadDealNumber(row, 1);
    deal.relate = ReadDealNumber(row, 2);
    deal.time = ReadDealNumber(row, 3);
    row.ColumnText(4, deal.symbol);
    deal.type = static_cast<uint8_t>(row.ColumnInt(5));
    deal.entry = static_cast<uint8_t>(row.ColumnInt(6));
    deal.volume = row.ColumnDouble(7);
    deal.price = row.ColumnDouble(8);
    deal.commission = row.ColumnDouble(9);
    deal.swap = row.ColumnDouble(10);
    deal.profit = row.ColumnDouble(11);
    row.ColumnText(12, deal.uid);
    row.ColumnText(13, deal.comment);
    row.ColumnText(14, deal.ext);
}

st_Deal_Info_S DecodeDeal(const CppSQLite3Query& row) {
    st_Deal_Info_S deal;
    DecodeDealInto(row, deal);
    return deal;
}

int32_t Low32(uint64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

MailBodyBytes::MailBodyBytes(const std::u16string& body) : m_body(body) {
    if (LittleEndian()) {
        return;
    }
    m_ordered.assign(body.size() * 2, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        m_ordered[2 * i] = static_cast<char>(body[i] & 0xFF);
        m_ordered[2 * i + 1] = static_cast<char>(body[i] >> 8);
    }
}

const void* MailBodyBytes::Data() const {
    return m_ordered.empty() ? static_cast<const void*>(m_body.data())
                             : static_cast<const void*>(m_ordered.data());
}

void BindMail(CppSQLite3Statement& insert, const _E_MAIL& mail, const MailBodyBytes& body) {
    insert.BindInt(1, Low32(mail.Id));
    insert.BindInt(2, Low32(static_cast<uint64_t>(mail.ETime)));
    insert.BindInt(3, OneOrZero(mail.ReadFlag == 1));
    insert.BindInt(4, OneOrZero(mail.DeleteFlag == 1));
    insert.BindStaticText(5, mail.Subject);
    insert.BindStaticText(6, mail.Sender);
    insert.BindBlob(7, body.Data(), static_cast<int>(body.Size()));
}

// A mail body is a large part of a mailbox load: on a little-endian machine its bytes are the
// units as they lie in memory and are copied whole, with no fill before the copy.
std::u16string DecodeMailBody(const unsigned char* bytes, int length) {
    std::u16string body;
    DecodeMailBody(bytes, length, body);
    return body;
}

void DecodeMailBody(const unsigned char* bytes, int length, std::u16string& body) {
    const std::size_t units = length > 0 ? static_cast<std::size_t>(length) / 2 : 0;
    // An empty body may come as no bytes at all, which must not be searched.
    if (units == 0) {
        body.clear();
        return;
    }
    if (LittleEndian()) {
        sqlite::AssignUnitsBeforeZero(body, bytes, units);
        return;
    }
    const std::size_t end = sqlite::UnitsBeforeZero(bytes, units);
    body.resize(end);
    for (std::size_t i = 0; i < end; ++i) {
        body[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
}

void DecodeMailInto(const CppSQLite3Query& row, int bodyColumn, _E_MAIL& mail) {
    row.RequireColumns(6);
    mail.Id = static_cast<uint64_t>(int64_t{row.ColumnInt(0)});
    mail.ETime = row.ColumnInt(1);
    mail.ReadFlag = OneOrZero(row.ColumnInt(2) == 1);
    mail.DeleteFlag = OneOrZero(row.ColumnInt(3) == 1);
    // Short texts: the search for the terminator costs less than the engine's byte count.
    row.ColumnText(4, mail.Subject);
    row.ColumnText(5, mail.Sender);
    int length = 0;
    const unsigned char* bytes = row.ReadBlob(bodyColumn, length);
    DecodeMailBody(bytes, length, mail.Body);
}

_E_MAIL DecodeMail(const CppSQLite3Query& row, int bodyColumn) {
    _E_MAIL mail;
    DecodeMailInto(row, bodyColumn, mail);
    return mail;
}

_E_MAIL DecodeMail(const CppSQLite3Query& row) {
    return DecodeMail(row, row.ColumnIndex(u"Body"));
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
