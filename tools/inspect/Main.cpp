// vaultry-inspect: shows what a client has stored, without changing it.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tools/inspect/Commands.h"
#include "tools/inspect/Installation.h"
#include "tools/inspect/Text.h"
#include "vaultry/CppSQLite3.h"

namespace {

// Reports a failure as a single line on stderr, turning line breaks inside the message into
// spaces, and hands the exit code back so that main can return it directly.
int Fail(const std::string& message, int code) {
    std::string line = message;
    for (char& c : line) {
        if (c == '\n') {
            c = ' ';
        }
    }
    std::cerr << "vaultry-inspect: " << line << '\n';
    return code;
}

}  // namespace

// What may throw outside the handlers below is the fixed option table's construction and an
// exhausted memory: either ends the process as it should.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
    using namespace vaultry::inspect;
    const std::string userData = ToUtf8(vaultry::kUserDataDirectory);
    CLI::App app{
        "Shows what a Vaultry installation holds, decoded as a host sees it. Every file is opened "
        "read-only and nothing is created beside it, so it is safe beside a running client.\n"
        "With no command it prints a summary: each file with its size, text encoding, integrity "
        "check and tables with their row counts, and the users under " +
            userData + ".",
        "vaultry-inspect"};
    app.footer(
        "A file the store has not made yet lists as empty, with a note on stderr.\n"
        "Exit status: 0 ok, 1 no such data (a foreign or damaged file, an unknown user or type, a "
        "failed backup, a file check finds not as the store makes it), 2 usage.");
    Request request;
    app.add_option("APP_DIR", request.appDir,
                   "application directory: the host executable's directory, holding the shared "
                   "files and " +
                       userData + "/")
        ->required();
    app.add_option("--user", request.user,
                   "the user whose files to read. Without it, deals and mails read the only user "
                   "there is, while layouts and config read the shared default set (" +
                       ToUtf8(vaultry::Entry(vaultry::ConnectionId::DefaultParamConfig).fileName) +
                       ")");
    app.add_flag("--json", request.json, "print one JSON document instead of text");
    app.require_subcommand(0, 1);

    for (const Command& entry : Commands()) {
        const std::string name = entry.name;
        CLI::App* command = app.add_subcommand(name, entry.description);
        command->fallthrough();
        if (name == "config") {
            command->add_option("--type", request.type, "one configuration type");
            command->add_option("--out", request.out, "write that type's blob to FILE")
                ->needs(command->get_option("--type"));
            command
                ->add_flag("--force", request.force,
                           "let --out replace an existing file (never a store file)")
                ->needs(command->get_option("--out"));
        } else if (name == "backup") {
            command->add_option("DEST_DIR", request.destination, "directory to copy into")
                ->required();
        }
    }

    vaultry::platform::UseUtf8StandardStreams();
    // CLI11 takes the arguments after the program's name, last first.
    std::vector<std::string> arguments = vaultry::platform::CommandLineArguments(argc, argv);
    arguments.erase(arguments.begin(), arguments.begin() + (arguments.empty() ? 0 : 1));
    std::reverse(arguments.begin(), arguments.end());
    try {
        app.parse(arguments);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        return Fail(std::string(error.what()) + " (see --help)", kExitUsage);
    }
    const Command* chosen = &Commands().front();
    for (const Command& entry : Commands()) {
        if (app.got_subcommand(entry.name)) {
            chosen = &entry;
        }
    }
    try {
        return chosen->run(request, std::cout, std::cerr);
    } catch (const InspectError& error) {
        return Fail(error.what(), error.Code());
    } catch (const CppSQLite3Exception& error) {
        return Fail(EngineText(error), kExitNoData);
    } catch (const std::exception& error) {
        return Fail(error.what(), kExitNoData);
    }
}
