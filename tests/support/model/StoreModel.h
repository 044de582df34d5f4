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
// amount as 0, a hand value with six decimals (StoreRules.h).
//
// The test says how the write ended (Outcome): when it cannot know (a list that returned 0 with
// some entries stored, or one in flight when the process died), each item it touches may keep
// its old value or take the new one, and the model allows either from then on.
//
// A Snapshot (Snapshot.h) is the store's contents as its own read members report them, one text
// per item, so a difference names the item; Allowed() renders the model in the same terms.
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
#include <utility>
#include <vector>

#include "tests/support/model/Snapshot.h"

namespace vaultry::test {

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
