// The one model of the store's rules: what each write leaves stored, in the form the loads give
// it back, and what each load must then give. The gtest tests (threads, soak, crash, fault,
// memory, the member catalogue) and the member fuzzer both check the store against it. It needs
// only the public header: the GoogleTest side (reading a snapshot through the store, failing a
// test on a difference) is StoreModelChecks.h.
//
// The rules: a deal or mail whose identifier is stored already is skipped, the empty hand setting
// (check 0, hand 0) keeps a stored one, a rename onto a name the type holds is refused, a save-all
// touches only stored layouts, DelUserDb forgets the user's configuration, layouts and deals.
// Every write keeps what the file can hold: texts and names up to their first zero unit, mail
// identifiers and times as 32-bit numbers, deal numbers from 2^63 as the nearest double, a NaN
// amount as 0, a hand value with six decimals (the Stored* and Refused rules below).
//
// The test says how the write ended (Outcome): when it cannot know (a list that returned 0 with
// some entries stored, or one in flight when the process died), each item it touches may keep
// its old value or take the new one, and the model allows either from then on.
//
// A Snapshot is the store's contents as its own read members report them, one text per item, so
// a difference names the item; Allowed() renders the model in the same terms.
//
//     StoreModel model;
//     model.SelectUser("alice");                      // beside store.OpenDb(u"alice")
//     model.SaveNews(u"id", u"text", OutcomeOf(store.SaveNews(u"id", u"text")));
//     EXPECT_EQ(model.News(u"id"), u"text");          // what LoadNews must give
//
// A query for one value of an item that may hold several (after an Outcome::Either) throws
// UncertainItem: the test asked the model something it cannot know. Not thread-safe: one model
// per thread, each over keys of its own.
#ifndef VAULTRY_TESTS_STOREMODEL_H
#define VAULTRY_TESTS_STOREMODEL_H

#include <vaultry/Vaultry.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace vaultry::test {

// ---- Snapshots: the store's contents in text ----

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

// Field by field; amounts alike when both are NaN or equal with the same sign.
bool SameDeal(const st_Deal_Info_S& a, const st_Deal_Info_S& b);
bool SameMail(const _E_MAIL& a, const _E_MAIL& b);

// Reads everything in scope through the store's own loads, for the selected user; each list
// load or news load that fails is named in failures (its items then count as absent). A single
// item that cannot be read counts as absent, which a comparison then reports.
Snapshot ReadSnapshot(CVaultry& store, const SnapshotScope& scope,
                      std::vector<std::string>& failures);

// ---- What the store accepts, and the form it keeps ----

// OpenDb's name rule: the first 15 units (never half a pair) up to the first zero unit; no '\',
// '/' or ':', not "." or "..", no unpaired surrogate. nullopt: OpenDb refuses the name.
std::optional<std::u16string> AcceptedUserName(const std::u16string& given);
// A text or name as the file keeps it: up to its first zero unit.
std::u16string StoredText(const std::u16string& text);
// The bytes a blob save stores: nullopt when it refuses the length (negative), none for a null
// pointer.
std::optional<std::string> StoredBytes(const void* bytes, int length);
// The hand value LoadDeaultHandInfo gives back; nullopt when SaveUserHandInfo refuses it (not
// finite).
std::optional<float> StoredHand(float hand);
// A loaded hand value against the model's: the engine's decimal reading may differ from the C
// library's in the last place of the double, so one float step either way is the same value.
bool SameHand(float loaded, float modelled);
// SaveDealInfo refuses an entry whose deal_id or time is 2^63 or more (the list returns 0; the
// other entries are stored).
bool DealRefused(const st_Deal_Info_S& deal);
st_Deal_Info_S StoredDeal(const st_Deal_Info_S& deal);
_E_MAIL StoredMail(const _E_MAIL& mail);
// The mail identifier as the flag setters and the file take it: the low 32 bits, signed.
uint64_t StoredMailId(uint64_t id);

// ---- The model ----

// How a write ended, as far as the test can tell.
enum class Outcome {
    Stored,     // it returned 1, or 0 only for entries it refuses by rule: the rest is there
    Unchanged,  // it returned 0 and is one transaction: nothing changed
    Either,     // each item it touches holds its old or its new value
};
// 1: Stored; else Unchanged, for a write that is one transaction.
Outcome OutcomeOf(int status);
// 1: Stored; else Either, for a write whose 0 may leave some of its entries stored (a save-all or
// deal list with an entry that failed on its own, the mailbox purge).
Outcome EntriesOutcomeOf(int status);

struct LayoutState {
    std::string bytes;
    int32_t index = 0;
    int32_t mark = 0;
};

struct HandState {
    int32_t check = 0;
    float hand = 0.0f;
};

// A query asked for the one value of an item that may hold several.
class UncertainItem : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class StoreModel {
public:
    // Every value an item may hold; nullopt is "not stored". A certain item has one.
    template <class T>
    using States = std::vector<std::optional<T>>;

    // OpenDb: the user files of later calls are this user's (an accepted name).
    void SelectUser(const std::u16string& user);
    void SelectUser(const std::string& asciiUser);
    // A new store (after ReleaseInstance) has selected no user: its user members reach files of
    // their own, which no user's name selects.
    void SelectNoUser();
    // DelUserDb: the user's configuration, layouts and deals are gone; the mailbox stays.
    void DeleteUserFile();

    void SaveBlob(bool user, int32_t type, const std::string& bytes,
                  Outcome outcome = Outcome::Stored);
    void SaveLayout(bool user, int32_t type, const std::u16string& name, int32_t index,
                    int32_t mark, const std::string& bytes, Outcome outcome = Outcome::Stored);
    // Whether the store must refuse the rename (return 0, change nothing): `to` names another
    // stored layout of the type.
    bool RenameRefused(bool user, int32_t type, const std::u16string& from,
                       const std::u16string& to) const;
    void RenameLayout(bool user, int32_t type, const std::u16string& from, const std::u16string& to,
                      Outcome outcome = Outcome::Stored);
    void DeleteLayout(bool user, int32_t type, const std::u16string& name,
                      Outcome outcome = Outcome::Stored);
    // A save-all: the index and mark of every listed layout that is stored.
    void SavePlacements(bool user, int32_t type, const std::vector<_LayoutInfo>& list,
                        Outcome outcome = Outcome::Stored);
    // Refused entries (DealRefused) are never stored.
    void SaveDeals(const std::vector<st_Deal_Info_S>& deals, Outcome outcome = Outcome::Stored);
    void SaveMail(const _E_MAIL& mail, Outcome outcome = Outcome::Stored);
    void SetMailReadFlag(uint64_t id, int flag, Outcome outcome = Outcome::Stored);
    void SetMailDeleteFlag(uint64_t id, int flag, Outcome outcome = Outcome::Stored);
    // LoadEmails with purge: mails older than 90 days before the reference are deleted.
    void PurgeMails(uint32_t reference, Outcome outcome = Outcome::Stored);
    void SaveNews(const std::u16string& id, const std::u16string& content,
                  Outcome outcome = Outcome::Stored);
    // A refused value (StoredHand) changes nothing.
    void SaveHand(const std::u16string& account, int32_t check, float hand,
                  Outcome outcome = Outcome::Stored);

    // What the loads must give, for certain items (UncertainItem otherwise).
    std::optional<std::string> Blob(bool user, int32_t type) const;
    std::optional<LayoutState> Layout(bool user, int32_t type, const std::u16string& name) const;
    // The type's stored layouts, ordered by name.
    std::vector<_LayoutInfo> Layouts(bool user, int32_t type) const;
    std::optional<st_Deal_Info_S> Deal(uint64_t dealId) const;
    // The deals whose time lies after the threshold, by deal_id.
    std::vector<st_Deal_Info_S> DealsAfter(uint64_t threshold) const;
    // The greatest stored deal_id, 0 when none is.
    uint64_t LastDealId() const;
    // The last identifier LoadDealInfo gives with the threshold: the greatest of the deals after
    // it; when that is 0 (no such deal, or deal 0 alone) the greatest stored one.
    uint64_t LoadedLastDealId(uint64_t threshold) const;
    // The mails LoadEmails returns: within 90 days before the reference, not marked deleted,
    // newest first.
    std::vector<_E_MAIL> Mails(uint32_t reference) const;
    // LoadNews gives an absent article as empty content.
    std::u16string News(const std::u16string& id) const;
    std::optional<HandState> Hand(const std::u16string& account) const;

    // Where the model holds items: every configuration and layout type of either set, news id and
    // account it has an item of (mail reference 0).
    SnapshotScope Scope() const;
    // The deal identifiers it has an item of, ascending.
    std::vector<uint64_t> DealIds() const;

    // Every value each item may hold, in the snapshot's terms: the items in scope, or every item
    // (mails of any time) without one.
    std::map<std::string, std::set<std::string>> Allowed(const SnapshotScope* scope) const;
    // The one value of every item in scope (UncertainItem where an item is uncertain).
    Snapshot View(const SnapshotScope& scope) const;
    // Each item of found and of the model in scope that holds a value the model does not allow,
    // described; only the items whose keys begin with keyPrefix, when one is given (for a check of
    // one list load). Empty when the store agrees.
    std::vector<std::string> Disallowed(const Snapshot& found, const SnapshotScope& scope,
                                        const std::string& keyPrefix = "") const;
    // The item, described, when it holds a value the model does not allow; empty otherwise.
    std::string Disallowed(const std::string& key, const std::string& found) const;

private:
    struct ConfigFile {
        std::map<int32_t, States<std::string>> blobs;
        std::map<std::pair<int32_t, std::u16string>, States<LayoutState>> layouts;
    };
    struct UserFiles {
        ConfigFile config;
        std::map<uint64_t, States<st_Deal_Info_S>> deals;
        std::map<uint64_t, States<_E_MAIL>> mails;
    };

    ConfigFile& Config(bool user);
    const ConfigFile& Config(bool user) const;
    UserFiles& User();
    const UserFiles& User() const;
    void SetMailFlag(uint64_t id, bool read, int flag, Outcome outcome);

    ConfigFile m_defaults;
    std::map<std::optional<std::u16string>, UserFiles> m_users;
    std::optional<std::u16string> m_user;
    std::map<std::u16string, States<std::u16string>> m_news;
    std::map<std::u16string, States<HandState>> m_hands;
};

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_STOREMODEL_H
