// Deal history through the public members, checked against the stored forms in ParamConfig.db.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <locale>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/fixtures/Db.h"
#include "tests/support/fixtures/DecimalCommaLocale.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/fixtures/StoreFixture.h"
#include "tests/support/model/Records.h"

namespace vaultry::test {
namespace {

// The tests build their inputs around three limits. From 2^53 on, a double no longer holds every
// whole number, so neighbouring ids can become equal. 2^63 is the first value that does not fit a
// signed 64-bit integer. 2^64-1 is the greatest id, and its nearest double, 2^64, lies outside
// uint64_t.
constexpr uint64_t kTwoTo53 = uint64_t{1} << 53;
constexpr uint64_t kTwoTo63 = uint64_t{1} << 63;
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// DelDealInfo is private and no public member calls it; an explicit instantiation may name a
// private member, which hands the tests its address.
using DelDealInfoMember = int (CVaultry::*)(const uint64_t&, const uint64_t);
// The null pointer is a constant initializer, so it is in place before any dynamic initialization
// runs. The assignment made by ExposeDelDealInfo comes later and cannot be overwritten by it.
DelDealInfoMember g_delDealInfo = nullptr;
template <DelDealInfoMember Member>
struct ExposeDelDealInfo {
    // The comma expression stores the address as a side effect and yields true. Because it assigns
    // to a variable it is no constant expression, so it runs during the program's dynamic
    // initialization.
    static inline const bool exposed = (g_delDealInfo = Member, true);
};
// The explicit instantiation also instantiates the static member with its initializer. Without
// this line nothing would use the template, and g_delDealInfo would stay null.
template struct ExposeDelDealInfo<&CVaultry::DelDealInfo>;

// Calls the private member through the exposed address. The pointer must have been set by then,
// since calling through a null member pointer is undefined.
int DelDealInfo(CVaultry& store, uint64_t timeLimit, uint64_t dealIdToKeep) {
    return (store.*g_delDealInfo)(timeLimit, dealIdToKeep);
}

// Keeps the order of the list, so comparing the result checks the load order as well as the
// selection.
std::vector<uint64_t> Ids(const std::vector<st_Deal_Info_S>& deals) {
    std::vector<uint64_t> ids;
    for (const st_Deal_Info_S& deal : deals) {
        ids.push_back(deal.deal_id);
    }
    return ids;
}

// Uses EXPECT throughout, so one run reports every field that differs. The doubles are compared
// exactly, without a tolerance: a stored value has to come back as the same number.
void ExpectSameDeal(const st_Deal_Info_S& actual, const st_Deal_Info_S& expected) {
    EXPECT_EQ(actual.deal_id, expected.deal_id);
    EXPECT_EQ(actual.order_id, expected.order_id);
    EXPECT_EQ(actual.relate, expected.relate);
    EXPECT_EQ(actual.time, expected.time);
    EXPECT_EQ(actual.symbol, expected.symbol);
    EXPECT_EQ(actual.type, expected.type);
    EXPECT_EQ(actual.entry, expected.entry);
    EXPECT_EQ(actual.volume, expected.volume);
    EXPECT_EQ(actual.price, expected.price);
    EXPECT_EQ(actual.commission, expected.commission);
    EXPECT_EQ(actual.swap, expected.swap);
    EXPECT_EQ(actual.profit, expected.profit);
    EXPECT_EQ(actual.uid, expected.uid);
    EXPECT_EQ(actual.comment, expected.comment);
    EXPECT_EQ(actual.ext, expected.ext);
}

class DealsTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        userFile = SelectUser("alice") + FileName(VAULTRY_FILE_USER_PARAM_CONFIG);
    }

    // The result is 1 when no deal was lost and 0 otherwise; a deal whose id is already stored
    // does not count as lost.
    int Save(const std::vector<st_Deal_Info_S>& deals) { return store->SaveDealInfo(&deals); }

    // Deals 3, 1, 2 at times 10, 20, 30.
    void SaveThreeDeals() { ASSERT_EQ(Save({Deal(3, 10), Deal(1, 20), Deal(2, 30)}), 1); }

    // Leaves an empty DealTable, made by the store so the file has the store's encoding.
    void ClearDeals() {
        std::vector<st_Deal_Info_S> deals;
        uint64_t last = 0;
        // This load is what makes the table, so the delete below has something to work on. A
        // failed ASSERT leaves only this helper, not the calling test.
        ASSERT_EQ(store->LoadDealInfo(0, last, deals), 1);
        Db(userFile).Exec("delete from DealTable");
    }

    // Reads the ids from the file and not through the store. They come back ascending, so expected
    // lists are written in id order whatever the order of saving was.
    std::vector<uint64_t> StoredIds() {
        std::vector<uint64_t> ids;
        for (const std::string& row : Db(userFile).Rows("select deal_id from DealTable "
                                                        "order by deal_id")) {
            ids.push_back(std::stoull(row));
        }
        return ids;
    }

    std::string userFile;
};

TEST_F(DealsTest, EveryFieldRoundTripsInTheStoredForms) {
    st_Deal_Info_S deal;
    // 2^53 and the 2^53-1 in relate are both still exact as doubles, so this test checks the
    // stored forms and leaves rounding to the tests below.
    deal.deal_id = kTwoTo53;
    deal.order_id = 77;
    deal.relate = kTwoTo53 - 1;
    deal.time = 1700000000;
    // The euro sign is one UTF-16 unit and the emoji is a surrogate pair, so a conversion that
    // works unit by unit would damage the text.
    deal.symbol = u"EUR\u20ACUSD\U0001F4B1";
    // 255 and 254 need all 8 bits; read through a signed 8-bit type they would become -1 and -2.
    deal.type = 255;
    deal.entry = 254;
    // Volume and price have fractions, so they stay REAL in the file. A whole number such as 2.0
    // would become an INTEGER under numeric affinity.
    deal.volume = 0.25;
    deal.price = 1.08765;
    deal.commission = -3.5;
    deal.swap = -0.125;
    deal.profit = 1234567.89;
    deal.uid = u"u-1";
    deal.comment = u"gr\u00FC\u00DFe";
    deal.ext = u"{\"k\":1}";
    ASSERT_EQ(Save({deal}), 1);

    st_Deal_Info_S one;
    ASSERT_EQ(store->LoadOneDealInfo(kTwoTo53, one), 1);
    ExpectSameDeal(one, deal);
    std::vector<st_Deal_Info_S> all;
    uint64_t last = 0;
    ASSERT_EQ(store->LoadDealInfo(0, last, all), 1);
    ASSERT_EQ(all.size(), 1u);
    ExpectSameDeal(all[0], deal);

    // Whole values are INTEGERs, as the numeric affinity always made of them.
    Db db(userFile);
    EXPECT_EQ(db.Rows("select typeof(deal_id), typeof(order_id), typeof(relate), typeof(time), "
                      "typeof(symbol), typeof(type), typeof(entry), typeof(volume), "
                      "typeof(price), typeof(uid) from DealTable"),
              std::vector<std::string>{"integer|integer|integer|integer|text|integer|integer|"
                                       "real|real|text"});
    EXPECT_EQ(db.Scalar("select deal_id from DealTable"), "9007199254740992");
}

// Ids that one double cannot tell apart must not absorb each other as "already stored".
TEST_F(DealsTest, IdentifiersBeyond2To53AreStoredAndReadExactly) {
    // The three runs start at 2^53, where doubles are 2 apart, at 2^60, where they are 256 apart
    // and all ten ids share one double, and at 2^63-10, whose last id is 2^63-1, the greatest
    // signed value.
    for (const uint64_t first : {kTwoTo53, uint64_t{1} << 60, kTwoTo63 - 10}) {
        ClearDeals();
        std::vector<st_Deal_Info_S> saved;
        for (uint64_t id = first; id < first + 10; ++id) {
            st_Deal_Info_S deal = Deal(id, id);
            // In the last run the tenth deal gets order id 2^63, which no longer fits a signed
            // integer but is exact as a double, so it too must come back unchanged.
            deal.order_id = id + 1;
            deal.relate = id - 1;
            saved.push_back(deal);
        }
        ASSERT_EQ(Save(saved), 1) << first;

        std::vector<st_Deal_Info_S> loaded;
        uint64_t last = 0;
        ASSERT_EQ(store->LoadDealInfo(0, last, loaded), 1) << first;
        ASSERT_EQ(loaded.size(), saved.size()) << first;
        // Ids ascend in the saved list and loads are ordered by id, so both lists can be compared
        // by index.
        for (std::size_t i = 0; i < saved.size(); ++i) {
            ExpectSameDeal(loaded[i], saved[i]);
            st_Deal_Info_S one;
            ASSERT_EQ(store->LoadOneDealInfo(saved[i].deal_id, one), 1) << saved[i].deal_id;
            ExpectSameDeal(one, saved[i]);
        }
        EXPECT_EQ(last, first + 9);
        loaded.clear();
        // The threshold equals the greatest stored time. The comparison is strict, so no deal is
        // loaded and the last id has to come from the table.
        ASSERT_EQ(store->LoadDealInfo(first + 9, last, loaded), 1);
        EXPECT_EQ(last, first + 9) << "fall-back to the greatest stored id";
        // Ten INTEGER rows show that no id was merged with a neighbour and none was stored as a
        // REAL.
        EXPECT_EQ(Db(userFile).Scalar("select count(*) from DealTable where typeof(deal_id) = "
                                      "'integer' and typeof(time) = 'integer'"),
                  "10");
    }
}

// Doubles in this range are 2048 apart, so 2^63+1 comes back as 2^63. Order and related ids accept
// that loss, whereas a deal id or time of this size is refused.
TEST_F(DealsTest, OrderAndRelatedIdsFrom2To63TravelAsTheNearestDouble) {
    st_Deal_Info_S deal = Deal(5, 5);
    deal.order_id = kTwoTo63 + 1;  // nearest double is 2^63
    deal.relate = kMax;            // nearest double is 2^64, read back saturated
    ASSERT_EQ(Save({deal}), 1);

    st_Deal_Info_S loaded;
    ASSERT_EQ(store->LoadOneDealInfo(5, loaded), 1);
    EXPECT_EQ(loaded.order_id, kTwoTo63);
    EXPECT_EQ(loaded.relate, kMax);
    EXPECT_EQ(Db(userFile).Scalar("select typeof(order_id) || typeof(relate) from DealTable"),
              "realreal");
}

TEST_F(DealsTest, MissingDealLeavesTheRecordUnchanged) {
    SaveThreeDeals();
    // The record starts with values that no stored deal has, so a partial write or a reset to
    // defaults would show in the comparison.
    st_Deal_Info_S record = Deal(99, 99, 9.75);
    record.symbol = u"keep";
    const st_Deal_Info_S before = record;
    EXPECT_EQ(store->LoadOneDealInfo(4, record), 0);
    ExpectSameDeal(record, before);
}

TEST_F(DealsTest, StoredDealIsNeverUpdated) {
    ASSERT_EQ(Save({Deal(1, 10, 1.25), Deal(2, 20, 2.25)}), 1);
    // Saving a known id succeeds without touching the row, so the new prices 8.0 and 9.0 are
    // dropped. A caller cannot use SaveDealInfo to correct a deal.
    EXPECT_EQ(Save({Deal(1, 10, 8.0), Deal(2, 20, 9.0)}), 1);
    EXPECT_EQ(Db(userFile).Rows("select deal_id, price from DealTable order by deal_id"),
              (std::vector<std::string>{"1|1.25", "2|2.25"}));
}

TEST_F(DealsTest, SaveReportsEveryLostDealAndStillStoresTheOthers) {
    // This first save also makes DealTable, which has to exist before a trigger can be put on it.
    ASSERT_EQ(Save({Deal(9, 9)}), 1);
    // Another writer's trigger makes deal 2 fail with an engine error that is no constraint.
    Db(userFile).Exec(
        "create trigger refuse_two before insert on DealTable when new.deal_id = 2 "
        "begin select abs(-9223372036854775807 - 1); end;");

    // The failing deal stands in the middle: deal 1 shows that earlier inserts are not rolled
    // back, and deal 3 that the loop goes on after an error.
    EXPECT_EQ(Save({Deal(1, 1), Deal(2, 2), Deal(3, 3)}), 0);
    EXPECT_EQ(StoredIds(), (std::vector<uint64_t>{1, 3, 9}));
    EXPECT_EQ(Save({Deal(1, 1), Deal(9, 9)}), 1) << "duplicates are the intended skip";
    // A null list is a failure, while an empty list is a success with nothing to do.
    EXPECT_EQ(store->SaveDealInfo(nullptr), 0);
    EXPECT_EQ(Save({}), 1);
}

TEST_F(DealsTest, DealIdOrTimeFrom2To63IsRefusedNotLost) {
    st_Deal_Info_S bigFields = Deal(4, 4);
    bigFields.order_id = kMax;
    bigFields.relate = kTwoTo63;
    // Deals 2^63 and 2^64-1 are refused for their id and deal 2 for its time. Deals 1 and 4 are
    // stored, the latter although its order and related ids are just as large.
    EXPECT_EQ(Save({Deal(1, 1), Deal(kTwoTo63, 2), Deal(2, kTwoTo63), Deal(3, kMax), bigFields}),
              0);
    EXPECT_EQ(StoredIds(), (std::vector<uint64_t>{1, 4}));

    st_Deal_Info_S loaded;
    ASSERT_EQ(store->LoadOneDealInfo(4, loaded), 1);
    // 2^64-1 was rounded to the double 2^64 on saving and is limited to 2^64-1 on loading, so here
    // the round trip happens to be exact.
    EXPECT_EQ(loaded.order_id, kMax);
    EXPECT_EQ(loaded.relate, kTwoTo63);
}

TEST_F(DealsTest, LoadReturnsDealsAfterTheThresholdAfterWhatTheListHeld) {
    // Ids and times run in different orders, so loading everything gives 1, 2, 3 by id, where an
    // order by time would give 3, 1, 2.
    SaveThreeDeals();
    struct Case {
        const char* name;
        uint64_t threshold;
        std::vector<uint64_t> ids;
        // When deals are loaded this is the greatest id among them: after time 10 they are 1 and
        // 2, so it is 2. With no match it is the greatest id in the table, 3.
        uint64_t last;
    };
    const Case cases[] = {
        {"strictly after, ascending id", 10, {1, 2}, 2},
        {"all", 0, {1, 2, 3}, 3},
        {"none: greatest stored id", 30, {}, 3},
        // A signed literal would turn these into negatives and return every deal.
        {"threshold 2^63", kTwoTo63, {}, 3},
        {"threshold 2^64-1", kMax, {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list already holds one deal. LoadDealInfo appends and does not clear, so deal 500
        // has to stay in front.
        std::vector<st_Deal_Info_S> deals{Deal(500, 500)};
        const uint64_t threshold = c.threshold;
        // A value that no case expects, so a load that fails to set the output is noticed.
        uint64_t last = 12345;
        ASSERT_EQ(store->LoadDealInfo(threshold, last, deals), 1);
        std::vector<uint64_t> expected{500};
        expected.insert(expected.end(), c.ids.begin(), c.ids.end());
        EXPECT_EQ(Ids(deals), expected);
        EXPECT_EQ(last, c.last);
        EXPECT_EQ(threshold, c.threshold);
    }
}

// A load's list is the host's memory: it ends with room for about its records, whatever the
// filter left out, and keeps the room the host gave it.
TEST_F(DealsTest, ALoadedListHoldsLittleMoreRoomThanItsRecords) {
    std::vector<st_Deal_Info_S> stored;
    for (uint64_t id = 1; id <= 40; ++id) {
        stored.push_back(Deal(id, id));
    }
    ASSERT_EQ(Save(stored), 1);
    struct Case {
        const char* name;
        uint64_t threshold;
        std::size_t hostRoom;
        std::size_t records;
        // The upper limit allows about a quarter more than the records: 50 for 40, and 5 for 4.
        // Growth by doubling from one element would leave room for 64 after 40 deals and fail the
        // first case.
        std::size_t mostRoom;
    };
    const Case cases[] = {
        {"every deal", 0, 0, 40, 50},
        {"a few after the threshold", 36, 0, 4, 5},
        {"the host's own room is kept", 30, 1000, 10, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<st_Deal_Info_S> deals;
        deals.reserve(c.hostRoom);
        // The capacity is measured after reserve, because the library may grant more than was
        // asked for. It is the lower limit that the load must not shrink below.
        const std::size_t hostRoom = deals.capacity();
        uint64_t last = 0;
        ASSERT_EQ(store->LoadDealInfo(c.threshold, last, deals), 1);
        ASSERT_EQ(deals.size(), c.records);
        EXPECT_EQ(deals.back().deal_id, 40u);
        EXPECT_EQ(last, 40u);
        EXPECT_GE(deals.capacity(), hostRoom);
        EXPECT_LE(deals.capacity(), c.mostRoom);
    }
}

TEST_F(DealsTest, LoadOnAnEmptyTableGivesNothingAndLastIdZero) {
    std::vector<st_Deal_Info_S> deals{Deal(7, 7)};
    // The nonzero start value shows that an empty table sets the last id to 0 and does not leave
    // the caller's value.
    uint64_t last = 99;
    EXPECT_EQ(store->LoadDealInfo(0, last, deals), 1);
    EXPECT_EQ(Ids(deals), std::vector<uint64_t>{7});
    EXPECT_EQ(last, 0u);
}

TEST_F(DealsTest, DelDealInfoRemovesUpToTheLimitExceptTheKeptDeal) {
    // Stops here if the static initializer did not run, before the pointer is called.
    ASSERT_NE(g_delDealInfo, nullptr);
    struct Case {
        const char* name;
        uint64_t limit;
        uint64_t keep;
        std::vector<uint64_t> remaining;
    };
    // With limit 20, deals 3 and 1, at times 10 and 20, fall within the limit. Deal 1 is the kept
    // one, so only deal 3 goes, and deal 2 at time 30 is too recent.
    const Case cases[] = {
        {"limit 20 keeps deal 1", 20, 1, {1, 2}},
        {"limit below every time", 5, 1, {1, 2, 3}},
        // A signed literal would be negative here and delete nothing.
        {"limit 2^63", kTwoTo63, 2, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case deletes rows, and saving would skip ids that are still there, so the table is
        // emptied and filled anew.
        ClearDeals();
        SaveThreeDeals();
        EXPECT_EQ(DelDealInfo(*store, c.limit, c.keep), 1);
        EXPECT_EQ(StoredIds(), c.remaining);
    }
}

TEST_F(DealsTest, AnotherWritersStoredFormsAreReadSafely) {
    ClearDeals();
    struct Case {
        const char* stored;
        uint64_t expected;
    };
    // Fractions are cut toward zero: 7.9 gives 7, and -2.5 becomes -2, which wraps to 2^64-2.
    // Numbers out of range stop at the nearest limit: -1e19 becomes -2^63, read as 2^63, while
    // 1e20 and the infinite 9e999 become 2^64-1. 1e19 fits an unsigned 64-bit integer and is kept.
    const Case cases[] = {
        {"7", 7},           {"7.9", 7},          {"NULL", 0},
        {"-1", kMax},  // a negative wraps as its signed 64-bit form
        {"-2.5", kMax - 1}, {"-1e19", kTwoTo63}, {"1e19", 10000000000000000000u},
        {"1e20", kMax},     {"9e999", kMax},
    };
    Db db(userFile);
    uint64_t id = 100;
    for (const Case& c : cases) {
        // The stored text is pasted in as an SQL literal, so the engine, not the test, decides its
        // storage class.
        db.Exec("insert into DealTable (deal_id, order_id, time) values(" + std::to_string(id) +
                ", " + c.stored + ", 1)");
        st_Deal_Info_S loaded;
        ASSERT_EQ(store->LoadOneDealInfo(id, loaded), 1) << c.stored;
        EXPECT_EQ(loaded.order_id, c.expected) << c.stored;
        ++id;
    }

    // A row with a REAL identifier and time, a type beyond 8 bits and NULL texts.
    db.Exec("delete from DealTable");
    // The time 15.5 is compared as stored, so it passes the threshold 15 although it is read back
    // as 15. Type 511 keeps its low 8 bits, 255.
    db.Exec("insert into DealTable (deal_id, time, type, entry) values(12.75, 15.5, 511, NULL)");
    db.Exec("insert into DealTable (deal_id, time) values(1e19, 3)");
    std::vector<st_Deal_Info_S> deals;
    uint64_t last = 0;
    ASSERT_EQ(store->LoadDealInfo(15, last, deals), 1);
    ASSERT_EQ(deals.size(), 1u);
    EXPECT_EQ(deals[0].deal_id, 12u);
    EXPECT_EQ(deals[0].time, 15u);
    EXPECT_EQ(deals[0].type, 255);
    EXPECT_EQ(deals[0].entry, 0);
    EXPECT_EQ(deals[0].symbol, u"");
    EXPECT_EQ(last, 12u);

    deals.clear();
    // No time is above 100, so the last id is taken from the whole table, where the REAL 1e19
    // exceeds 12.75.
    ASSERT_EQ(store->LoadDealInfo(100, last, deals), 1);
    EXPECT_TRUE(deals.empty());
    EXPECT_EQ(last, 10000000000000000000u) << "fall-back to the greatest stored REAL id";
}

// A threshold or identifier was once written into the SQL text as its decimal, which the engine
// reads as a REAL from 2^63 on. Whatever form it takes now, each member must select what that
// text selected, over every form another writer may have stored (INTEGER, REAL near and beyond
// 2^63, TEXT, NULL), at decimals whose REAL rounds up, down or lands on 2^64.
TEST_F(DealsTest, NumbersSelectWhatTheirDecimalInSqlTextSelects) {
    ClearDeals();
    // Each row is (deal_id, time). The first nine vary the time and the last four the id. In
    // SQLite a TEXT sorts above every number, so 'abc' is after any threshold and never within a
    // delete limit. A NULL time matches neither comparison, so row 8 is neither loaded nor
    // deleted.
    const char* const kRows[] = {
        "(1, 0)",
        "(2, 9223372036854775807)",
        "(3, 9.2233720368547758e18)",
        "(4, 9223372036854777856.0)",
        "(5, 1e19)",
        "(6, 1.8446744073709552e19)",
        "(7, 'abc')",
        "(8, NULL)",
        "(9, -1)",
        "(9.2233720368547758e18, 10)",
        "(1e19, 11)",
        "(1.8446744073709552e19, 12)",
        "(18446744073709549568.0, 13)",
    };
    Db db(userFile);
    auto fill = [&] {
        // One transaction covers the whole refill. It has to be committed before the store is
        // called, since the store would not see uncommitted rows of this connection.
        db.Exec("begin; delete from DealTable;");
        for (const char* row : kRows) {
            db.Exec(std::string("insert into DealTable (deal_id, time) values") + row);
        }
        db.Exec("commit");
    };
    // The expected counts come from the engine itself, given the decimal in the SQL text, so the
    // test needs no rounding rules of its own.
    auto count = [&](const std::string& where) {
        return std::stoull(db.Rows("select count(*) from DealTable where " + where)[0]);
    };
    // 2^63+1024 lies halfway between two doubles and rounds to the even one, 2^63, while 2^63+1025
    // rounds up to 2^63+2048. Near the top, 2^64-1025 rounds down to 2^64-2048 and 2^64-1 rounds
    // up to 2^64.
    const uint64_t numbers[] = {0,
                                1,
                                kTwoTo63 - 1,
                                kTwoTo63,
                                kTwoTo63 + 1,
                                kTwoTo63 + 1024,
                                kTwoTo63 + 1025,
                                kTwoTo63 + 2048,
                                10000000000000000000u,
                                kMax - 2048,
                                kMax - 1024,
                                kMax};
    fill();
    for (const uint64_t number : numbers) {
        const std::string decimal = std::to_string(number);
        SCOPED_TRACE(decimal);
        std::vector<st_Deal_Info_S> deals;
        uint64_t last = 0;
        ASSERT_EQ(store->LoadDealInfo(number, last, deals), 1);
        EXPECT_EQ(deals.size(), count("time > " + decimal));
        st_Deal_Info_S one;
        EXPECT_EQ(store->LoadOneDealInfo(number, one), count("deal_id = " + decimal) > 0 ? 1 : 0);
        // 1 is a plain INTEGER id. 2^63 and 2^64-1 match the REAL ids 2^63 and 2^64 once their
        // decimals are read as doubles, so the kept deal must be found through that rounding too.
        for (const uint64_t keep : {uint64_t{1}, kTwoTo63, kMax}) {
            SCOPED_TRACE(keep);
            fill();
            // Has to be counted before the delete, while the matching rows are still there.
            const uint64_t removed =
                count("time <= " + decimal + " and deal_id != " + std::to_string(keep));
            EXPECT_EQ(DelDealInfo(*store, number, keep), 1);
            EXPECT_EQ(count("1"), std::size(kRows) - removed);
        }
        // The last delete left the table reduced, and the next number's loads are compared over
        // all the rows.
        fill();
    }
}

TEST_F(DealsTest, AFailedLoadLeavesTheConnectionUsable) {
    SaveThreeDeals();
    {
        Db db(userFile);
        db.Exec("drop table DealTable");
        // The table has the right name but only two columns, so a select of the other deal fields
        // fails.
        db.Exec("create table DealTable (deal_id, time)");
        db.Exec("insert into DealTable values(1, 50)");
    }
    std::vector<st_Deal_Info_S> deals;
    uint64_t last = 7;
    EXPECT_EQ(store->LoadDealInfo(0, last, deals), 0);
    EXPECT_TRUE(deals.empty());
    // A failed load also resets the last id: it was 7 before the call.
    EXPECT_EQ(last, 0u);
    st_Deal_Info_S one;
    EXPECT_EQ(store->LoadOneDealInfo(1, one), 0);

    // With the misshapen table gone, the next save makes a proper one. That this works shows the
    // failed statements left no lock or open transaction in the way.
    Db(userFile).Exec("drop table DealTable");
    EXPECT_EQ(Save({Deal(8, 80)}), 1);
    ASSERT_EQ(store->LoadDealInfo(0, last, deals), 1);
    EXPECT_EQ(Ids(deals), std::vector<uint64_t>{8});
}

TEST_F(DealsTest, DealsBelongToTheUsersParamConfigFile) {
    ASSERT_EQ(Save({Deal(1, 1)}), 1);
    st_Deal_Info_S loaded;
    SelectUser("bob");
    // Bob's file has no deal 1. Going back to alice finds it again, so changing the user switches
    // files and deletes nothing.
    EXPECT_EQ(store->LoadOneDealInfo(1, loaded), 0);
    SelectUser("alice");
    EXPECT_EQ(store->LoadOneDealInfo(1, loaded), 1);

    store->DelUserDb();
    EXPECT_EQ(store->LoadOneDealInfo(1, loaded), 0);
    std::vector<st_Deal_Info_S> deals;
    uint64_t last = 5;
    // After the deletion a load still succeeds and finds an empty table, so a missing file is no
    // error.
    EXPECT_EQ(store->LoadDealInfo(0, last, deals), 1);
    EXPECT_TRUE(deals.empty());
    EXPECT_EQ(last, 0u);
}

TEST_F(DealsTest, NumbersInSqlIgnoreTheHostsLocale) {
    ScopedDecimalCommaLocale locale;
    if (!locale.Active()) {
        GTEST_SKIP() << "no decimal-comma locale can be had on this machine";
    }
    // The numbers have seven digits, so a locale that groups thousands would break up their text
    // in the SQL. Deal 3456789 has time 999 and stays below the threshold.
    ASSERT_EQ(Save({Deal(1234567, 1234567), Deal(2345678, 2345678), Deal(3456789, 999)}), 1);
    std::vector<st_Deal_Info_S> deals;
    uint64_t last = 0;
    ASSERT_EQ(store->LoadDealInfo(1234567, last, deals), 1);
    EXPECT_EQ(Ids(deals), std::vector<uint64_t>{2345678});
    EXPECT_EQ(last, 2345678u);
    st_Deal_Info_S one;
    EXPECT_EQ(store->LoadOneDealInfo(3456789, one), 1);

    _E_MAIL mail;
    mail.Id = 1234567;
    mail.ETime = 1700000000;
    ASSERT_EQ(store->SaveEmail(mail), 1);
    ASSERT_EQ(store->SetEmailReadFlag(1234567, 1), 1);
    std::vector<_E_MAIL> mails;
    // 1707776000 less the window of 7776000 is 1700000000, exactly the mail's time. The mail
    // survives the purge and is loaded only if the cutoff reaches the SQL unaltered.
    ASSERT_EQ(store->LoadEmails(mails, 1707776000, 1), 1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].ReadFlag, 1);
}

}  // namespace
}  // namespace vaultry::test
