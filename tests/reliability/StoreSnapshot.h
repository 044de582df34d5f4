// The store's contents as its own read members report them, one text per stored item, so the
// crash and fault tests can compare what is there with what they expect and print a difference
// that names the item. Keys and row texts come from the functions below, which the tests also use
// to describe what they wrote.
#ifndef VAULTRY_TESTS_RELIABILITY_STORESNAPSHOT_H
#define VAULTRY_TESTS_RELIABILITY_STORESNAPSHOT_H

#include <vaultry/Vaultry.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vaultry::test {

// The twin members of the default and the user configuration set, so one test body serves both.
struct ConfigSet {
    bool user;
    int (CVaultry::*saveBlob)(E_DB_CONFIG_TYPE, const void*, int);
    int (CVaultry::*loadBlob)(E_DB_CONFIG_TYPE, void*, int&);
    int (CVaultry::*saveLayout)(E_DB_CONFIG_TYPE, std::u16string, int, int, const void*, int);
    int (CVaultry::*loadLayout)(E_DB_CONFIG_TYPE, std::u16string, void*, int&);
    int (CVaultry::*renameLayout)(E_DB_CONFIG_TYPE, std::u16string, std::u16string);
    int (CVaultry::*deleteLayout)(E_DB_CONFIG_TYPE, std::u16string);
    int (CVaultry::*loadPlacements)(E_DB_CONFIG_TYPE, std::vector<_LayoutInfo>&);
};
extern const ConfigSet kDefaultSet;
extern const ConfigSet kUserSet;

// Writes the index and default mark of every entry through the set's save-all member. The
// default set's member releases a list it accepted, so it is handed a copy made with new.
int SavePlacements(CVaultry& store, const ConfigSet& set, E_DB_CONFIG_TYPE type,
                   const std::vector<_LayoutInfo>& list);

// Item key -> row text. An item that is not stored (or a mail marked deleted, which no load
// returns) has no entry; expectations spell that state kAbsent.
using Snapshot = std::map<std::string, std::string>;
inline const std::string kAbsent = "<absent>";

// Where to look. Deals are read with the threshold 0, so a test keeps deal times above 0; mails
// are read with mailReference, so a test keeps them within 90 days before it (or after it).
struct SnapshotScope {
    std::vector<int32_t> configTypes;
    int32_t layoutType = 0;
    std::vector<std::u16string> newsIds;
    std::vector<std::u16string> accounts;
    uint32_t mailReference = 0;
};

// Reads everything in scope through the store. A list load that fails is a test failure; a
// single item that cannot be read counts as absent, which the comparison then reports.
Snapshot TakeSnapshot(CVaultry& store, const SnapshotScope& scope);

// The value of key in snapshot, kAbsent when it has none.
const std::string& ValueOf(const Snapshot& snapshot, const std::string& key);

std::string ConfigKey(bool user, int32_t type);
std::string LayoutKey(bool user, const std::u16string& name);
std::string PlacementKey(bool user, const std::u16string& name);
std::string DealKey(uint64_t dealId);
std::string MailKey(uint64_t mailId);
std::string NewsKey(const std::u16string& id);
std::string HandKey(const std::u16string& account);

// Row texts. Text keeps ASCII and spells every other unit as \uXXXX, so a lost surrogate shows.
std::string Text(const std::u16string& text);
std::string BlobRow(const void* bytes, int length);
std::string PlacementRow(int32_t index, int32_t isDefault);
std::string DealRow(const st_Deal_Info_S& deal);
// The mail as LoadEmails returns it: flags normalised to 0 or 1 the way SaveEmail stores them.
std::string MailRow(const _E_MAIL& mail);
std::string HandRow(int32_t check, float handValue);

// The five store files of the application directory and of the given user, each of which must
// exist and pass PRAGMA integrity_check.
void ExpectFilesIntact(const std::string& user);

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_RELIABILITY_STORESNAPSHOT_H
