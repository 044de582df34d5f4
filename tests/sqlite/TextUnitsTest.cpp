// The zero-unit search and the search while copying, each way forced in turn, against a plain
// loop over the units: every length past the widest step, every place of a zero unit, starts
// at every byte alignment, and texts that end where readable memory ends.
#include <cstring>
#include <string>
#include <vector>

#include "tests/sqlite/LayerTestSupport.h"
#include "tests/support/platform/TestPlatform.h"

namespace vaultry::test {
namespace {

using sqlite::UnitScan;

constexpr std::size_t kLongest = 130;

// `units` units at `at`: no zero unit but zero bytes at every other place a wrong lane or byte
// order would take for one ('A' 0, 0 'A', so a zero byte pair straddles two units), and a zero
// unit at `zero` when it is below `units`.
void Fill(unsigned char* at, std::size_t units, std::size_t zero) {
    static const unsigned char kUnits[3][2] = {{'A', 0}, {0, 'A'}, {'B', 'B'}};
    for (std::size_t unit = 0; unit < units; ++unit) {
        at[2 * unit] = unit == zero ? 0 : kUnits[unit % 3][0];
        at[2 * unit + 1] = unit == zero ? 0 : kUnits[unit % 3][1];
    }
}

std::u16string UnitsOf(const unsigned char* at, std::size_t units) {
    std::u16string text(units, u'\0');
    if (units > 0) {
        std::memcpy(&text[0], at, 2 * units);
    }
    return text;
}

// What differs between the way in use and the plain loop for the text at `at`: "" when nothing
// does. The copy is read into a new string, a longer one read into before and a shorter one.
std::string Differences(const unsigned char* at, std::size_t units, std::size_t zero) {
    const std::size_t expected = zero < units ? zero : units;
    const std::string where = std::to_string(units) + " units, zero at " + std::to_string(zero);
    const std::size_t found = sqlite::UnitsBeforeZero(at, units);
    if (found != expected) {
        return where + ": search gives " + std::to_string(found);
    }
    const std::u16string text = UnitsOf(at, expected);
    std::u16string copies[] = {u"", std::u16string(units + 3, u'?'), u"?"};
    for (std::u16string& copy : copies) {
        const std::size_t before = copy.size();
        sqlite::AssignUnitsBeforeZero(copy, at, units);
        if (copy != text) {
            return where + ": copy into " + std::to_string(before) + " units gives " +
                   std::to_string(copy.size()) + " units";
        }
    }
    return "";
}

class TextUnitsTest : public ::testing::TestWithParam<UnitScan> {
protected:
    void SetUp() override {
        if (!sqlite::UnitScanAvailable(GetParam())) {
            GTEST_SKIP() << "this build or processor has no " << UnitScanName(GetParam()) << " way";
        }
    }
};

// Each text lies alone in a heap block of its exact size, so that the address checker reports
// any read past either end.
TEST_P(TextUnitsTest, EveryLengthZeroPlaceAndAlignmentMatchesThePlainLoop) {
    ForcedUnitScan forced(GetParam());
    for (std::size_t offset = 0; offset < 4; ++offset) {
        for (std::size_t units = 0; units <= kLongest; ++units) {
            for (std::size_t zero = 0; zero <= units; ++zero) {
                std::vector<unsigned char> block(offset + 2 * units);
                unsigned char* at = block.data() + offset;
                Fill(at, units, zero);
                const std::string differences = Differences(at, units, zero);
                ASSERT_EQ(differences, "") << "start " << offset << " bytes into a block";
            }
        }
    }
}

// A writable page whose next page faults when touched.
class GuardedPage {
public:
    GuardedPage() : page_(os::MapGuardedPage(size_)) {}
    ~GuardedPage() {
        if (page_ != nullptr) {
            os::UnmapGuardedPage(page_, size_);
        }
    }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    unsigned char* End() const { return page_ == nullptr ? nullptr : page_ + size_; }

private:
    std::size_t size_ = 0;
    unsigned char* page_;
};

// A vector load of a text that ends at a page's end must not touch the next page, which here
// faults; a text that starts at an odd byte ends one byte before.
TEST_P(TextUnitsTest, ATextAtThePageEndIsReadOnlyToItsEnd) {
    ForcedUnitScan forced(GetParam());
    GuardedPage page;
    ASSERT_NE(page.End(), nullptr);
    for (std::size_t gap = 0; gap < 2; ++gap) {
        for (std::size_t units = 0; units <= kLongest; ++units) {
            for (std::size_t zero = 0; zero <= units; ++zero) {
                unsigned char* at = page.End() - gap - 2 * units;
                Fill(at, units, zero);
                const std::string differences = Differences(at, units, zero);
                ASSERT_EQ(differences, "") << gap << " bytes before the page end";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachWay, TextUnitsTest,
                         ::testing::Values(UnitScan::kWord, UnitScan::kSse2, UnitScan::kAvx2),
                         [](const ::testing::TestParamInfo<UnitScan>& info) {
                             return std::string(UnitScanName(info.param));
                         });

// Forcing a way is undone by forcing the one it reports; the word-wide way is there on every
// target, and on x86-64 (where SSE2 is part of the architecture) SSE2 is too.
TEST(TextUnitsChoiceTest, ForcingReportsTheWayBeforeAndTheWordWayIsAlwaysThere) {
    EXPECT_TRUE(sqlite::UnitScanAvailable(UnitScan::kWord));
#if defined(__x86_64__) || defined(_M_X64)
    EXPECT_TRUE(sqlite::UnitScanAvailable(UnitScan::kSse2));
#endif
    const UnitScan chosen = sqlite::ForceUnitScan(UnitScan::kWord);
    EXPECT_EQ(sqlite::ForceUnitScan(chosen), UnitScan::kWord);
    EXPECT_EQ(sqlite::ForceUnitScan(chosen), chosen);
}

}  // namespace
}  // namespace vaultry::test
