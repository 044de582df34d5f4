// Configuration members called from several threads at once: a save's lookup and write are one
// step for other threads, and a save-all is one step for a concurrent load.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/catalogue/ConfigVariants.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/fixtures/StoreFixture.h"

namespace vaultry::test {
namespace {

constexpr int kThreads = 8;
constexpr int kKeys = 4;
constexpr int kRounds = 15;

unsigned Seed(int thread, int round) {
    return static_cast<unsigned>(thread * kRounds + round);
}

constexpr const char* kUser = "trader";

class ConfigThreadsTest : public StoreTest,
                          public ::testing::WithParamInterface<const ConfigVariant*> {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        SelectUser(kUser);
    }
    const ConfigVariant& V() const { return *GetParam(); }
    std::string File() const { return PathOf(V().file, kUser); }
    int SaveBlob(int type, const std::string& bytes) {
        return V().saveBlob(*store, E_DB_CONFIG_TYPE{type}, bytes.data(),
                            static_cast<int>(bytes.size()));
    }
    int SaveLayout(int type, const std::u16string& name, int index, int mark,
                   const std::string& bytes) {
        return V().saveLayout(*store, E_DB_CONFIG_TYPE{type}, name, index, mark, bytes.data(),
                              static_cast<int>(bytes.size()));
    }
};

INSTANTIATE_TEST_SUITE_P(Variants, ConfigThreadsTest, ::testing::ValuesIn(kVariants), VariantName);

// Every thread saves every key in every round, blobs and layouts alike, with bytes of its own.
// Afterwards each key has one row, and its bytes are the last save of one of the threads: the
// save that ran last saw the row and replaced it.
TEST_P(ConfigThreadsTest, SavesOfTheSameKeysFromManyThreads) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&, thread] {
            for (int round = 0; round < kRounds; ++round) {
                const std::string bytes = Pattern(64, Seed(thread, round));
                for (int key = 0; key < kKeys; ++key) {
                    if (SaveBlob(key, bytes) != 1) {
                        ++failures;
                    }
                    if (SaveLayout(1, u"layout" + U16(std::to_string(key)), thread, round, bytes) !=
                        1) {
                        ++failures;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);

    std::vector<std::string> lastSaves;
    for (int thread = 0; thread < kThreads; ++thread) {
        lastSaves.push_back(Hex(Pattern(64, Seed(thread, kRounds - 1))));
    }
    Db db(File());
    for (const char* table : {"ParamConfigBlob", "LayoutConfigBlob"}) {
        SCOPED_TRACE(table);
        const std::vector<std::string> stored =
            db.Rows(std::string("select hex(configBlob) from ") + table);
        EXPECT_EQ(stored.size(), static_cast<std::size_t>(kKeys));
        for (const std::string& bytes : stored) {
            EXPECT_NE(std::find(lastSaves.begin(), lastSaves.end(), bytes), lastSaves.end())
                << bytes;
        }
    }
    // Each layout row holds the index and mark of the save whose bytes it holds.
    for (const std::string& row :
         db.Rows("select nindex, ndefault, hex(configBlob) from LayoutConfigBlob")) {
        const int thread = std::stoi(row.substr(0, row.find('|')));
        EXPECT_EQ(row, std::to_string(thread) + "|" + std::to_string(kRounds - 1) + "|" +
                           Hex(Pattern(64, Seed(thread, kRounds - 1))));
    }
}

// One thread writes the order of ten layouts back and forth between ascending and descending
// while others load the list: every load sees one whole order, never a mix.
TEST_P(ConfigThreadsTest, LoadSeesASaveAllWholeOrNotAtAll) {
    constexpr int kLayouts = 10;
    std::vector<_LayoutInfo> ascending;
    std::vector<_LayoutInfo> descending;
    for (int i = 0; i < kLayouts; ++i) {
        const std::u16string name = u"n" + U16(std::to_string(i));
        ASSERT_EQ(SaveLayout(2, name, i, 0, "b"), 1);
        ascending.push_back(_LayoutInfo{name, i, 0});
        descending.push_back(_LayoutInfo{name, kLayouts - i, 0});
    }
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::atomic<int> mixed{0};
    std::atomic<int> loads{0};
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 3; ++reader) {
        readers.emplace_back([&] {
            while (!done) {
                std::vector<_LayoutInfo> list;
                if (V().loadList(*store, E_DB_CONFIG_TYPE{2}, list) != 1 ||
                    list.size() != static_cast<std::size_t>(kLayouts)) {
                    ++failures;
                    continue;
                }
                ++loads;
                const bool up = list.front().strName == u"n0";
                for (int i = 0; i < kLayouts; ++i) {
                    const int number = up ? i : kLayouts - 1 - i;
                    if (list[i].strName != u"n" + U16(std::to_string(number))) {
                        ++mixed;
                        break;
                    }
                }
            }
        });
    }
    // Sixty rounds at least, and on until the readers have loaded between saves: the saves
    // can be over before a reader thread is first scheduled on a busy machine.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; round < 60 || (loads < 20 && std::chrono::steady_clock::now() < giveUp);
         ++round) {
        const auto& order = round % 2 == 0 ? descending : ascending;
        if (SaveAllAsHost(*store, V(), E_DB_CONFIG_TYPE{2}, order) != 1) {
            ++failures;
        }
    }
    done = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(loads.load(), 0);
    EXPECT_EQ(mixed.load(), 0) << "of " << loads.load() << " loads";
}

}  // namespace
}  // namespace vaultry::test
