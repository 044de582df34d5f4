// The tool's commands. Each reads the installation through the library's access layer and
// record decoding, prints a Listing and returns the exit code; a failure that keeps it from its
// data is thrown as InspectError. None writes anything but backup's destination and config's
// --out file: neither may lie in the installation, and --out never names a store file, through
// whatever link, nor replaces another existing file unless --force is given.
#ifndef VAULTRY_TOOLS_INSPECT_COMMANDS_H
#define VAULTRY_TOOLS_INSPECT_COMMANDS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vaultry::inspect {

struct Request {
    std::string appDir;
    std::string user;  // empty when --user was not given
    bool json = false;
    std::optional<int32_t> type;  // config --type
    std::string out;              // config --out
    bool force = false;           // config --force: --out may replace an existing file
    std::string destination;      // backup DEST_DIR
};

// A command: its name on the command line, what --help says of it, and what runs it. Each
// prints its listing to OUT and notes beside it (a file absent, so nothing listed) to ERR, and
// returns the exit code.
struct Command {
    const char* name;
    const char* description;
    std::function<int(const Request&, std::ostream& out, std::ostream& err)> run;
};

// Every command in the order --help lists them; the first runs when none is named.
const std::vector<Command>& Commands();

}  // namespace vaultry::inspect

#endif  // VAULTRY_TOOLS_INSPECT_COMMANDS_H
