// Deal history: DealTable in the user's ParamConfig.db. Deals are inserted once and never
// updated; a deal whose deal_id is stored already is skipped and keeps its stored values.
//
// Stored forms other readers of existing files rely on: the four 64-bit fields are bound as
// doubles (the columns' numeric affinity keeps whole values as integers), type and entry as
// integers 0 to 255, the prices as doubles and the texts as UTF-16 text.
//
// Values of 2^63 and above: a deal whose deal_id or time is that large is refused (AddDealInfo
// returns 0, so SaveDealInfo reports the loss); order_id and relate of any value are stored as
// the nearest double. Thresholds and identifiers go into SQL text as unsigned decimals, which the
// engine reads as a REAL from 2^63 on, so such a threshold still compares by its value.
#include <cmath>
#include <cstdint>
#include <limits>

#include "store/Connections.h"

namespace {

using vaultry::Access;
using vaultry::Connections;
using vaultry::OperationFrame;

OperationFrame DealFrame(CVaultry& store, Access access) {
    return Connections::Frame(store, vaultry::ConnectionId::UserParamConfig, vaultry::TableId::Deal,
                              access);
}

constexpr uint64_t kFirstUnnamed = uint64_t{1} << 63;

// A stored double as one of the record's unsigned 64-bit fields, truncated toward zero. Another
// writer may have stored anything: a negative value wraps as its signed 64-bit form does, a
// value of 2^64 or above (or +infinity) saturates, and nothing reaches an undefined conversion.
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

const char16_t kInsertDeal[] = u"insert into DealTable values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);";

void BindDeal(CppSQLite3Statement& statement, const st_Deal_Info_S& deal) {
    statement.BindDouble(1, static_cast<double>(deal.deal_id));
    statement.BindDouble(2, static_cast<double>(deal.order_id));
    statement.BindDouble(3, static_cast<double>(deal.relate));
    statement.BindDouble(4, static_cast<double>(deal.time));
    statement.BindText(5, deal.symbol.c_str());
    statement.BindInt(6, deal.type);
    statement.BindInt(7, deal.entry);
    statement.BindDouble(8, deal.volume);
    statement.BindDouble(9, deal.price);
    statement.BindDouble(10, deal.commission);
    statement.BindDouble(11, deal.swap);
    statement.BindDouble(12, deal.profit);
    statement.BindText(13, deal.uid.c_str());
    statement.BindText(14, deal.comment.c_str());
    statement.BindText(15, deal.ext.c_str());
}

// The current row of a "select *" on DealTable; columns in table order.
st_Deal_Info_S ReadDeal(const CppSQLite3Query& row) {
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

}  // namespace

int CVaultry::AddDealInfo(const st_Deal_Info_S& deal) {
    // deal_id and time are the fields that SQL text names (the lookup by identifier, the time
    // filters), and the files' other readers write them there as signed 64-bit decimals, which
    // end below 2^63. Such a deal is refused, so SaveDealInfo reports it, rather than stored
    // where those lookups would miss it.
    if (deal.deal_id >= kFirstUnnamed || deal.time >= kFirstUnnamed) {
        return 0;
    }
    return DealFrame(*this, Access::Write)
        .RunWrite(kInsertDeal, [&](CppSQLite3Statement& statement) { BindDeal(statement, deal); });
}

// Every entry is attempted, each in its own transaction. A duplicate deal_id is the intended
// skip; any other entry that could not be stored makes the result 0, so the host learns that
// deals were lost.
int CVaultry::SaveDealInfo(const std::vector<st_Deal_Info_S>* deals) {
    if (deals == nullptr) {
        return 0;
    }
    int result = 1;
    for (const st_Deal_Info_S& deal : *deals) {
        if (AddDealInfo(deal) != 1) {
            result = 0;
        }
    }
    return result;
}

int CVaultry::LoadOneDealInfo(uint64_t dealId, st_Deal_Info_S& deal) {
    OperationFrame frame = DealFrame(*this, Access::Read);
    return frame.Run([&](CppSQLite3DB& db) {
        CppSQLite3Query query =
            db.Query(frame.Sql(u"select * from DealTable where deal_id = %I64u;", {dealId}));
        const bool found = !query.Eof();
        if (found) {
            deal = ReadDeal(query);
        }
        query.Finalize();
        return found ? 1 : 0;
    });
}

int CVaultry::GetMaxDealID(uint64_t& maxDealId) {
    maxDealId = 0;
    return DealFrame(*this, Access::Read).Run([&](CppSQLite3DB& db) {
        CppSQLite3Query query = db.Query(u"select max(deal_id)  from DealTable ;");
        for (; !query.Eof(); query.NextRow()) {
            maxDealId = StoredToUnsigned(query.ReadDouble(0, 0.0));
        }
        query.Finalize();
        return 1;
    });
}

// The load and its fall-back to the greatest stored deal_id are one compound, so no deal can be
// stored in between.
int CVaultry::LoadDealInfo(const uint64_t& afterTime, uint64_t& lastDealId,
                           std::vector<st_Deal_Info_S>& deals) {
    lastDealId = 0;
    return Connections::Compound().Run([&] {
        OperationFrame frame = DealFrame(*this, Access::Read);
        const int result = frame.Run([&](CppSQLite3DB& db) {
            CppSQLite3Query query = db.Query(frame.Sql(
                u"select * from DealTable where time > %I64u order by deal_id ASC ;", {afterTime}));
            for (; !query.Eof(); query.NextRow()) {
                deals.push_back(ReadDeal(query));
                lastDealId = deals.back().deal_id;
            }
            query.Finalize();
            return 1;
        });
        // The fall-back is part of the answer: when it fails, 0 would pass for "no deal stored"
        // and the host would fetch its whole history again.
        if (result == 1 && lastDealId == 0) {
            return GetMaxDealID(lastDealId);
        }
        return result;
    });
}

int CVaultry::DelDealInfo(const uint64_t& timeLimit, const uint64_t dealIdToKeep) {
    OperationFrame frame = DealFrame(*this, Access::Write);
    return frame.Run([&](CppSQLite3DB& db) {
        OperationFrame::TolerateConstraint([&] {
            db.Execute(frame.Sql(u"delete from DealTable where time <= %I64u and deal_id != %I64u",
                                 {timeLimit, dealIdToKeep}));
        });
        return 1;
    });
}
