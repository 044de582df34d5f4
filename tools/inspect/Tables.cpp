#include "tools/inspect/Tables.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "config/LayoutRows.h"
#include "data/StoredForms.h"
#include "tools/inspect/Text.h"

using json = nlohmann::ordered_json;

namespace vaultry::inspect {

namespace {

using vaultry::TableId;

// A time UtcDate cannot express, such as -1, becomes null instead of an empty string, so it reads
// as absent in both output forms. The raw number stays visible in the neighbouring member.
json Date(int64_t seconds) {
    const std::string date = UtcDate(seconds);
    return date.empty() ? json() : json(date);
}

// JSON has no infinity or NaN (another writer may store them, a hand value beyond float range
// reads back as an infinity): those are shown as the texts "inf", "-inf" and "nan".
json Number(double value) {
    // Left as a number, a NaN or infinity would be dumped as null and look like a missing value.
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    return value;
}

// A float as the shortest decimal that reads back as that float (0.1, not 0.100000001490116):
// a reader that converts the number to float gets the host's value.
json FloatNumber(float value) {
    char text[64];
    // Called without a precision, to_chars writes the fewest digits that identify this float. It
    // adds no terminating zero, so written.ptr is the only mark of where the text ends.
    const auto written = std::to_chars(text, text + sizeof text, value);
    double shortest = value;
    // Reading the digits back as a double is what removes the float's tail: 0.1f gives "0.1",
    // which parses to the double 0.1, whereas widening the float directly gives 0.10000000149.
    std::from_chars(text, written.ptr, shortest);
    return Number(std::isfinite(value) ? shortest : double{value});
}

int64_t WholeNumber(double stored) {
    // The store writes these columns as integers; another writer's fraction or out-of-range
    // value is shown truncated, clamped to what 64 bits hold.
    if (std::isnan(stored)) {
        // NaN fails both range comparisons below and would reach the cast, whose result is
        // undefined for it.
        return 0;
    }
    // As a double this constant rounds up to 2^63, one more than INT64_MAX. The test therefore has
    // to be >=, since 2^63 itself does not fit and casting it would be undefined.
    if (stored >= 9223372036854775807.0) {
        return INT64_MAX;
    }
    if (stored <= -9223372036854775808.0) {
        return INT64_MIN;
    }
    // The cast drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<int64_t>(stored);
}

// DecodeDeal takes the record as a whole, which is why this table selects "*" and no index appears
// here. The members keep the order written below, because ordered_json preserves insertion order.
json Deal(const CppSQLite3Query& record) {
    const st_Deal_Info_S deal = vaultry::data::DecodeDeal(record);
    return {{"deal_id", deal.deal_id},
            {"order_id", deal.order_id},
            {"relate", deal.relate},
            {"time", deal.time},
            {"time_utc", Date(static_cast<int64_t>(deal.time))},
            {"symbol", StoredText(deal.symbol)},
            {"type", deal.type},
            {"entry", deal.entry},
            {"volume", Number(deal.volume)},
            {"price", Number(deal.price)},
            {"commission", Number(deal.commission)},
            {"swap", Number(deal.swap)},
            {"profit", Number(deal.profit)},
            {"uid", StoredText(deal.uid)},
            {"comment", StoredText(deal.comment)},
            {"ext", StoredText(deal.ext)}};
}

// A mail marked deleted still gives a row; the flag is shown as data and does not filter anything
// here.
json Mail(const CppSQLite3Query& record) {
    const _E_MAIL mail = vaultry::data::DecodeMail(record);
    return {{"id", mail.Id},
            {"time", mail.ETime},
            {"time_utc", Date(mail.ETime)},
            {"read", mail.ReadFlag},
            {"deleted", mail.DeleteFlag},
            {"subject", StoredText(mail.Subject)},
            {"sender", StoredText(mail.Sender)},
            {"body", StoredText(mail.Body)}};
}

// An entry decodes as the layout list members decode it (config/LayoutRows.h), from the first
// columns of the select; the type and the blob follow them.
json Layout(const CppSQLite3Query& record) {
    const _LayoutInfo entry = vaultry::config::DecodeLayout(record);
    int size = 0;
    record.ReadBlob(4, size);
    return {{"type", record.ReadInt(3)},
            {"index", entry.nIndex},
            {"default", entry.nDefault},
            {"name", StoredText(entry.strName)},
            {"size", size}};
}

// Here the blob is column 1, right after the type, and again only its size is kept.
json ConfigBlob(const CppSQLite3Query& record) {
    int size = 0;
    record.ReadBlob(1, size);
    return {{"type", record.ReadInt(0)}, {"size", size}};
}

// The length counts UTF-16 units, so a character above U+FFFF counts as two. It is taken from the
// full content and shows how much a shortened text cell leaves out.
json Article(const CppSQLite3Query& record) {
    const std::u16string content = record.ReadText(1);
    return {{"id", StoredText(record.ReadText(0))},
            {"length", content.size()},
            {"content", StoredText(content)}};
}

// The login time is read as a double so that a fraction or a huge value reaches WholeNumber
// instead of being converted on the way. Whole numbers up to 2^53 pass through a double exactly.
// Both login members use the same converted value.
json Account(const CppSQLite3Query& record) {
    const int64_t login = WholeNumber(record.ReadDouble(1));
    return {{"account", StoredText(record.ReadText(0))},
            {"login", login},
            {"login_utc", Date(login)},
            {"check", record.ReadInt(2)},
            {"hand", FloatNumber(vaultry::data::DecodeHandValue(record.ReadDouble(3)))}};
}

}  // namespace

const std::vector<ListedTable>& ListedTables() {
    static const std::vector<ListedTable> kTables = {
        {"deals",
         "the user's deal history with every field, by deal_id",
         TableId::Deal,
         "Deals",
         "deals",
         {{"deal_id", "deal_id"},
          {"order_id", "order_id"},
          {"relate", "relate"},
          {"time", "time"},
          {"time_utc", "time (UTC)"},
          {"symbol", "symbol"},
          {"type", "type"},
          {"entry", "entry"},
          {"volume", "volume"},
          {"price", "price"},
          {"commission", "commission"},
          {"swap", "swap"},
          {"profit", "profit"},
          {"uid", "uid", true},
          {"comment", "comment", true},
          {"ext", "ext", true}},
         u"*",
         u"order by deal_id ASC",
         nullptr,
         Deal,
         nullptr},
        {"mails",
         "the user's mails with flags, subject, sender and body, newest first",
         TableId::Email,
         "Mails",
         "mails",
         {{"id", "id"},
          {"time", "time"},
          {"time_utc", "time (UTC)"},
          {"read", "read"},
          {"deleted", "deleted"},
          {"subject", "subject", true},
          {"sender", "sender"},
          {"body", "body", true}},
         u"Id,ETime,ReadFlag,DeleteFlag,Subject,Sender,Body",
         u"order by ETime desc",
         nullptr,
         Mail,
         "LoadEmails returns the mails not deleted from 90 days before the time the host gives."},
        {"layouts",
         "named layouts by type in index order, with blob sizes",
         TableId::LayoutBlob,
         "Layouts",
         "layouts",
         {{"type", "type"},
          {"index", "index"},
          {"default", "default"},
          {"name", "name"},
          {"size", "bytes"}},
         u"name, nindex, ndefault, id, configBlob",
         u"order by id ASC, nindex ASC",
         nullptr,
         Layout,
         nullptr},
        {"config",
         "configuration types with blob sizes; --type N --out FILE writes one blob",
         TableId::ConfigBlob,
         "Configuration blobs",
         "blobs",
         {{"type", "type"}, {"size", "bytes"}},
         u"id, configBlob",
         u"order by id",
         u"where id = ?",
         ConfigBlob,
         nullptr},
        {"news",
         "the news cache: identifiers and contents",
         TableId::News,
         "News",
         "news",
         {{"id", "id"}, {"length", "units"}, {"content", "content", true}},
         u"Id, Content",
         u"order by Id",
         nullptr,
         Article,
         nullptr},
        {"accounts",
         "accounts with login time, check flag and hand value",
         TableId::Account,
         "Accounts",
         "accounts",
         {{"account", "account"},
          {"login", "login time"},
          {"login_utc", "login (UTC)"},
          {"check", "check"},
          {"hand", "hand"}},
         u"account, logintm, bcheck, handval",
         u"order by account",
         nullptr,
         Account,
         nullptr},
    };
    return kTables;
}

}  // namespace vaultry::inspect
