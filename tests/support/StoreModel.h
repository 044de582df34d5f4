// What the store should hold, and what it does hold, for tests that drive it with many writes and
// then check every load (the threads, soak, crash and fault tests).
//
// A StoreModel takes each write the way the store's rules make it land: a deal or mail whose
// identifier is stored already is skipped, the empty hand setting (check 0, hand 0) keeps a stored
// one, a rename onto a name the type holds is refused, a save-all touches only stored layouts,
// DelUserDb forgets the user's configuration, layouts and deals. The test says how the write
// ended (Outcome): when it cannot know (a list that returned 0 with some entries stored,
// or one in flight when the process died), each item it touches may keep its old value or take
// the new one, and the model allows either from then on.
//
// A Snapshot is the store's contents as its own read members report them, one text per item, so
// a difference names the item. TakeSnapshot reads it through the store; Allowed() renders the
// model in the same terms.
//
//     StoreModel model;
//     model.SelectUser("alice");                      // beside store.OpenDb(u"alice")
//     model.SaveNews(u"id", u"text", OutcomeOf(store.SaveNews(u"id", u"text")));
//     EXPECT_EQ(model.News(u"id"), u"text");          // what LoadNews must give
//     model.ExpectSnapshot("after the run", TakeSnapshot(store, scope), scope);
//
// Not thread-safe: one model per thread, each over keys of its own.
#ifndef VAULTRY_TESTS_STOREMODEL_H
#define VAULTRY_TESTS_STOREMODEL_H

#include <vaultry/Vaultry.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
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

// Reads everything in scope through the store, for the selected user. A list load that fails is
// a test failure; a single item that cannot be read counts as absent, which a comparison then
// reports.
Snapshot TakeSnapshot(CVaultry& store, const SnapshotScope& scope);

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

bool SameDeal(const st_Deal_Info_S& a, const st_Deal_Info_S& b);
bool SameMail(const _E_MAIL& a, const _E_MAIL& b);

// ---- The model ----

// How a write ended, as far as the test can tell.
enum class Outcome {
    Stored,     // it returned 1: what it wrote is there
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

class StoreModel {
public:
    // Every value an item may hold; nullopt is "not stored". A certain item has one.
    template <class T>
    using States = std::vector<std::optional<T>>;

    // OpenDb: the user files of later calls are this user's.
    void SelectUser(const std::string& user);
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
    void SaveDeals(const std::vector<st_Deal_Info_S>& deals, Outcome outcome = Outcome::Stored);
    void SaveMail(const _E_MAIL& mail, Outcome outcome = Outcome::Stored);
    void SetMailReadFlag(uint64_t id, int flag, Outcome outcome = Outcome::Stored);
    void SetMailDeleteFlag(uint64_t id, int flag, Outcome outcome = Outcome::Stored);
    // LoadEmails with purge: mails older than 90 days before the reference are deleted.
    void PurgeMails(uint32_t reference, Outcome outcome = Outcome::Stored);
    void SaveNews(const std::u16string& id, const std::u16string& content,
                  Outcome outcome = Outcome::Stored);
    void SaveHand(const std::u16string& account, int32_t check, float hand,
                  Outcome outcome = Outcome::Stored);

    // What the loads must give. Each asks for a certain item and fails the test otherwise.
    std::optional<std::string> Blob(bool user, int32_t type) const;
    std::optional<LayoutState> Layout(bool user, int32_t type, const std::u16string& name) const;
    // The type's stored layouts, ordered by name.
    std::vector<_LayoutInfo> Layouts(bool user, int32_t type) const;
    std::optional<st_Deal_Info_S> Deal(uint64_t dealId) const;
    // The deals whose time lies after the threshold, by deal_id.
    std::vector<st_Deal_Info_S> DealsAfter(uint64_t threshold) const;
    // The greatest stored deal_id, 0 when none is.
    uint64_t LastDealId() const;
    // The mails LoadEmails returns: within 90 days before the reference, not marked deleted,
    // newest first.
    std::vector<_E_MAIL> Mails(uint32_t reference) const;
    // LoadNews gives an absent article as empty content.
    std::u16string News(const std::u16string& id) const;
    std::optional<HandState> Hand(const std::u16string& account) const;

    // Every value each item may hold, in the snapshot's terms: the items in scope, or every item
    // (mails of any time) without one.
    std::map<std::string, std::set<std::string>> Allowed(const SnapshotScope* scope) const;
    // The one value of every item in scope; a test failure where an item is uncertain.
    Snapshot View(const SnapshotScope& scope) const;
    // Every item of found and of the model in scope holds a value the model allows. Only the
    // items whose keys begin with keyPrefix, when one is given (for a check of one list load).
    void ExpectSnapshot(const std::string& where, const Snapshot& found, const SnapshotScope& scope,
                        const std::string& keyPrefix = "") const;
    // The item holds a value the model allows.
    void ExpectValue(const std::string& where, const std::string& key,
                     const std::string& found) const;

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

    ConfigFile m_defaults;
    std::map<std::string, UserFiles> m_users;
    std::string m_user;
    std::map<std::u16string, States<std::u16string>> m_news;
    std::map<std::u16string, States<HandState>> m_hands;
};

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_STOREMODEL_H
