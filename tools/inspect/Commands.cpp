#include "tools/inspect/Commands.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "data/StoredForms.h"
#include "store/ConnectionTable.h"
#include "tools/inspect/Installation.h"
#include "tools/inspect/Listing.h"
#include "tools/inspect/Text.h"
#include "vaultry/CppSQLite3.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace vaultry::inspect {

namespace {

// Runs a read of one file; an engine failure in the middle of it ends the command as "no such
// data" with the file's name, not as a crash.
template <class Read>
void Reading(const std::string& label, Read&& read) {
    try {
        read();
    } catch (const CppSQLite3Exception& failure) {
        throw InspectError(kExitNoData, label + ": " + EngineText(failure));
    }
}

json Date(int64_t seconds) {
    const std::string date = UtcDate(seconds);
    return date.empty() ? json() : json(date);
}

// JSON has no infinity or NaN (another writer may store them, a hand value beyond float range
// reads back as an infinity): those are shown as the texts "inf", "-inf" and "nan".
json Number(double value) {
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
    const auto written = std::to_chars(text, text + sizeof text, value);
    double shortest = value;
    std::from_chars(text, written.ptr, shortest);
    return Number(std::isfinite(value) ? shortest : double{value});
}

int64_t WholeNumber(double stored) {
    // The store writes these columns as integers; another writer's fraction or out-of-range
    // value is shown truncated, clamped to what 64 bits hold.
    if (std::isnan(stored)) {
        return 0;
    }
    if (stored >= 9223372036854775807.0) {
        return INT64_MAX;
    }
    if (stored <= -9223372036854775808.0) {
        return INT64_MIN;
    }
    return static_cast<int64_t>(stored);
}

void RefuseUser(const Request& request, const char* command) {
    if (!request.user.empty()) {
        throw InspectError(kExitUsage, std::string(command) +
                                           " reads files shared by the installation; --user does "
                                           "not apply");
    }
}

// The user a per-user command reads: the one named, or the only one there is.
std::string ChosenUser(const Installation& installation, const Request& request,
                       const char* command) {
    if (!request.user.empty()) {
        return request.user;
    }
    const std::vector<std::string> users = installation.Users();
    if (users.size() == 1) {
        return users.front();
    }
    if (users.empty()) {
        throw InspectError(kExitNoData, "no users in " + Narrow(installation.Root()) +
                                            " (no directory under UserData/)");
    }
    std::string names;
    for (const std::string& user : users) {
        names += (names.empty() ? "" : ", ") + user;
    }
    throw InspectError(kExitUsage,
                       std::string(command) + " needs --user NAME (users: " + names + ")");
}

// A per-user file when --user is given, else the shared one.
fs::path ConfigurationFile(const Installation& installation, const Request& request) {
    return request.user.empty() ? installation.SharedFile("DefaultParamConfig.db")
                                : installation.UserFile(request.user, "ParamConfig.db");
}

// Opens the file a listing reads. An absent file lists as empty, as the host's loads find
// nothing in it, with a note on stderr; anything else that keeps the tool from the file fails.
bool OpenListed(CppSQLite3DB& db, const fs::path& file, const std::string& label,
                std::ostream& err) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(file, error))) {
        err << "vaultry-inspect: " << label
            << ": no such file; nothing to list (the store makes it on first use)\n";
        return false;
    }
    OpenStoreFile(db, file, label);
    return true;
}

// Where --out may write: never into the installation (its directories by containment, its
// files wherever a link to them lies), and over an existing file only when asked to.
void RefuseOut(const Installation& installation, const Request& request) {
    const std::string named = "--out " + request.out;
    std::error_code error;
    const fs::path out = fs::absolute(PathOf(request.out), error);
    const fs::file_status status = fs::status(out, error);
    if (fs::is_symlink(fs::symlink_status(out, error)) && !fs::exists(status)) {
        // Writing would create whatever the link names, which may lie anywhere.
        throw InspectError(kExitUsage, named + ": a symbolic link to nothing; name a file");
    }
    if (fs::exists(status) && installation.IsStoreFile(out)) {
        throw InspectError(kExitUsage, named +
                                           ": is a store file (or a journal beside one), which "
                                           "this tool never writes to, --force or not");
    }
    if (installation.Contains(out)) {
        throw InspectError(kExitUsage, named +
                                           ": lies in the application directory, which this "
                                           "tool never writes to");
    }
    if (fs::is_directory(status)) {
        throw InspectError(kExitUsage, named + ": is a directory; name a file");
    }
    if (fs::exists(status) && !request.force) {
        throw InspectError(kExitUsage, named + ": exists; give --force to replace it");
    }
}

Listing Titled(const Installation& installation, const std::string& label, const char* what) {
    Listing listing;
    listing.document["app_dir"] = Narrow(installation.Root());
    listing.document["file"] = label;
    listing.title = std::string(what) + " in " + label;
    return listing;
}

int Finish(Listing& listing, const char* key, std::ostream& out, bool asJson) {
    listing.document[key] = listing.rows;
    listing.Print(out, asJson);
    return kExitOk;
}

std::u16string QuotedName(const std::u16string& name) {
    std::u16string quoted = u"\"";
    for (const char16_t unit : name) {
        quoted += unit == u'"' ? std::u16string(u"\"\"") : std::u16string(1, unit);
    }
    return quoted + u"\"";
}

// One file's entry in the summary. A file that is missing is only absent (the store makes it on
// first use); one that cannot be read or fails its integrity check clears healthy.
json DescribeFile(const fs::path& file, const std::string& label, bool& healthy) {
    json entry = {{"file", label}};
    std::error_code error;
    if (!fs::exists(file, error)) {
        entry["present"] = false;
        return entry;
    }
    entry["present"] = true;
    if (fs::is_regular_file(file, error)) {
        entry["size"] = fs::file_size(file, error);
    }
    try {
        CppSQLite3DB db;
        OpenStoreFile(db, file, label);
        Reading(label, [&] {
            entry["encoding"] = StoredText(db.Query(u"pragma encoding;").ReadText(0));
            std::vector<std::string> problems;
            CppSQLite3Query check = db.Query(u"pragma integrity_check;");
            for (; !check.Eof(); check.NextRow()) {
                problems.push_back(StoredText(check.ReadText(0)));
            }
            check.Finalize();
            const bool ok = problems.size() == 1 && problems.front() == "ok";
            entry["integrity"] = ok ? json("ok") : json(problems);
            healthy = healthy && ok;
            std::vector<std::u16string> names;
            CppSQLite3Query tables =
                db.Query(u"select name from sqlite_master where type = 'table' order by name;");
            for (; !tables.Eof(); tables.NextRow()) {
                names.emplace_back(tables.ReadText(0));
            }
            tables.Finalize();
            entry["tables"] = json::array();
            for (const std::u16string& name : names) {
                const int rows =
                    db.QueryInt((u"select count(*) from " + QuotedName(name) + u";").c_str());
                entry["tables"].push_back({{"name", StoredText(name)}, {"rows", rows}});
            }
        });
    } catch (const InspectError& failure) {
        entry["error"] = failure.what();
        healthy = false;
    }
    return entry;
}

json SummaryRow(const json& entry) {
    json row = {{"file", entry["file"]}};
    if (!entry["present"].get<bool>()) {
        row["integrity"] = "absent";
        return row;
    }
    if (entry.contains("size")) {
        row["size"] = entry["size"];
    }
    if (entry.contains("error")) {
        row["integrity"] = entry["error"];
        return row;
    }
    row["encoding"] = entry["encoding"];
    row["integrity"] = entry["integrity"].is_string()
                           ? entry["integrity"]
                           : json(entry["integrity"].front().get<std::string>() + " (" +
                                  std::to_string(entry["integrity"].size()) + " problems)");
    std::string tables;
    for (const json& table : entry["tables"]) {
        tables += (tables.empty() ? "" : ", ") + table["name"].get<std::string>() + " " +
                  std::to_string(table["rows"].get<int>());
    }
    row["tables"] = tables;
    return row;
}

}  // namespace

int Summary(const Request& request, std::ostream& out, std::ostream&) {
    RefuseUser(request, "the summary");
    const Installation installation(request.appDir);
    bool healthy = true;
    bool anyPresent = false;
    Listing listing;
    listing.title = "Installation " + Narrow(installation.Root());
    listing.columns = {{"file", "file"},
                       {"size", "bytes"},
                       {"encoding", "encoding"},
                       {"integrity", "integrity"},
                       {"tables", "tables (rows)"}};
    listing.document["app_dir"] = Narrow(installation.Root());
    listing.document["files"] = json::array();
    listing.document["users"] = json::array();
    auto add = [&](const fs::path& file, json& into) {
        const json entry = DescribeFile(file, installation.Label(file), healthy);
        anyPresent = anyPresent || entry["present"].get<bool>();
        listing.rows.push_back(SummaryRow(entry));
        into.push_back(entry);
    };
    for (const StoreFileName& file : kStoreFiles) {
        if (!file.perUser) {
            add(installation.SharedFile(file.name), listing.document["files"]);
        }
    }
    const std::vector<std::string> users = installation.Users();
    for (const std::string& user : users) {
        json entry = {{"name", user}, {"files", json::array()}};
        for (const StoreFileName& file : kStoreFiles) {
            if (file.perUser) {
                add(installation.Root() / "UserData" / PathOf(user) / file.name, entry["files"]);
            }
        }
        listing.document["users"].push_back(entry);
    }
    if (!anyPresent) {
        throw InspectError(kExitNoData,
                           Narrow(installation.Root()) + ": no Vaultry files in this directory");
    }
    std::string names;
    for (const std::string& user : users) {
        names += (names.empty() ? "" : ", ") + user;
    }
    listing.notes.push_back("users: " + (names.empty() ? std::string("none") : names));
    listing.Print(out, request.json);
    return healthy ? kExitOk : kExitNoData;
}

int Deals(const Request& request, std::ostream& out, std::ostream& err) {
    const Installation installation(request.appDir);
    const std::string user = ChosenUser(installation, request, "deals");
    const fs::path file = installation.UserFile(user, "ParamConfig.db");
    const std::string label = installation.Label(file);
    CppSQLite3DB db;
    const bool present = OpenListed(db, file, label, err);
    Listing listing = Titled(installation, label, "Deals");
    listing.document["user"] = user;
    listing.columns = {
        {"deal_id", "deal_id"}, {"order_id", "order_id"},     {"relate", "relate"},
        {"time", "time"},       {"time_utc", "time (UTC)"},   {"symbol", "symbol"},
        {"type", "type"},       {"entry", "entry"},           {"volume", "volume"},
        {"price", "price"},     {"commission", "commission"}, {"swap", "swap"},
        {"profit", "profit"},   {"uid", "uid", true},         {"comment", "comment", true},
        {"ext", "ext", true}};
    if (present &&
        HasTable(db,
                 vaultry::SchemaOf(vaultry::ConnectionId::UserParamConfig, vaultry::TableId::Deal),
                 label)) {
        Reading(label, [&] {
            CppSQLite3Query query = db.Query(u"select * from DealTable order by deal_id ASC ;");
            for (; !query.Eof(); query.NextRow()) {
                const st_Deal_Info_S deal = vaultry::data::DecodeDeal(query);
                listing.rows.push_back({{"deal_id", deal.deal_id},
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
                                        {"ext", StoredText(deal.ext)}});
            }
        });
    }
    return Finish(listing, "deals", out, request.json);
}

int Mails(const Request& request, std::ostream& out, std::ostream& err) {
    const Installation installation(request.appDir);
    const std::string user = ChosenUser(installation, request, "mails");
    const fs::path file = installation.UserFile(user, "Email.db");
    const std::string label = installation.Label(file);
    CppSQLite3DB db;
    const bool present = OpenListed(db, file, label, err);
    Listing listing = Titled(installation, label, "Mails");
    listing.document["user"] = user;
    listing.columns = {{"id", "id"},         {"time", "time"},       {"time_utc", "time (UTC)"},
                       {"read", "read"},     {"deleted", "deleted"}, {"subject", "subject", true},
                       {"sender", "sender"}, {"body", "body", true}};
    if (present &&
        HasTable(db, vaultry::SchemaOf(vaultry::ConnectionId::Email, vaultry::TableId::Email),
                 label)) {
        Reading(label, [&] {
            CppSQLite3Query query = db.Query(
                u"select Id,ETime,ReadFlag,DeleteFlag,Subject,Sender,Body from "
                u"EmailTable order by ETime desc;");
            for (; !query.Eof(); query.NextRow()) {
                const _E_MAIL mail = vaultry::data::DecodeMail(query);
                listing.rows.push_back({{"id", mail.Id},
                                        {"time", mail.ETime},
                                        {"time_utc", Date(mail.ETime)},
                                        {"read", mail.ReadFlag},
                                        {"deleted", mail.DeleteFlag},
                                        {"subject", StoredText(mail.Subject)},
                                        {"sender", StoredText(mail.Sender)},
                                        {"body", StoredText(mail.Body)}});
            }
        });
    }
    listing.notes.push_back(
        "LoadEmails returns the mails not deleted from 90 days before the time the host gives.");
    return Finish(listing, "mails", out, request.json);
}

int Layouts(const Request& request, std::ostream& out, std::ostream& err) {
    const Installation installation(request.appDir);
    const fs::path file = ConfigurationFile(installation, request);
    const std::string label = installation.Label(file);
    CppSQLite3DB db;
    const bool present = OpenListed(db, file, label, err);
    Listing listing = Titled(installation, label, "Layouts");
    listing.columns = {{"type", "type"},
                       {"index", "index"},
                       {"default", "default"},
                       {"name", "name"},
                       {"size", "bytes"}};
    if (present && HasTable(db,
                            vaultry::SchemaOf(vaultry::ConnectionId::UserParamConfig,
                                              vaultry::TableId::LayoutBlob),
                            label)) {
        Reading(label, [&] {
            CppSQLite3Query query = db.Query(
                u"select id, name, nindex, ndefault, configBlob from LayoutConfigBlob "
                u"order by id ASC, nindex ASC;");
            for (; !query.Eof(); query.NextRow()) {
                int size = 0;
                query.ReadBlob(4, size);
                listing.rows.push_back({{"type", query.ReadInt(0)},
                                        {"index", query.ReadInt(2)},
                                        {"default", query.ReadInt(3)},
                                        {"name", StoredText(query.ReadText(1))},
                                        {"size", size}});
            }
        });
    }
    return Finish(listing, "layouts", out, request.json);
}

int Config(const Request& request, std::ostream& out, std::ostream& err) {
    const Installation installation(request.appDir);
    const fs::path file = ConfigurationFile(installation, request);
    const std::string label = installation.Label(file);
    if (!request.out.empty()) {
        RefuseOut(installation, request);
    }
    CppSQLite3DB db;
    const bool present = OpenListed(db, file, label, err);
    Listing listing = Titled(installation, label, "Configuration blobs");
    listing.columns = {{"type", "type"}, {"size", "bytes"}};
    std::vector<unsigned char> bytes;
    if (present &&
        HasTable(db,
                 vaultry::SchemaOf(request.user.empty() ? vaultry::ConnectionId::DefaultParamConfig
                                                        : vaultry::ConnectionId::UserParamConfig,
                                   vaultry::TableId::ConfigBlob),
                 label)) {
        Reading(label, [&] {
            CppSQLite3Statement statement = db.CompileStatement(
                request.type ? u"select id, configBlob from ParamConfigBlob where id = ?;"
                             : u"select id, configBlob from ParamConfigBlob order by id;");
            if (request.type) {
                statement.BindInt(1, *request.type);
            }
            CppSQLite3Query query = statement.ExecuteQuery();
            for (; !query.Eof(); query.NextRow()) {
                int size = 0;
                const unsigned char* blob = query.ReadBlob(1, size);
                bytes.assign(blob, blob + size);
                listing.rows.push_back({{"type", query.ReadInt(0)}, {"size", size}});
            }
        });
    }
    if (request.type && listing.rows.empty()) {
        throw InspectError(kExitNoData, label + ": no configuration blob of type " +
                                            std::to_string(*request.type));
    }
    if (!request.out.empty()) {
        std::ofstream target(PathOf(request.out), std::ios::binary | std::ios::trunc);
        target.write(reinterpret_cast<const char*>(bytes.data()),
                     static_cast<std::streamsize>(bytes.size()));
        target.close();
        if (!target) {
            throw InspectError(kExitNoData, "--out " + request.out + ": cannot write the file");
        }
        listing.document["out"] = request.out;
        listing.notes.push_back("wrote " + std::to_string(bytes.size()) + " bytes to " +
                                request.out);
    }
    return Finish(listing, "blobs", out, request.json);
}

int News(const Request& request, std::ostream& out, std::ostream& err) {
    RefuseUser(request, "news");
    const Installation installation(request.appDir);
    const fs::path file = installation.SharedFile("News.db");
    const std::string label = installation.Label(file);
    CppSQLite3DB db;
    const bool present = OpenListed(db, file, label, err);
    Listing listing = Titled(installation, label, "News");
    listing.columns = {{"id", "id"}, {"length", "units"}, {"content", "content", true}};
    if (present &&
        HasTable(db, vaultry::SchemaOf(vaultry::ConnectionId::News, vaultry::TableId::News),
                 label)) {
        Reading(label, [&] {
            CppSQLite3Query query = db.Query(u"select Id, Content from NewsTable order by Id;");
            for (; !query.Eof(); query.NextRow()) {
                const std::u16string content = query.ReadText(1);
                listing.rows.push_back({{"id", StoredText(query.ReadText(0))},
                                        {"length", content.size()},
                                        {"content", StoredText(content)}});
            }
        });
    }
    return Finish(listing, "news", out, request.json);
}

int Accounts(const Request& request, std::ostream& out, std::ostream& err) {
    RefuseUser(request, "accounts");
    const Installation installation(request.appDir);
    const fs::path file = installation.SharedFile("Account.db");
    const std::string label = installation.Label(file);
    CppSQLite3DB db;
    const bool present = OpenListed(db, file, label, err);
    Listing listing = Titled(installation, label, "Accounts");
    listing.columns = {{"account", "account"},
                       {"login", "login time"},
                       {"login_utc", "login (UTC)"},
                       {"check", "check"},
                       {"hand", "hand"}};
    if (present &&
        HasTable(db, vaultry::SchemaOf(vaultry::ConnectionId::Account, vaultry::TableId::Account),
                 label)) {
        Reading(label, [&] {
            CppSQLite3Query query = db.Query(
                u"select account, logintm, bcheck, handval from allaccount order by account;");
            for (; !query.Eof(); query.NextRow()) {
                const int64_t login = WholeNumber(query.ReadDouble(1));
                listing.rows.push_back(
                    {{"account", StoredText(query.ReadText(0))},
                     {"login", login},
                     {"login_utc", Date(login)},
                     {"check", query.ReadInt(2)},
                     {"hand", FloatNumber(vaultry::data::DecodeHandValue(query.ReadDouble(3)))}});
            }
        });
    }
    return Finish(listing, "accounts", out, request.json);
}

int Backup(const Request& request, std::ostream& out, std::ostream&) {
    RefuseUser(request, "backup");
    const Installation installation(request.appDir);
    const fs::path destination = fs::absolute(PathOf(request.destination));
    if (installation.Contains(destination)) {
        throw InspectError(kExitUsage, request.destination +
                                           ": lies in the application directory; back up to "
                                           "another directory");
    }
    std::error_code error;
    if (fs::exists(destination, error) &&
        (!fs::is_directory(destination, error) || !fs::is_empty(destination, error))) {
        throw InspectError(kExitUsage,
                           request.destination + ": exists and is not an empty directory");
    }
    std::vector<fs::path> sources;
    for (const StoreFileName& file : kStoreFiles) {
        if (!file.perUser && fs::is_regular_file(installation.SharedFile(file.name), error)) {
            sources.push_back(installation.SharedFile(file.name));
        }
    }
    for (const std::string& user : installation.Users()) {
        for (const StoreFileName& file : kStoreFiles) {
            const fs::path path = installation.Root() / "UserData" / PathOf(user) / file.name;
            if (file.perUser && fs::is_regular_file(path, error)) {
                sources.push_back(path);
            }
        }
    }
    if (sources.empty()) {
        throw InspectError(kExitNoData,
                           Narrow(installation.Root()) + ": no Vaultry files to back up");
    }
    Listing listing;
    listing.title = "Backup of " + Narrow(installation.Root()) + " in " + Narrow(destination);
    listing.document["app_dir"] = Narrow(installation.Root());
    listing.document["destination"] = Narrow(destination);
    listing.columns = {{"file", "file"}, {"size", "bytes"}, {"integrity", "integrity of the copy"}};
    for (const fs::path& source : sources) {
        const std::string label = installation.Label(source);
        const fs::path target = destination / PathOf(label);
        fs::create_directories(target.parent_path(), error);
        CppSQLite3DB from;
        OpenStoreFile(from, source, label);
        std::string integrity;
        try {
            CppSQLite3DB to;
            to.Open(Narrow(target).c_str());
            from.BackupTo(to);
            integrity = StoredText(to.Query(u"pragma integrity_check;").ReadText(0));
        } catch (const CppSQLite3Exception& failure) {
            fs::remove(target, error);
            throw InspectError(kExitNoData,
                               label + ": backup failed (" + EngineText(failure) + ")");
        }
        listing.rows.push_back(
            {{"file", label}, {"size", fs::file_size(target, error)}, {"integrity", integrity}});
    }
    listing.document["files"] = listing.rows;
    listing.Print(out, request.json);
    return kExitOk;
}

}  // namespace vaultry::inspect
