// The library names the members its failure reports name in a table of its own
// (store/MemberNames.h); the member catalogue is the tests' own list of what a host calls. The
// two are held against each other here, so neither takes the other's word: each member a host
// calls that reaches a file has a row, on the catalogue's file; a member that reports as another
// reports as one the host calls, on that member's file; and where a host makes such a member
// fail, the observer hears the name the row gives.
#include <sqlite3.h>
#include <vaultry/Diagnostics.h>

#include <string>
#include <vector>

#include "store/MemberNames.h"
#include "tests/support/catalogue/MemberCatalogue.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/fixtures/StoreFixture.h"
#include "tests/support/fixtures/TestSupport.h"

namespace vaultry::test {
namespace {

// Whether the library's connection and the catalogue's file are one file, by its name.
bool SameFile(ConnectionId connection, VaultryFile file) {
    return std::u16string(Entry(connection).fileName) == U16(FileName(file));
}

// The member as the interface names it ("LoadEmails, purging" is LoadEmails).
std::string DeclaredName(const Member& member) {
    const std::string name = member.name;
    return name.substr(0, name.find(','));
}

const Member* CatalogueMember(const std::string& name) {
    for (std::size_t i = 0; i < kMemberCount; ++i) {
        if (DeclaredName(kMembers[i]) == name) {
            return &kMembers[i];
        }
    }
    return nullptr;
}

const MemberNameRow* LibraryRow(const std::string& name) {
    for (const MemberNameRow& row : kMemberNames) {
        if (row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

TEST(MemberNamesTest, EveryMemberAHostCallsOnAFileHasARowOnThatFile) {
    for (std::size_t i = 0; i < kMemberCount; ++i) {
        const Member& member = kMembers[i];
        if (member.reach == Reach::Nothing) {
            continue;
        }
        // They report no failure of their own.
        if (member.id == MemberId::GetInstance || member.id == MemberId::ReleaseInstance ||
            member.id == MemberId::CloseDb) {
            continue;
        }
        const std::string name = DeclaredName(member);
        const MemberNameRow* row = LibraryRow(name);
        SCOPED_TRACE(name);
        ASSERT_NE(row, nullptr) << "the library's table has no row for the member";
        EXPECT_TRUE(SameFile(row->file, member.file));
        EXPECT_EQ(row->reportsAs, row->id) << "a member the host calls reports as itself";
    }
}

TEST(MemberNamesTest, AMemberReportsAsItselfOrAsAMemberAHostCallsOnItsFile) {
    for (const MemberNameRow& row : kMemberNames) {
        SCOPED_TRACE(row.name);
        const Member* own = CatalogueMember(row.name);
        if (own != nullptr) {
            EXPECT_TRUE(SameFile(row.file, own->file));
        }
        if (row.reportsAs == row.id) {
            continue;
        }
        EXPECT_EQ(own, nullptr) << "a member the host calls is reported as another";
        const Member* target = CatalogueMember(ReportName(row.id));
        ASSERT_NE(target, nullptr) << ReportName(row.id) << " is no member a host calls";
        EXPECT_TRUE(SameFile(row.file, target->file));
    }
}

// The catalogue lists only the members a host calls; the private members of the other rows are
// found among the symbols the interface exports, as the package's check lists them.
TEST(MemberNamesTest, EveryRowNamesAnExportedMemberOfTheClass) {
#ifdef VAULTRY_EXPORTED_SYMBOLS
    const std::string symbols = ReadFile(VAULTRY_EXPORTED_SYMBOLS);
    ASSERT_FALSE(symbols.empty()) << VAULTRY_EXPORTED_SYMBOLS;
    for (const MemberNameRow& row : kMemberNames) {
        const std::string name = row.name;
        const std::string mangled = "\n_ZN8CVaultry" + std::to_string(name.size()) + name + "E";
        EXPECT_NE(symbols.find(mangled), std::string::npos) << name;
    }
#else
    GTEST_SKIP() << "the exported symbols are listed as the POSIX build mangles them";
#endif
}

// Every failure's member, while it lives.
class HeardMembers {
public:
    HeardMembers() { VaultrySetFailureObserver(&HeardMembers::Observe, this); }
    ~HeardMembers() { VaultrySetFailureObserver(nullptr, nullptr); }
    HeardMembers(const HeardMembers&) = delete;
    HeardMembers& operator=(const HeardMembers&) = delete;

    std::vector<std::string> members;

private:
    static void Observe(const VaultryFailure* failure, void* context) {
        static_cast<HeardMembers*>(context)->members.emplace_back(failure->member);
    }
};

class MemberNamesObservedTest : public StoreTest {};

// A member that runs inside another, as a host makes it fail: LoadDealInfo's fall-back to the
// greatest stored deal_id, alone. Another writer's deal table holds one deal before the
// load's time, so the load appends nothing and falls back; its deal_id is a generated column
// whose value overflows, which the load never computes and the fall-back's max() does.
TEST_F(MemberNamesObservedTest, LoadDealInfosFallBackIsReportedAsItsRowSays) {
    const std::string userDir = SelectUser("names");
    store->CloseDb();
    {
        Db other(userDir + FileName(VAULTRY_FILE_USER_PARAM_CONFIG));
        // Added once the deal is stored: the engine computes the column of a new row.
        other.Exec(
            "create table DealTable (order_id, relate, time, symbol, type, entry, volume, price, "
            "commission, swap, profit, uid, comment, ext);"
            "insert into DealTable (relate, time) values (0, 0);"
            "alter table DealTable add column deal_id as (abs(relate - 9223372036854775807 - 1));");
    }
    HeardMembers heard;
    const uint64_t afterTime = 0;
    uint64_t lastDealId = 7;
    std::vector<st_Deal_Info_S> deals;
    EXPECT_EQ(store->LoadDealInfo(afterTime, lastDealId, deals), 0);
    EXPECT_TRUE(deals.empty());
    EXPECT_EQ(heard.members, std::vector<std::string>{ReportName(MemberName::GetMaxDealID)});
    EXPECT_EQ(heard.members, std::vector<std::string>{"LoadDealInfo"});
}

}  // namespace
}  // namespace vaultry::test
