// The store's contents in text, as the model and the checks compare them: a Snapshot maps each
// item's key to its row text, in the form the store's own loads give it back, so a difference
// names the item. Needs only the public header.
#ifndef VAULTRY_TESTS_SNAPSHOT_H
#define VAULTRY_TESTS_SNAPSHOT_H

#include <vaultry/Vaultry.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vaultry::test {

// Item key -> row text. An item that is not stored (or a mail marked deleted, which no load
// returns, or a blob of no bytes, which loads as nothing) has no entry; expectations spell that
// state kAbsent.
using Snapshot = std::map<std::string, std::string>;
inline const std::string kAbsent = "<absent>";

// Where to look. Deals are read with the threshold 0, so a test keeps deal times above 0; mails
// are read with mailReference, so only those within 90 days before it show.
struct SnapshotScope {
    std::vector<int32_t> configTypes;
    std::vector<int32_t> layoutTypes;
    std::vector<std::u16string> newsIds;
    std::vector<std::u16string> accounts;
    uint32_t mailReference = 0;
};

// The value of key in snapshot, kAbsent when it has none.
const std::string& ValueOf(const Snapshot& snapshot, const std::string& key);

// Item keys. `user` names the configuration set (the user's or the default one).
std::string ConfigKey(bool user, int32_t type);
std::string LayoutKey(bool user, int32_t type, const std::u16string& name);
std::string PlacementKey(bool user, int32_t type, const std::u16string& name);
std::string DealKey(uint64_t dealId);
std::string MailKey(uint64_t mailId);
std::string NewsKey(const std::u16string& id);
std::string HandKey(const std::u16string& account);

// Row texts. Text keeps ASCII and spells every other unit as \uXXXX, so a lost surrogate shows.
std::string Text(const std::u16string& text);
std::string BlobRow(const void* bytes, int length);
std::string PlacementRow(int32_t index, int32_t isDefault);
std::string DealRow(const st_Deal_Info_S& deal);
std::string MailRow(const _E_MAIL& mail);
std::string HandRow(int32_t check, float handValue);

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_SNAPSHOT_H
