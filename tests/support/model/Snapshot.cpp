/*
 * Turns the store's items into the keys and row texts of a Snapshot. The key functions put a kind
 * and, for configuration items, the set in front of the identifier, so items of different kinds
 * never share a key. The row functions join fields with a bar in a fixed order; both sides of a
 * comparison must be built by them, or equal items would differ in text.
 */
#include "tests/support/model/Snapshot.h"

#include <cstdio>

namespace vaultry::test {

namespace {

// The longest %.17g text of a finite double has 24 characters, so the buffer does not cut it.
std::string Number(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string SetName(bool user) {
    return user ? "user" : "default";
}

}  // namespace

// The result refers into snapshot or to kAbsent, so snapshot must outlive its use.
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
    // Takes the length as given, zero bytes included; length must not be negative.
    return std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

std::string PlacementRow(int32_t index, int32_t isDefault) {
    return std::to_string(index) + "|" + std::to_string(isDefault);
}

std::string DealRow(const st_Deal_Info_S& deal) {
    // Seventeen significant digits tell any two different finite doubles apart.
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
    // The identifier is left out because MailKey carries it.
    return std::to_string(mail.ETime) + "|" + std::to_string(mail.ReadFlag == 1 ? 1 : 0) + "|" +
           Text(mail.Subject) + "|" + Text(mail.Sender) + "|" + Text(mail.Body);
}

std::string HandRow(int32_t check, float handValue) {
    // Nine digits do the same for a float.
    return std::to_string(check) + "|" + Number("%.9g", static_cast<double>(handValue));
}

}  // namespace vaultry::test
