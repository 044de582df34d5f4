#include "tests/support/model/StoreModel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace vaultry::test {

namespace {

// 90 days of 86,400 seconds: the mailbox's window before its reference time.
constexpr uint32_t kMailWindowSeconds = 7776000;
constexpr uint64_t kTwoTo63 = uint64_t{1} << 63;

int32_t Low32(uint64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// Times are 32-bit in the file, so the cutoff is too: modulo 2^32, read as signed.
int64_t MailCutoff(uint32_t reference) {
    return Low32(reference - kMailWindowSeconds);
}

bool IsHigh(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLow(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

bool SameDouble(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

// A deal number of 2^63 and above goes in as the nearest double and comes back truncated, 2^64
// saturating.
uint64_t StoredDealNumber(uint64_t value) {
    if (value < kTwoTo63) {
        return value;
    }
    const double stored = static_cast<double>(value);
    return stored >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(stored);
}

// The engine stores a NaN as NULL, which reads back as 0.
double StoredAmount(double value) {
    return std::isnan(value) ? 0.0 : value;
}

std::string Number(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string SetName(bool user) {
    return user ? "user" : "default";
}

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
    States<T> next;
    if (outcome == Outcome::Either) {
        next = states;
    }
    for (const std::optional<T>& state : states) {
        Add(next, std::optional<T>(change(state)));
    }
    states = std::move(next);
}

template <class Key, class T>
States<T>& Item(std::map<Key, States<T>>& items, const Key& key) {
    return items.try_emplace(key, States<T>{std::nullopt}).first->second;
}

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

// ---- Snapshots ----

const std::string& ValueOf(const Snapshot& snapshot, const std::string& key) {
    const auto found = snapshot.find(key);
    return found == snapshot.end() ? kAbsent : found->second;
}

std::string ConfigKey(bool user, int32_t type) {
    return SetName(user) + " blob " + std::to_string(type);
}

std::string LayoutKey(bool user, int32_t type, const std::u16string& name) {
    return SetName(user) + " layout " + std::to_string(type) + " " + Text(name);
}

std::string PlacementKey(bool user, int32_t type, const std::u16string& name) {
    return SetName(user) + " placement " + std::to_string(type) + " " + Text(name);
}

std::string DealKey(uint64_t dealId) {
    return "deal " + std::to_string(dealId);
}

std::string MailKey(uint64_t mailId) {
    return "mail " + std::to_string(mailId);
}

std::string NewsKey(const std::u16string& id) {
    return "news " + Text(id);
}

std::string HandKey(const std::u16string& account) {
    return "hand " + Text(account);
}

std::string Text(const std::u16string& text) {
    std::string result;
    for (const char16_t unit : text) {
        if (unit >= 0x20 && unit < 0x7F && unit != u'\\') {
            result.push_back(static_cast<char>(unit));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
            result += escaped;
        }
    }
    return result;
}

std::string BlobRow(const void* bytes, int length) {
    return std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

std::string PlacementRow(int32_t index, int32_t isDefault) {
    return std::to_string(index) + "|" + std::to_string(isDefault);
}

std::string DealRow(const st_Deal_Info_S& deal) {
    return std::to_string(deal.deal_id) + "|" + std::to_string(deal.order_id) + "|" +
           std::to_string(deal.relate) + "|" + std::to_string(deal.time) + "|" + Text(deal.symbol) +
           "|" + std::to_string(deal.type) + "|" + std::to_string(deal.entry) + "|" +
           Number("%.17g", deal.volume) + "|" + Number("%.17g", deal.price) + "|" +
           Number("%.17g", deal.commission) + "|" + Number("%.17g", deal.swap) + "|" +
           Number("%.17g", deal.profit) + "|" + Text(deal.uid) + "|" + Text(deal.comment) + "|" +
           Text(deal.ext);
}

// The mail as LoadEmails returns it: flags are 0 or 1, as SaveEmail stores them.
std::string MailRow(const _E_MAIL& mail) {
    return std::to_string(mail.ETime) + "|" + std::to_string(mail.ReadFlag == 1 ? 1 : 0) + "|" +
           Text(mail.Subject) + "|" + Text(mail.Sender) + "|" + Text(mail.Body);
}

std::string HandRow(int32_t check, float handValue) {
    return std::to_string(check) + "|" + Number("%.9g", static_cast<double>(handValue));
}

bool SameDeal(const st_Deal_Info_S& a, const st_Deal_Info_S& b) {
    return a.deal_id == b.deal_id && a.order_id == b.order_id && a.relate == b.relate &&
           a.time == b.time && a.symbol == b.symbol && a.type == b.type && a.entry == b.entry &&
           SameDouble(a.volume, b.volume) && SameDouble(a.price, b.price) &&
           SameDouble(a.commission, b.commission) && SameDouble(a.swap, b.swap) &&
           SameDouble(a.profit, b.profit) && a.uid == b.uid && a.comment == b.comment &&
           a.ext == b.ext;
}

bool SameMail(const _E_MAIL& a, const _E_MAIL& b) {
    return a.Id == b.Id && a.ETime == b.ETime && a.ReadFlag == b.ReadFlag &&
           a.DeleteFlag == b.DeleteFlag && a.Subject == b.Subject && a.Sender == b.Sender &&
           a.Body == b.Body;
}

// ---- What the store accepts, and the form it keeps ----

std::optional<std::u16string> AcceptedUserName(const std::u16string& given) {
    const std::u16string whole = StoredText(given);
    std::u16string name = whole.substr(0, 15);
    if (name.size() == 15 && IsHigh(name.back()) && whole.size() > 15 && IsLow(whole[15])) {
        name.pop_back();
    }
    if (name.find_first_of(u"\\/:") != std::u16string::npos || name == u"." || name == u"..") {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (IsHigh(name[i]) && i + 1 < name.size() && IsLow(name[i + 1])) {
            ++i;
        } else if (IsHigh(name[i]) || IsLow(name[i])) {
            return std::nullopt;
        }
    }
    return name;
}

std::u16string StoredText(const std::u16string& text) {
    return text.substr(0, text.find(u'\0'));
}

std::optional<std::string> StoredBytes(const void* bytes, int length) {
    if (length < 0) {
        return std::nullopt;
    }
    return bytes == nullptr
               ? std::string()
               : std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// Written with six decimals, read back as the nearest float.
std::optional<float> StoredHand(float hand) {
    if (!std::isfinite(hand)) {
        return std::nullopt;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(hand));
    const double stored = std::strtod(text, nullptr);
    if (stored > FLT_MAX) {
        return std::numeric_limits<float>::infinity();
    }
    if (stored < -FLT_MAX) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(stored);
}

bool SameHand(float loaded, float modelled) {
    return loaded == modelled ||
           loaded == std::nextafter(modelled, std::numeric_limits<float>::infinity()) ||
           loaded == std::nextafter(modelled, -std::numeric_limits<float>::infinity());
}

bool DealRefused(const st_Deal_Info_S& deal) {
    return deal.deal_id >= kTwoTo63 || deal.time >= kTwoTo63;
}

st_Deal_Info_S StoredDeal(const st_Deal_Info_S& deal) {
    st_Deal_Info_S stored = deal;
    stored.order_id = StoredDealNumber(deal.order_id);
    stored.relate = StoredDealNumber(deal.relate);
    stored.symbol = StoredText(deal.symbol);
    stored.uid = StoredText(deal.uid);
    stored.comment = StoredText(deal.comment);
    stored.ext = StoredText(deal.ext);
    for (double* amount :
         {&stored.volume, &stored.price, &stored.commission, &stored.swap, &stored.profit}) {
        *amount = StoredAmount(*amount);
    }
    return stored;
}

_E_MAIL StoredMail(const _E_MAIL& mail) {
    _E_MAIL stored;
    stored.Id = StoredMailId(mail.Id);
    stored.ETime = Low32(static_cast<uint64_t>(mail.ETime));
    stored.ReadFlag = mail.ReadFlag == 1 ? 1 : 0;
    stored.DeleteFlag = mail.DeleteFlag == 1 ? 1 : 0;
    stored.Subject = StoredText(mail.Subject);
    stored.Sender = StoredText(mail.Sender);
    stored.Body = StoredText(mail.Body);
    return stored;
}

uint64_t StoredMailId(uint64_t id) {
    return static_cast<uint64_t>(int64_t{Low32(id)});
}

// ---- The model ----

Outcome OutcomeOf(int status) {
    return status == 1 ? Outcome::Stored : Outcome::Unchanged;
}

Outcome EntriesOutcomeOf(int status) {
    return status == 1 ? Outcome::Stored : Outcome::Either;
}

StoreModel::ConfigFile& StoreModel::Config(bool user) {
    return user ? User().config : m_defaults;
}

const StoreModel::ConfigFile& StoreModel::Config(bool user) const {
    return user ? User().config : m_defaults;
}

StoreModel::UserFiles& StoreModel::User() {
    return m_users[m_user];
}

const StoreModel::UserFiles& StoreModel::User() const {
    static const UserFiles none;
    const auto found = m_users.find(m_user);
    return found == m_users.end() ? none : found->second;
}

void StoreModel::SelectUser(const std::u16string& user) {
    m_user = user;
}

void StoreModel::SelectUser(const std::string& asciiUser) {
    SelectUser(std::u16string(asciiUser.begin(), asciiUser.end()));
}

void StoreModel::SelectNoUser() {
    m_user.reset();
}

void StoreModel::DeleteUserFile() {
    User().config = ConfigFile();
    User().deals.clear();
}

void StoreModel::SaveBlob(bool user, int32_t type, const std::string& bytes, Outcome outcome) {
    Apply(Item(Config(user).blobs, type), outcome,
          [&](const std::optional<std::string>&) { return bytes; });
}

void StoreModel::SaveLayout(bool user, int32_t type, const std::u16string& name, int32_t index,
                            int32_t mark, const std::string& bytes, Outcome outcome) {
    Apply(Item(Config(user).layouts, {type, StoredText(name)}), outcome,
          [&](const std::optional<LayoutState>&) {
              return LayoutState{bytes, index, mark};
          });
}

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
        if (DealRefused(deal)) {
            continue;
        }
        // Stored once: a deal_id already there keeps its first values.
        const st_Deal_Info_S stored = StoredDeal(deal);
        Apply(Item(User().deals, deal.deal_id), outcome,
              [&](const std::optional<st_Deal_Info_S>& state) { return state ? *state : stored; });
    }
}

void StoreModel::SaveMail(const _E_MAIL& mail, Outcome outcome) {
    const _E_MAIL stored = StoredMail(mail);
    Apply(Item(User().mails, stored.Id), outcome,
          [&](const std::optional<_E_MAIL>& state) { return state ? *state : stored; });
}

void StoreModel::SetMailFlag(uint64_t id, bool read, int flag, Outcome outcome) {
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
    Apply(Item(m_news, StoredText(id)), outcome,
          [&](const std::optional<std::u16string>&) { return stored; });
}

void StoreModel::SaveHand(const std::u16string& account, int32_t check, float hand,
                          Outcome outcome) {
    const std::optional<float> stored = StoredHand(hand);
    if (!stored) {
        return;
    }
    // Check 0 with hand 0 is "no setting": a stored one stays.
    const bool empty = check == 0 && hand == 0.0f;
    Apply(Item(m_hands, StoredText(account)), outcome, [&](const std::optional<HandState>& state) {
        return state && empty ? *state : HandState{check, *stored};
    });
}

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
            last = id;
        }
    }
    return last;
}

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

std::vector<uint64_t> StoreModel::DealIds() const {
    std::vector<uint64_t> ids;
    for (const auto& item : User().deals) {
        ids.push_back(item.first);
    }
    return ids;
}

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
    std::set<std::string> keys;
    for (const auto& item : allowed) {
        keys.insert(item.first);
    }
    for (const auto& item : found) {
        keys.insert(item.first);
    }
    std::vector<std::string> differences;
    for (const std::string& key : keys) {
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
    return DisallowedIn(key, found, Allowed(nullptr));
}

}  // namespace vaultry::test
