/*
 * Predicts what the store holds after a series of writes, including writes whose effect is not
 * known. Each item has a list of states it may be in; a write finds the list with Item and moves
 * it on with Apply, according to the Outcome. Single reads go through Only, which throws when more
 * than one state is left, while Allowed turns the states into sets of row texts that View and
 * Disallowed work from. Configuration, deals and mails of a user belong to the user selected last,
 * so SelectUser must come before the calls that concern them; the default set, the news and the
 * hands are shared by all users.
 */
#include "tests/support/model/StoreModel.h"

#include <algorithm>

#include "tests/support/model/Records.h"
#include "tests/support/model/StoreRules.h"

namespace vaultry::test {

namespace {

template <class T>
bool Contains(const std::vector<T>& values, const T& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// ---- Items that may be in several states ----

bool Same(const std::string& a, const std::string& b) {
    return a == b;
}
bool Same(const std::u16string& a, const std::u16string& b) {
    return a == b;
}
bool Same(const LayoutState& a, const LayoutState& b) {
    return a.bytes == b.bytes && a.index == b.index && a.mark == b.mark;
}
bool Same(const HandState& a, const HandState& b) {
    return a.check == b.check && a.hand == b.hand;
}
bool Same(const st_Deal_Info_S& a, const st_Deal_Info_S& b) {
    return SameDeal(a, b);
}
bool Same(const _E_MAIL& a, const _E_MAIL& b) {
    return SameMail(a, b);
}

template <class T>
using States = StoreModel::States<T>;

// Keeps the states of an item distinct, which Only relies on: it takes a list of one as certain.
// An absent state matches only another absent one, and the test of s keeps Same from reading an
// empty optional.
template <class T>
void Add(States<T>& states, const std::optional<T>& state) {
    const bool known = std::any_of(states.begin(), states.end(), [&](const std::optional<T>& s) {
        return s.has_value() == state.has_value() && (!s || Same(*s, *state));
    });
    if (!known) {
        states.push_back(state);
    }
}

// Takes every state the item may be in to the state the write leaves it in.
template <class T, class Change>
void Apply(States<T>& states, Outcome outcome, Change&& change) {
    if (outcome == Outcome::Unchanged) {
        return;
    }
    // Built aside, since change must see the states from before the write. From {absent}, an
    // Either save of A gives {absent, A}; a Stored save of B after it maps both to B, and Add
    // folds them into one, so the item is certain again.
    States<T> next;
    if (outcome == Outcome::Either) {
        next = states;
    }
    for (const std::optional<T>& state : states) {
        Add(next, std::optional<T>(change(state)));
    }
    states = std::move(next);
}

// The first touch enters the item as absent, because Apply on an empty list would produce no state
// at all. The entry stays even when the write turns out Unchanged, so Scope and DealIds list that
// item too.
template <class Key, class T>
States<T>& Item(std::map<Key, States<T>>& items, const Key& key) {
    return items.try_emplace(key, States<T>{std::nullopt}).first->second;
}

// Reading must not add entries, so an unknown key yields a shared absent list instead.
template <class Key, class T>
const States<T>& Item(const std::map<Key, States<T>>& items, const Key& key) {
    static const States<T> absent{std::nullopt};
    const auto found = items.find(key);
    return found == items.end() ? absent : found->second;
}

template <class T>
const std::optional<T>& Only(const States<T>& states, const std::string& what) {
    if (states.size() != 1) {
        throw UncertainItem(what + " may hold " + std::to_string(states.size()) +
                            " values, a check needs one");
    }
    return states.front();
}

// Different states may render to the same text and then count once: a blob that is either absent
// or empty gives the single row kAbsent.
template <class T, class Render>
std::set<std::string> Rows(const States<T>& states, Render&& render) {
    std::set<std::string> rows;
    for (const std::optional<T>& state : states) {
        rows.insert(state ? render(*state) : kAbsent);
    }
    return rows;
}

std::string NonEmptyOrAbsent(const std::string& row) {
    return row.empty() ? kAbsent : row;
}

}  // namespace

Outcome OutcomeOf(int status) {
    return status == 1 ? Outcome::Stored : Outcome::Unchanged;
}

// Differs from OutcomeOf for any status but 1: each entry of the list may then have been written
// or not, so both its old and its new state stay possible.
Outcome EntriesOutcomeOf(int status) {
    return status == 1 ? Outcome::Stored : Outcome::Either;
}

StoreModel::ConfigFile& StoreModel::Config(bool user) {
    return user ? User().config : m_defaults;
}

const StoreModel::ConfigFile& StoreModel::Config(bool user) const {
    return user ? User().config : m_defaults;
}

// Creates the record of the selected user on first use. With no user selected, the empty m_user is
// itself the key, so such writes get a record apart from the named users'.
StoreModel::UserFiles& StoreModel::User() {
    return m_users[m_user];
}

// A user nothing was written for reads as empty, without a record being created.
const StoreModel::UserFiles& StoreModel::User() const {
    static const UserFiles none;
    const auto found = m_users.find(m_user);
    return found == m_users.end() ? none : found->second;
}

void StoreModel::SelectUser(const std::u16string& user) {
    m_user = user;
}

// Widens char by char, which is right for ASCII only.
void StoreModel::SelectUser(const std::string& asciiUser) {
    SelectUser(std::u16string(asciiUser.begin(), asciiUser.end()));
}

void StoreModel::SelectNoUser() {
    m_user.reset();
}

// Configuration and deals go, along with any doubt about them; the user's mails stay.
void StoreModel::DeleteUserFile() {
    User().config = ConfigFile();
    User().deals.clear();
}

void StoreModel::SaveBlob(bool user, int32_t type, const std::string& bytes, Outcome outcome) {
    // The old state plays no part, so a Stored save ends any doubt about the item.
    Apply(Item(Config(user).blobs, type), outcome,
          [&](const std::optional<std::string>&) { return bytes; });
}

void StoreModel::SaveLayout(bool user, int32_t type, const std::u16string& name, int32_t index,
                            int32_t mark, const std::string& bytes, Outcome outcome) {
    // Layouts are keyed by the name as StoredText gives it, here and in the other layout methods,
    // so names that are stored alike reach the same item.
    Apply(Item(Config(user).layouts, {type, StoredText(name)}), outcome,
          [&](const std::optional<LayoutState>&) {
              return LayoutState{bytes, index, mark};
          });
}

// A rename is refused when both names are taken; renaming a layout to itself is no refusal. Throws
// UncertainItem when the source, or the target of an existing source, has several possible states.
bool StoreModel::RenameRefused(bool user, int32_t type, const std::u16string& from,
                               const std::u16string& to) const {
    const auto& layouts = Config(user).layouts;
    const std::u16string source = StoredText(from);
    const std::u16string target = StoredText(to);
    return source != target && Only(Item(layouts, {type, source}), LayoutKey(user, type, source)) &&
           Only(Item(layouts, {type, target}), LayoutKey(user, type, target));
}

void StoreModel::RenameLayout(bool user, int32_t type, const std::u16string& from,
                              const std::u16string& to, Outcome outcome) {
    const std::u16string source = StoredText(from);
    const std::u16string target = StoredText(to);
    // Unchanged is tested first, so a rename that did nothing does not throw over an uncertain
    // item.
    if (outcome == Outcome::Unchanged || source == target ||
        RenameRefused(user, type, source, target)) {
        return;
    }
    auto& layouts = Config(user).layouts;
    const States<LayoutState> sourceStates = Item(layouts, {type, source});
    const States<LayoutState> targetStates = Item(layouts, {type, target});
    // One statement renames the row: the target takes the source's state, or keeps its own when
    // there was no source to rename.
    States<LayoutState> moved = outcome == Outcome::Either ? targetStates : States<LayoutState>{};
    // With the source at A and the target absent, Stored gives the target {A} and Either gives it
    // {absent, A}. With the source absent, the target keeps the states it had under both outcomes.
    for (const std::optional<LayoutState>& state : sourceStates) {
        if (state) {
            Add(moved, state);
        } else {
            for (const std::optional<LayoutState>& kept : targetStates) {
                Add(moved, kept);
            }
        }
    }
    Item(layouts, {type, target}) = moved;
    // The source becomes absent, or under Either may also still be there. The two items are
    // tracked apart, so the model does not record that they change together.
    Apply(Item(layouts, {type, source}), outcome,
          [](const std::optional<LayoutState>&) { return std::optional<LayoutState>(); });
}

void StoreModel::DeleteLayout(bool user, int32_t type, const std::u16string& name,
                              Outcome outcome) {
    Apply(Item(Config(user).layouts, {type, StoredText(name)}), outcome,
          [](const std::optional<LayoutState>&) { return std::optional<LayoutState>(); });
}

void StoreModel::SavePlacements(bool user, int32_t type, const std::vector<_LayoutInfo>& list,
                                Outcome outcome) {
    for (const _LayoutInfo& entry : list) {
        // Only an existing layout takes the new index and mark; its bytes stay, and a name that is
        // not stored does not create one. When a name is listed twice and the outcome is Stored,
        // the later entry wins.
        Apply(Item(Config(user).layouts, {type, StoredText(entry.strName)}), outcome,
              [&](std::optional<LayoutState> state) {
                  if (state) {
                      state->index = entry.nIndex;
                      state->mark = entry.nDefault;
                  }
                  return state;
              });
    }
}

void StoreModel::SaveDeals(const std::vector<st_Deal_Info_S>& deals, Outcome outcome) {
    for (const st_Deal_Info_S& deal : deals) {
        // Skipped before Item is called, so a refused deal leaves no entry behind.
        if (DealRefused(deal)) {
            continue;
        }
        // Stored once: a deal_id already there keeps its first values.
        const st_Deal_Info_S stored = StoredDeal(deal);
        // This also holds within one list: deal 5 at 1.5 and then at 2.0, from absent, ends at 1.5
        // when Stored. Under Either the result is {absent, 1.5, 2.0}, since the first may have
        // been missed and the second written.
        Apply(Item(User().deals, deal.deal_id), outcome,
              [&](const std::optional<st_Deal_Info_S>& state) { return state ? *state : stored; });
    }
}

void StoreModel::SaveMail(const _E_MAIL& mail, Outcome outcome) {
    const _E_MAIL stored = StoredMail(mail);
    // A mail already there is kept whole, flags included, so saving a mail again does not bring it
    // back after it was marked deleted.
    Apply(Item(User().mails, stored.Id), outcome,
          [&](const std::optional<_E_MAIL>& state) { return state ? *state : stored; });
}

void StoreModel::SetMailFlag(uint64_t id, bool read, int flag, Outcome outcome) {
    // The flag is stored as 0 or 1, so -3 becomes 1. A mail that is absent stays absent.
    Apply(Item(User().mails, StoredMailId(id)), outcome, [&](std::optional<_E_MAIL> state) {
        if (state) {
            (read ? state->ReadFlag : state->DeleteFlag) = flag != 0 ? 1 : 0;
        }
        return state;
    });
}

void StoreModel::SetMailReadFlag(uint64_t id, int flag, Outcome outcome) {
    SetMailFlag(id, true, flag, outcome);
}

void StoreModel::SetMailDeleteFlag(uint64_t id, int flag, Outcome outcome) {
    SetMailFlag(id, false, flag, outcome);
}

void StoreModel::PurgeMails(uint32_t reference, Outcome outcome) {
    // A mail exactly at the cutoff stays, in line with Mails, which still returns it. Purged mails
    // remain as entries in the absent state, so a check expects them to be gone.
    const int64_t cutoff = MailCutoff(reference);
    for (auto& [id, states] : User().mails) {
        Apply(states, outcome, [&](const std::optional<_E_MAIL>& state) {
            return state && state->ETime < cutoff ? std::nullopt : state;
        });
    }
}

void StoreModel::SaveNews(const std::u16string& id, const std::u16string& content,
                          Outcome outcome) {
    const std::u16string stored = StoredText(content);
    // Saving replaces the content. An empty content is kept as a state of its own, though News and
    // Allowed show it like an absent item.
    Apply(Item(m_news, StoredText(id)), outcome,
          [&](const std::optional<std::u16string>&) { return stored; });
}

void StoreModel::SaveHand(const std::u16string& account, int32_t check, float hand,
                          Outcome outcome) {
    const std::optional<float> stored = StoredHand(hand);
    // No value from StoredHand means the write is refused, and no entry is made.
    if (!stored) {
        return;
    }
    // Check 0 with hand 0 is "no setting": a stored one stays.
    const bool empty = check == 0 && hand == 0.0f;
    Apply(Item(m_hands, StoredText(account)), outcome, [&](const std::optional<HandState>& state) {
        // With {1, 2.5} stored, writing check 0 and hand 0 leaves {1, 2.5}; with nothing stored,
        // the same write does store the zeros.
        return state && empty ? *state : HandState{check, *stored};
    });
}

// A blob saved without bytes comes back as an empty string here, not as nullopt; only the row
// texts treat it as absent.
std::optional<std::string> StoreModel::Blob(bool user, int32_t type) const {
    return Only(Item(Config(user).blobs, type), ConfigKey(user, type));
}

std::optional<LayoutState> StoreModel::Layout(bool user, int32_t type,
                                              const std::u16string& name) const {
    const std::u16string stored = StoredText(name);
    return Only(Item(Config(user).layouts, {type, stored}), LayoutKey(user, type, stored));
}

std::vector<_LayoutInfo> StoreModel::Layouts(bool user, int32_t type) const {
    std::vector<_LayoutInfo> layouts;
    for (const auto& [key, states] : Config(user).layouts) {
        // Other types are passed over before Only, so an uncertain layout of another type does not
        // throw. The result is ordered by name, as the map is.
        if (key.first != type) {
            continue;
        }
        if (const auto& state = Only(states, LayoutKey(user, type, key.second))) {
            layouts.push_back({key.second, state->index, state->mark});
        }
    }
    return layouts;
}

std::optional<st_Deal_Info_S> StoreModel::Deal(uint64_t dealId) const {
    return Only(Item(User().deals, dealId), DealKey(dealId));
}

// Returns the deals in order of identifier, not of time, and leaves out one whose time equals the
// threshold. One uncertain deal makes the call throw, whatever its time.
std::vector<st_Deal_Info_S> StoreModel::DealsAfter(uint64_t threshold) const {
    std::vector<st_Deal_Info_S> deals;
    for (const auto& [id, states] : User().deals) {
        const auto& state = Only(states, DealKey(id));
        if (state && state->time > threshold) {
            deals.push_back(*state);
        }
    }
    return deals;
}

uint64_t StoreModel::LastDealId() const {
    uint64_t last = 0;
    for (const auto& [id, states] : User().deals) {
        if (Only(states, DealKey(id))) {
            // The map runs in ascending order, so the last deal present has the highest
            // identifier; 0 means there is none.
            last = id;
        }
    }
    return last;
}

// Takes the highest identifier among the deals after the threshold. With deal 3 at time 50 and
// deal 7 at time 10, threshold 20 gives 3, while threshold 60 finds no deal and falls back to 7.
uint64_t StoreModel::LoadedLastDealId(uint64_t threshold) const {
    const std::vector<st_Deal_Info_S> after = DealsAfter(threshold);
    // The fall-back runs whenever the last identifier is still 0, a loaded deal 0 included.
    return after.empty() || after.back().deal_id == 0 ? LastDealId() : after.back().deal_id;
}

std::vector<_E_MAIL> StoreModel::Mails(uint32_t reference) const {
    std::vector<_E_MAIL> mails;
    for (const auto& [id, states] : User().mails) {
        const auto& state = Only(states, MailKey(id));
        if (state && state->DeleteFlag != 1 && state->ETime >= MailCutoff(reference)) {
            mails.push_back(*state);
        }
    }
    // Newest first; the stable sort leaves mails of equal time in ascending order of identifier.
    std::stable_sort(mails.begin(), mails.end(),
                     [](const _E_MAIL& a, const _E_MAIL& b) { return a.ETime > b.ETime; });
    return mails;
}

std::u16string StoreModel::News(const std::u16string& id) const {
    const std::u16string stored = StoredText(id);
    const auto& state = Only(Item(m_news, stored), NewsKey(stored));
    return state ? *state : std::u16string();
}

std::optional<HandState> StoreModel::Hand(const std::u16string& account) const {
    const std::u16string stored = StoredText(account);
    return Only(Item(m_hands, stored), HandKey(stored));
}

// Covers the default set and the selected user's, with a type used in both listed once. The
// mailReference is left at 0, as the model keeps no reference time.
SnapshotScope StoreModel::Scope() const {
    std::set<int32_t> configTypes;
    std::set<int32_t> layoutTypes;
    for (const bool user : {false, true}) {
        for (const auto& item : Config(user).blobs) {
            configTypes.insert(item.first);
        }
        for (const auto& item : Config(user).layouts) {
            layoutTypes.insert(item.first.first);
        }
    }
    SnapshotScope scope;
    scope.configTypes.assign(configTypes.begin(), configTypes.end());
    scope.layoutTypes.assign(layoutTypes.begin(), layoutTypes.end());
    for (const auto& item : m_news) {
        scope.newsIds.push_back(item.first);
    }
    for (const auto& item : m_hands) {
        scope.accounts.push_back(item.first);
    }
    return scope;
}

// Lists each deal with an entry, also one that may be or is absent, so that a check can look for
// those as well.
std::vector<uint64_t> StoreModel::DealIds() const {
    std::vector<uint64_t> ids;
    for (const auto& item : User().deals) {
        ids.push_back(item.first);
    }
    return ids;
}

// Maps each item key to the row texts a check may find. A null scope takes in all items and
// applies no mail cutoff; a given one limits types, news and accounts, but deals are included
// either way.
std::map<std::string, std::set<std::string>> StoreModel::Allowed(const SnapshotScope* scope) const {
    std::map<std::string, std::set<std::string>> allowed;
    for (const bool user : {false, true}) {
        for (const auto& [type, states] : Config(user).blobs) {
            if (scope == nullptr || Contains(scope->configTypes, type)) {
                allowed[ConfigKey(user, type)] = Rows(states, NonEmptyOrAbsent);
            }
        }
        for (const auto& [key, states] : Config(user).layouts) {
            if (scope == nullptr || Contains(scope->layoutTypes, key.first)) {
                // One layout gives two entries. Without bytes its layout row is kAbsent, while its
                // placement row still shows index and mark.
                allowed[LayoutKey(user, key.first, key.second)] = Rows(
                    states, [](const LayoutState& state) { return NonEmptyOrAbsent(state.bytes); });
                allowed[PlacementKey(user, key.first, key.second)] = Rows(
                    states,
                    [](const LayoutState& state) { return PlacementRow(state.index, state.mark); });
            }
        }
    }
    for (const auto& [id, states] : User().deals) {
        allowed[DealKey(id)] = Rows(states, [](const st_Deal_Info_S& deal) {
            // A snapshot reads deals after threshold 0, so a deal at time 0 does not show there.
            return deal.time > 0 ? DealRow(deal) : kAbsent;
        });
    }
    for (const auto& [id, states] : User().mails) {
        allowed[MailKey(id)] = Rows(states, [&](const _E_MAIL& mail) {
            const bool shown = mail.DeleteFlag != 1 &&
                               (scope == nullptr || mail.ETime >= MailCutoff(scope->mailReference));
            return shown ? MailRow(mail) : kAbsent;
        });
    }
    for (const auto& [id, states] : m_news) {
        if (scope == nullptr || Contains(scope->newsIds, id)) {
            allowed[NewsKey(id)] = Rows(states, [](const std::u16string& content) {
                return content.empty() ? kAbsent : Text(content);
            });
        }
    }
    for (const auto& [account, states] : m_hands) {
        if (scope == nullptr || Contains(scope->accounts, account)) {
            allowed[HandKey(account)] = Rows(
                states, [](const HandState& state) { return HandRow(state.check, state.hand); });
        }
    }
    return allowed;
}

Snapshot StoreModel::View(const SnapshotScope& scope) const {
    Snapshot view;
    for (const auto& [key, values] : Allowed(&scope)) {
        // Counts row texts and not states: an item with two possible states that read the same
        // still has a view.
        if (values.size() != 1) {
            throw UncertainItem(key + " may hold " + std::to_string(values.size()) +
                                " values, a view needs one");
        }
        if (*values.begin() != kAbsent) {
            view[key] = *values.begin();
        }
    }
    return view;
}

namespace {

std::string DisallowedIn(const std::string& key, const std::string& found,
                         const std::map<std::string, std::set<std::string>>& allowed) {
    // A key the model does not know must be absent, so an unexpected item in the store is reported
    // too.
    static const std::set<std::string> absent{kAbsent};
    const auto entry = allowed.find(key);
    const std::set<std::string>& values = entry == allowed.end() ? absent : entry->second;
    if (values.count(found) != 0) {
        return "";
    }
    std::string expected;
    for (const std::string& value : values) {
        expected += "\n    " + value;
    }
    return key + "\n  found: " + found + "\n  expected one of:" + expected;
}

}  // namespace

std::vector<std::string> StoreModel::Disallowed(const Snapshot& found, const SnapshotScope& scope,
                                                const std::string& keyPrefix) const {
    const auto allowed = Allowed(&scope);
    // Joins the keys of both sides, so that an item missing from the store is found as well as one
    // too many.
    std::set<std::string> keys;
    for (const auto& item : allowed) {
        keys.insert(item.first);
    }
    for (const auto& item : found) {
        keys.insert(item.first);
    }
    std::vector<std::string> differences;
    for (const std::string& key : keys) {
        // An empty prefix matches all keys; "user " picks the blobs, layouts and placements of the
        // user's set.
        if (key.compare(0, keyPrefix.size(), keyPrefix) == 0) {
            std::string difference = DisallowedIn(key, ValueOf(found, key), allowed);
            if (!difference.empty()) {
                differences.push_back(std::move(difference));
            }
        }
    }
    return differences;
}

std::string StoreModel::Disallowed(const std::string& key, const std::string& found) const {
    // Checks a single item without a scope, so a mail not marked deleted is expected however old
    // it is.
    return DisallowedIn(key, found, Allowed(nullptr));
}

}  // namespace vaultry::test
