// Layout lists, run over both variants: the load appends the type's layouts ordered by index,
// the save writes back index and default mark entry by entry, and the default save takes over
// the host's list only when every entry was written.
#include "tests/config/ConfigTestSupport.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/model/Records.h"

namespace vaultry::test {
namespace {

// "name:index:mark" per entry, for readable comparisons.
std::vector<std::string> Describe(const std::vector<_LayoutInfo>& list) {
    std::vector<std::string> described;
    for (const _LayoutInfo& entry : list) {
        described.push_back(Narrow(entry.strName) + ":" + std::to_string(entry.nIndex) + ":" +
                            std::to_string(entry.nDefault));
    }
    return described;
}

class LayoutListTest : public ConfigTest {
protected:
    std::vector<_LayoutInfo> Load(int32_t type, std::vector<_LayoutInfo> list = {}) {
        EXPECT_EQ(V().loadList(*store, Type(type), list), 1);
        return list;
    }
    // Saves a heap copy of entries as a host would and reports whether the store deleted it.
    int SaveList(int32_t type, const std::vector<_LayoutInfo>& entries, bool* deleted) {
        auto* list = new std::vector<_LayoutInfo>(entries);
        WatchDeletion(list);
        const int result = V().saveList(*store, Type(type), list);
        *deleted = Deleted();
        if (!*deleted) {
            EXPECT_EQ(Describe(*list), Describe(entries)) << "the store must not change the list";
            delete list;
        }
        return result;
    }
    // Stores layouts a, b, c, d under type 2 (index 1 to 4) and one of type 3.
    void StoreFour() {
        const char16_t* names[] = {u"a", u"b", u"c", u"d"};
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(SaveLayout(2, names[i], i + 1, 0, "blob"), 1);
        }
        ASSERT_EQ(SaveLayout(3, u"other", 9, 1, "x"), 1);
    }
};

INSTANTIATE_TEST_SUITE_P(Variants, LayoutListTest, ::testing::ValuesIn(kVariants), VariantName);

TEST_P(LayoutListTest, LoadAppendsTheTypesLayoutsOrderedByIndex) {
    ASSERT_EQ(SaveLayout(2, u"three", 3, 0, "3"), 1);
    ASSERT_EQ(SaveLayout(2, u"one", 1, 1, "1"), 1);
    ASSERT_EQ(SaveLayout(2, u"two", 2, 0, "2"), 1);
    ASSERT_EQ(SaveLayout(3, u"elsewhere", 0, 0, "e"), 1);
    EXPECT_EQ(Describe(Load(2, {LayoutEntry(u"held", 7, 7)})),
              (std::vector<std::string>{"held:7:7", "one:1:1", "two:2:0", "three:3:0"}));
    EXPECT_EQ(Describe(Load(4, {LayoutEntry(u"held", 7, 7)})),
              (std::vector<std::string>{"held:7:7"}));
}

TEST_P(LayoutListTest, SaveWritesIndexAndMarkOfListedLayoutsOnly) {
    StoreFour();
    bool deleted = false;
    EXPECT_EQ(
        SaveList(2, {LayoutEntry(u"c", 1, 1), LayoutEntry(u"ghost", 2, 0), LayoutEntry(u"a", 3, 0)},
                 &deleted),
        1);
    EXPECT_EQ(deleted, V().saveListDeletes);
    EXPECT_EQ(Describe(Load(2)), (std::vector<std::string>{"c:1:1", "b:2:0", "a:3:0", "d:4:0"}));
    EXPECT_EQ(Db(File()).Scalar("select count(*) from LayoutConfigBlob where name = 'ghost'"), "0");
    EXPECT_EQ(Db(File()).Scalar("select group_concat(hex(configBlob)) from LayoutConfigBlob "
                                "where id = 2"),
              Hex("blob") + "," + Hex("blob") + "," + Hex("blob") + "," + Hex("blob"));
    EXPECT_EQ(Describe(Load(3)), (std::vector<std::string>{"other:9:1"}));
}

TEST_P(LayoutListTest, SaveOfAnEmptyListSucceeds) {
    StoreFour();
    bool deleted = false;
    EXPECT_EQ(SaveList(2, {}, &deleted), 1);
    EXPECT_EQ(deleted, V().saveListDeletes);
    EXPECT_EQ(Describe(Load(2)), (std::vector<std::string>{"a:1:0", "b:2:0", "c:3:0", "d:4:0"}));
}

TEST_P(LayoutListTest, SaveStopsAtTheFirstFailingEntryAndKeepsTheList) {
    StoreFour();
    PlantFailingWrite(File(), "LayoutConfigBlob", "update", "old.name = 'c'");
    bool deleted = true;
    EXPECT_EQ(SaveList(2,
                       {LayoutEntry(u"a", 10, 1), LayoutEntry(u"b", 20, 0),
                        LayoutEntry(u"c", 30, 0), LayoutEntry(u"d", 40, 0)},
                       &deleted),
              0);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(Describe(Load(2)), (std::vector<std::string>{"c:3:0", "d:4:0", "a:10:1", "b:20:0"}));
}

TEST_P(LayoutListTest, SaveOfANullListFails) {
    EXPECT_EQ(V().saveList(*store, Type(2), nullptr), 0);
}

}  // namespace
}  // namespace vaultry::test
