#include "tools/inspect/Commands.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

#include "store/ConnectionTable.h"
#include "tools/inspect/Check.h"
#include "tools/inspect/Installation.h"
#include "tools/inspect/Listing.h"
#include "tools/inspect/Tables.h"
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

// A name given to a command on shared files is an error rather than ignored, so nobody takes the
// shared data for that user's. Callers run this before they look at the installation.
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
    // Without --user, a single user is taken silently. None at all is reported as missing data,
    // while several, say alice and bob, are a usage error whose message lists "alice, bob" to
    // choose from.
    const std::vector<std::string> users = installation.Users();
    if (users.size() == 1) {
        return users.front();
    }
    if (users.empty()) {
        throw InspectError(kExitNoData, "no users in " + Narrow(installation.Root()) +
                                            " (no directory under " +
                                            installation.Label(installation.UserData()) + "/)");
    }
    std::string names;
    for (const std::string& user : users) {
        names += (names.empty() ? "" : ", ") + user;
    }
    throw InspectError(kExitUsage,
                       std::string(command) + " needs --user NAME (users: " + names + ")");
}

// Opens the file a listing reads. An absent file lists as empty, as the host's loads find
// nothing in it, with a note on stderr; anything else that keeps the tool from the file fails.
bool OpenListed(CppSQLite3DB& db, const fs::path& file, const std::string& label,
                std::ostream& err) {
    std::error_code error;
    // symlink_status looks at the link itself, so a link to a missing file does not pass for an
    // absent file; it goes on to OpenStoreFile.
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
    // status follows links and symlink_status does not; only together do they show a link whose
    // target is missing. That case comes first because the later tests on status would see no file
    // and let it pass.
    const fs::file_status status = fs::status(out, error);
    if (fs::is_symlink(fs::symlink_status(out, error)) && !fs::exists(status)) {
        // Writing would create whatever the link names, which may lie anywhere.
        throw InspectError(kExitUsage, named + ": a symbolic link to nothing; name a file");
    }
    // Comes before the containment test because a link outside the application directory can still
    // lead to a store file. The --force option is consulted only in the last test, so it cannot
    // lift this refusal.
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

// The document is an ordered_json, which keeps keys in the order they are added, so app_dir and
// file lead every listing.
Listing Titled(const Installation& installation, const std::string& label, const char* what) {
    Listing listing;
    listing.document["app_dir"] = Narrow(installation.Root());
    listing.document["file"] = label;
    listing.title = std::string(what) + " in " + label;
    return listing;
}

// The rows go in last, after keys such as user or out that the caller has added, so they close the
// printed document.
int Finish(Listing& listing, const char* key, std::ostream& out, bool asJson) {
    listing.document[key] = listing.rows;
    listing.Print(out, asJson);
    return kExitOk;
}

// Doubles each quote inside the name, as SQL identifiers require: a"b becomes "a""b". Table names
// read from sqlite_master can hold any character, and one with a quote would otherwise break the
// count query.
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
    // Reading turns engine errors into InspectError, which is caught here so that one unreadable
    // file does not stop the summary. The entry keeps what was filled in before the failure,
    // perhaps the encoding alone, and gains an error key.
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
            // The engine answers with the single row "ok" when it finds nothing wrong and
            // otherwise with a row for each problem. Then the whole list is kept as an array, and
            // SummaryRow tells the two forms apart by type.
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

// Flattens an entry from DescribeFile into one row of text. The order of the tests matters:
// operator[] on a const json requires the key to exist, and an absent file has no encoding or
// tables, while one with an error may lack them.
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
    // Three problems are shown as the first one's text followed by " (3 problems)"; the full list
    // stays in the document.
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

// Where the store keeps a table, from the connection table: the shared file and the users' file
// that hold it, either null where the store keeps it in no such file.
struct TableHomes {
    const vaultry::ConnectionEntry* shared = nullptr;
    const vaultry::ConnectionEntry* perUser = nullptr;
};

// A null schema name means that the connection does not hold the table. The conditional expression
// picks which of the two pointers is assigned, and a later match of the same kind replaces an
// earlier one. The loop goes by reference, so the pointers lead to the table's own entries and
// stay valid after the return.
TableHomes HomesOf(vaultry::TableId table) {
    TableHomes homes;
    for (const vaultry::ConnectionEntry& connection : vaultry::kConnectionTable) {
        if (vaultry::SchemaOf(connection.id, table).name != nullptr) {
            (connection.directory == vaultry::Directory::Application ? homes.shared
                                                                     : homes.perUser) = &connection;
        }
    }
    return homes;
}

// What a listing adds to the skeleton: a check once its file is known, before anything is
// opened, and a read of each record beside its decoding.
struct ListingSteps {
    std::function<void(const Installation&)> beforeOpen;
    std::function<void(const CppSQLite3Query&)> eachRecord;
};

// The skeleton every listing walks. A table the store keeps in shared files alone refuses
// --user; one it keeps in users' files alone is read from the user named, or the only one there
// is (and the document says which); one it keeps in both, as the configuration, from the shared
// default set unless --user names a user.
Listing ReadTable(const ListedTable& listed, const Request& request, std::ostream& err,
                  const ListingSteps& steps) {
    const TableHomes homes = HomesOf(listed.table);
    if (homes.perUser == nullptr) {
        RefuseUser(request, listed.command);
    }
    const Installation installation(request.appDir);
    const bool chosen = homes.shared == nullptr;
    const std::string user =
        chosen ? ChosenUser(installation, request, listed.command) : request.user;
    // Neither pointer is null when used, provided the store keeps the table somewhere. For a table
    // in shared files alone RefuseUser has ensured an empty name, which selects shared; for one in
    // users' files alone ChosenUser has supplied a name, which selects perUser. Where both exist,
    // the name given decides.
    const vaultry::ConnectionEntry& connection = user.empty() ? *homes.shared : *homes.perUser;
    const fs::path file = installation.FileOf(connection, user);
    const std::string label = installation.Label(file);
    if (steps.beforeOpen) {
        steps.beforeOpen(installation);
    }
    CppSQLite3DB db;
    const bool present = OpenListed(db, file, label, err);
    Listing listing = Titled(installation, label, listed.title);
    if (chosen) {
        listing.document["user"] = user;
    }
    listing.columns = listed.columns;
    const vaultry::TableSchema& schema = vaultry::SchemaOf(connection.id, listed.table);
    // With no file or no such table the rows stay empty, but title, columns and note are still
    // set, so the result prints as an ordinary empty listing.
    if (present && HasTable(db, schema, label)) {
        Reading(label, [&] {
            // The condition takes the place of the order clause rather than joining it. For a
            // table without a condition, --type has no effect on the query.
            const bool oneType = request.type && listed.typeCondition != nullptr;
            const std::u16string sql = u"select " + std::u16string(listed.selected) + u" from " +
                                       QuotedName(schema.name) + u" " +
                                       (oneType ? listed.typeCondition : listed.order) + u";";
            // Declared before the query so that it is destroyed after it: the statement has to
            // outlive the query that steps through its rows.
            std::optional<CppSQLite3Statement> bound;
            if (oneType) {
                bound.emplace(db.CompileStatement(sql.c_str()));
                bound->BindInt(1, *request.type);
            }
            CppSQLite3Query query = bound ? bound->ExecuteQuery() : db.Query(sql.c_str());
            for (; !query.Eof(); query.NextRow()) {
                listing.rows.push_back(listed.decode(query));
                if (steps.eachRecord) {
                    steps.eachRecord(query);
                }
            }
        });
    }
    if (listed.note != nullptr) {
        listing.notes.emplace_back(listed.note);
    }
    return listing;
}

int List(const ListedTable& listed, const Request& request, std::ostream& out, std::ostream& err) {
    Listing listing = ReadTable(listed, request, err, {});
    return Finish(listing, listed.key, out, request.json);
}

// The configuration's listing, whose --type picks one blob that --out writes to a file.
int Config(const ListedTable& listed, const Request& request, std::ostream& out,
           std::ostream& err) {
    ListingSteps steps;
    if (!request.out.empty()) {
        steps.beforeOpen = [&](const Installation& installation) {
            RefuseOut(installation, request);
        };
    }
    std::vector<unsigned char> bytes;
    steps.eachRecord = [&](const CppSQLite3Query& record) {
        int size = 0;
        const unsigned char* blob = record.ReadBlob(1, size);
        bytes.assign(blob, blob + size);
    };
    Listing listing = ReadTable(listed, request, err, steps);
    if (request.type && listing.rows.empty()) {
        throw InspectError(kExitNoData, listing.document["file"].get<std::string>() +
                                            ": no configuration blob of type " +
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
        // The bytes went to the file; the listing would only repeat them, so what is printed
        // is what was written, also with --json.
        Listing wrote;
        wrote.document["app_dir"] = listing.document["app_dir"];
        wrote.document["file"] = listing.document["file"];
        wrote.document["type"] = *request.type;
        wrote.document["out"] = request.out;
        wrote.document["bytes"] = bytes.size();
        wrote.notes.push_back("wrote " + std::to_string(bytes.size()) + " bytes to " + request.out);
        wrote.Print(out, request.json);
        return kExitOk;
    }
    return Finish(listing, listed.key, out, request.json);
}

// Absent files are listed but do not count against health; only when all of them are absent does
// the command fail without printing. With a damaged or unreadable file the whole summary is still
// printed, and the exit code alone tells of it.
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
    std::string names;
    for (const StoreDirectory& directory : installation.StoreFiles()) {
        json files = json::array();
        for (const fs::path& file : directory.files) {
            const json entry = DescribeFile(file, installation.Label(file), healthy);
            anyPresent = anyPresent || entry["present"].get<bool>();
            listing.rows.push_back(SummaryRow(entry));
            files.push_back(entry);
        }
        // An empty user name marks the directory of shared files; any other becomes an entry under
        // users.
        if (directory.user.empty()) {
            listing.document["files"] = files;
        } else {
            listing.document["users"].push_back({{"name", directory.user}, {"files", files}});
            names += (names.empty() ? "" : ", ") + directory.user;
        }
    }
    if (!anyPresent) {
        throw InspectError(kExitNoData,
                           Narrow(installation.Root()) + ": no Vaultry files in this directory");
    }
    listing.notes.push_back("users: " + (names.empty() ? std::string("none") : names));
    listing.Print(out, request.json);
    return healthy ? kExitOk : kExitNoData;
}

// What a backup made, undone unless it completes: a backup that fails part-way (a file another
// program holds, one that is no database) leaves its destination as it found it, absent or
// empty, so the same command runs again once the cause is gone. Only what it made goes: a
// directory is removed only when empty, so nothing another program put there meanwhile is lost.
class BackupMade {
public:
    BackupMade() = default;
    BackupMade(const BackupMade&) = delete;
    BackupMade& operator=(const BackupMade&) = delete;
    ~BackupMade() {
        if (m_complete) {
            return;
        }
        std::error_code error;
        for (auto made = m_made.rbegin(); made != m_made.rend(); ++made) {
            fs::remove(*made, error);
        }
    }

    // Makes the directory and the levels above it that are missing.
    void Directories(const fs::path& directory) {
        std::vector<fs::path> missing;
        std::error_code error;
        // A level that cannot be looked at is not counted as missing, so never removed.
        for (fs::path at = directory;
             at.has_relative_path() && fs::status(at, error).type() == fs::file_type::not_found;
             at = at.parent_path()) {
            missing.push_back(at);
        }
        fs::create_directories(directory, error);
        m_made.insert(m_made.end(), missing.rbegin(), missing.rend());
    }
    // A copy about to be made, with the journal the engine may leave beside it.
    void Copy(const fs::path& file) {
        m_made.push_back(file);
        m_made.push_back(fs::path(file).concat("-journal"));
    }
    void Complete() { m_complete = true; }

private:
    std::vector<fs::path> m_made;
    bool m_complete = false;
};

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
    for (const StoreDirectory& directory : installation.StoreFiles()) {
        for (const fs::path& file : directory.files) {
            if (fs::is_regular_file(file, error)) {
                sources.push_back(file);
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
    BackupMade made;
    for (const fs::path& source : sources) {
        const std::string label = installation.Label(source);
        const fs::path target = destination / PathOf(label);
        made.Directories(target.parent_path());
        CppSQLite3DB from;
        OpenStoreFile(from, source, label);
        std::string integrity;
        try {
            CppSQLite3DB to;
            made.Copy(target);
            to.Open(Narrow(target).c_str());
            from.BackupTo(to);
            integrity = StoredText(to.Query(u"pragma integrity_check;").ReadText(0));
        } catch (const CppSQLite3Exception& failure) {
            throw InspectError(kExitNoData,
                               label + ": backup failed (" + EngineText(failure) + ")");
        }
        listing.rows.push_back(
            {{"file", label}, {"size", fs::file_size(target, error)}, {"integrity", integrity}});
    }
    made.Complete();
    listing.document["files"] = listing.rows;
    listing.Print(out, request.json);
    return kExitOk;
}

}  // namespace

const std::vector<Command>& Commands() {
    static const std::vector<Command> kCommands = [] {
        std::vector<Command> commands = {
            {"summary", "the files, their tables and the users (the default command)", Summary},
            {"check",
             "whether every file is as the store makes it: encoding, integrity, each table's "
             "definition, other writers' triggers, indexes, views and tables with what they do "
             "to the members, journals, logs and free pages; exit 1 names each difference",
             Check}};
        for (const ListedTable& listed : ListedTables()) {
            commands.push_back(
                {listed.command, listed.description,
                 [&listed](const Request& request, std::ostream& out, std::ostream& err) {
                     return listed.typeCondition != nullptr ? Config(listed, request, out, err)
                                                            : List(listed, request, out, err);
                 }});
        }
        commands.push_back({"backup",
                            "a consistent copy of every file into DEST_DIR (new or empty) "
                            "through the engine's online backup; safe while a client writes",
                            Backup});
        return commands;
    }();
    return kCommands;
}

}  // namespace vaultry::inspect
