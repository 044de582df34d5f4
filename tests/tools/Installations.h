// The installations the tool is tried on: one the store made through its members, and one that
// another writer made with the engine directly, holding values the store never writes.
#ifndef VAULTRY_TESTS_TOOLS_INSTALLATIONS_H
#define VAULTRY_TESTS_TOOLS_INSTALLATIONS_H

#include <vaultry/Vaultry.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/fixtures/StoreFixture.h"

namespace vaultry::test {

inline constexpr uint64_t kMailTime = 1700000000;
inline constexpr uint32_t kMailReference = 1700000100;  // the window holds kMailTime

// A fresh application directory, the store released, for each test.
class InspectTest : public StoreTest {
protected:
    // Through the store: users alice (deals, mails, layouts, configuration) and bob (one
    // configuration blob only), news and one account. The store is released afterwards, so the
    // files are closed.
    void MakeStoreInstallation();
    // Through the engine: user carol and the shared News.db and Account.db (no
    // DefaultParamConfig.db), UTF-8 files holding other writers' forms.
    void MakeOtherWritersInstallation();

    std::string App() const { return AppDir(); }
};

std::string Utf8(const std::u16string& text);

// Leaves the user's ParamConfig.db at path as an interrupted writer leaves it: the file holding
// part of a transaction that added deals, and beside it the journal of the pages before it (a
// hot journal). Made on a copy in scratch, whose transaction is still open when the pair is put
// in place.
void PlantHotJournal(const std::string& path, const std::filesystem::path& scratch);

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_TOOLS_INSTALLATIONS_H
