// Deal history: DealTable in the user's ParamConfig.db, inserted once and never updated.
//
// The stored forms are those of data/StoredForms.h.
//
// Thresholds and identifiers were written into SQL text as unsigned decimals, which the engine
// reads as its 64-bit integer below 2^63 and as a REAL from 2^63 on, so such a threshold still
// compares by its value. Every statement is kept: below 2^63 the number is bound as that
// integer; when a number reaches 2^63 the statement's other text binds every number as the
// same decimal through cast(? as numeric), which the engine converts exactly as it reads the
// literal (an integer while one fits, else the REAL of the same conversion), and a cast value
// and a literal compare with a column alike.
#include <cstdint>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/StoredForms.h"
#include "store/CCSWrapper.h"
#include "store/CLockMgr.h"
#include "store/Connections.h"
#include "store/FrameView.h"
#include "store/ListWrite.h"
#include "store/MemberNames.h"
#include "store/OperationFrame.h"
#include "store/OwnKeyLookup.h"
#include "vaultry/Vaultry.h"

namespace {

using vaultry::Access;
using vaultry::Connections;
using vaultry::FrameView;
using vaultry::MemberName;
using vaultry::OperationFrame;
using vaultry::ReportName;
using vaultry::data::DecodeDeal;
using vaultry::data::DecodeDealNumber;

OperationFrame DealFrame(CVaultry& store, Access access, MemberName member) {
    return Connections::Frame(store, vaultry::ConnectionId::UserParamConfig, vaultry::TableId::Deal,
                              access, ReportName(member));
}

constexpr uint64_t kFirstUnnamed = uint64_t{1} << 63;

const char16_t kInsertDeal[] = u"insert into DealTable values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);";

// deal_id and time are the fields that SQL text names (the lookup by identifier, the time
// filters), and the files' other readers write them there as signed 64-bit decimals, which end
// below 2^63. Such a deal is refused, so the save reports it, rather than stored where those
// lookups would miss it.
bool Storable(const st_Deal_Info_S& deal) {
    return deal.deal_id < kFirstUnnamed && deal.time < kFirstUnnamed;
}

std::u16string Decimal(uint64_t number) {
    char16_t digits[20];
    std::size_t first = sizeof digits / sizeof digits[0];
    do {
        digits[--first] = static_cast<char16_t>(u'0' + number % 10);
        number /= 10;
    } while (number != 0);
    return std::u16string(digits + first, digits + sizeof digits / sizeof digits[0]);
}

// Runs the kept statement for numbers that SQL text used to name (see above) and hands it to
// run(statement) -> int: boundSql with the numbers bound as 64-bit integers when every one is
// below 2^63, else decimalSql with each bound as its decimal text.
template <class Run>
int WithNumbers(const FrameView& view, const char16_t* boundSql, const char16_t* decimalSql,
                std::initializer_list<uint64_t> numbers, Run&& run) {
    bool bindable = true;
    for (const uint64_t number : numbers) {
        bindable = bindable && number < kFirstUnnamed;
    }
    const vaultry::StatementUse statement = view.Statement(bindable ? boundSql : decimalSql);
    int index = 1;
    for (const uint64_t number : numbers) {
        if (bindable) {
            statement->BindInt64(index++, static_cast<int64_t>(number));
        } else {
            statement->BindText(index++, Decimal(number).c_str());
        }
    }
    return run(*statement);
}

// Room for every stored deal, so the list never grows while its records are read: a growth
// holds the old and the new array together, which was the load's peak. The count is the
// engine's count of the key's entries (no row is read), taken while the load's first step
// holds the read, so it sees the same rows. When the time filter leaves out many of them the
// spare room goes back at the end (FitLoaded). The room is a saving, not a need: without
// memory for it the records are read as they would be without it.
void ReserveForAll(const FrameView& view, std::vector<st_Deal_Info_S>& deals) {
    const vaultry::StatementUse count = view.Statement(u"select count(*) from DealTable;");
    const CppSQLite3Query counted = count->ExecuteQuery();
    int64_t stored = 0;
    if (counted.Eof() || !counted.ReadStoredInteger(0, stored) || stored <= 0) {
        return;
    }
    try {
        deals.reserve(deals.size() + static_cast<std::size_t>(stored));
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
}

// The record is built in place; one that a read left half made is not the host's.
void AppendDeal(const CppSQLite3Query& row, std::vector<st_Deal_Info_S>& deals) {
    st_Deal_Info_S& deal = deals.emplace_back();
    try {
        vaultry::data::DecodeDealInto(row, deal);
    } catch (...) {
        deals.pop_back();
        throw;
    }
}

// Gives back the room ReserveForAll took beyond the records a filtered load kept, as the
// growth it replaces would have left at most this much spare.
void FitLoaded(std::vector<st_Deal_Info_S>& deals, std::size_t capacityBefore) {
    if (deals.capacity() > capacityBefore && deals.capacity() - deals.size() > deals.size() / 4) {
        deals.shrink_to_fit();
    }
}

}  // namespace

// Private and called by no member: kept because the class exports it.
int CVaultry::AddDealInfo(const st_Deal_Info_S& deal) {
    if (!Storable(deal)) {
        return Connections::Refuse(*this, vaultry::ConnectionId::UserParamConfig,
                                   ReportName(MemberName::AddDealInfo),
                                   VAULTRY_REASON_REFUSED_ARGUMENT);
    }
    return DealFrame(*this, Access::Write, MemberName::AddDealInfo)
        .RunWrite(kInsertDeal, [&](CppSQLite3Statement& statement) {
            vaultry::data::BindDeal(statement, deal);
        });
}

// A deal that could not be stored must not pass for a stored one: the host would never send it
// again. A duplicate deal_id is the intended skip. The list is one transaction under the lock
// for the whole call, so it all goes to the user selected when the call began.
int CVaultry::SaveDealInfo(const std::vector<st_Deal_Info_S>* deals) {
    if (deals == nullptr) {
        return Connections::Refuse(*this, vaultry::ConnectionId::UserParamConfig,
                                   ReportName(MemberName::SaveDealInfo),
                                   VAULTRY_REASON_REFUSED_ARGUMENT);
    }
    OperationFrame frame = DealFrame(*this, Access::Write, MemberName::SaveDealInfo);
    return vaultry::ListWrite::Run(frame, kInsertDeal, *deals, vaultry::AfterEntryFailure::GoOn,
                                   [](CppSQLite3Statement& insert, const st_Deal_Info_S& deal) {
                                       if (!Storable(deal)) {
                                           return false;
                                       }
                                       vaultry::data::BindDeal(insert, deal);
                                       return true;
                                   });
}

int CVaultry::LoadOneDealInfo(uint64_t dealId, st_Deal_Info_S& deal) {
    return DealFrame(*this, Access::Read, MemberName::LoadOneDealInfo)
        .RunRead([&](const FrameView& view) {
            return WithNumbers(view, u"select * from DealTable where deal_id = ?;",
                               u"select * from DealTable where deal_id = cast(? as numeric);",
                               {dealId}, [&](CppSQLite3Statement& select) {
                                   const CppSQLite3Query query = select.ExecuteQuery();
                                   if (query.Eof()) {
                                       return 0;
                                   }
                                   deal = DecodeDeal(query);
                                   return 1;
                               });
        });
}

int CVaultry::GetMaxDealID(uint64_t& maxDealId) {
    maxDealId = 0;
    return DealFrame(*this, Access::Read, MemberName::GetMaxDealID)
        .RunRead([&](const FrameView& view) {
            const vaultry::StatementUse select =
                view.Statement(u"select max(deal_id)  from DealTable ;");
            for (CppSQLite3Query query = select->ExecuteQuery(); !query.Eof(); query.NextRow()) {
                maxDealId = DecodeDealNumber(query, 0);
            }
            return 1;
        });
}

// The load and its fall-back to the greatest stored deal_id are under one hold of the store
// lock, so no deal can be stored in between.
int CVaultry::LoadDealInfo(const uint64_t& afterTime, uint64_t& lastDealId,
                           std::vector<st_Deal_Info_S>& deals) {
    lastDealId = 0;
    const CLockMgr<CCSWrapper> hold(Connections::Lock());
    const std::size_t capacityBefore = deals.capacity();
    const int result =
        DealFrame(*this, Access::Read, MemberName::LoadDealInfo)
            .RunRead([&](const FrameView& view) {
                return WithNumbers(view,
                                   u"select * from DealTable where time > ? order by deal_id ASC ;",
                                   u"select * from DealTable where time > cast(? as numeric) order "
                                   u"by deal_id ASC ;",
                                   {afterTime}, [&](CppSQLite3Statement& select) {
                                       CppSQLite3Query query = select.ExecuteQuery();
                                       if (!query.Eof()) {
                                           ReserveForAll(view, deals);
                                       }
                                       for (; !query.Eof(); query.NextRow()) {
                                           AppendDeal(query, deals);
                                           lastDealId = deals.back().deal_id;
                                       }
                                       return 1;
                                   });
            });
    FitLoaded(deals, capacityBefore);
    // The fall-back is part of the answer: when it fails, 0 would pass for "no deal stored"
    // and the host would fetch its whole history again.
    if (result == 1 && lastDealId == 0) {
        return GetMaxDealID(lastDealId);
    }
    return result;
}

// Where the table has triggers, one of them may have kept some of the deals (RAISE(IGNORE)): the
// deletion is then a failure, undone whole.
int CVaultry::DelDealInfo(const uint64_t& timeLimit, const uint64_t dealIdToKeep) {
    return DealFrame(*this, Access::Write, MemberName::DelDealInfo).Run([&](const FrameView& view) {
        WithNumbers(view, u"delete from DealTable where time <= ? and deal_id != ?",
                    u"delete from DealTable where time <= cast(? as numeric) and deal_id != "
                    u"cast(? as numeric)",
                    {timeLimit, dealIdToKeep}, [](CppSQLite3Statement& remove) {
                        remove.Execute();
                        return 1;
                    });
        if (view.TableHasTriggers() &&
            WithNumbers(view, u"select count(*) from DealTable where time <= ? and deal_id != ?",
                        u"select count(*) from DealTable where time <= cast(? as numeric) and "
                        u"deal_id != cast(? as numeric)",
                        {timeLimit, dealIdToKeep}, [](CppSQLite3Statement& count) {
                            return vaultry::CountsARow(count) ? 1 : 0;
                        }) != 0) {
            OperationFrame::Decline(VAULTRY_REASON_OTHER_CONSTRAINT);
        }
        return 1;
    });
}
