// The tool's commands. Each reads the installation through the library's access layer and
// record decoding, prints a Listing and returns the exit code; a failure that keeps it from its
// data is thrown as InspectError. None writes anything but backup's destination and config's
// --out file, and neither may lie inside the application directory.
#ifndef VAULTRY_TOOLS_INSPECT_COMMANDS_H
#define VAULTRY_TOOLS_INSPECT_COMMANDS_H

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace vaultry::inspect {

struct Request {
    std::string appDir;
    std::string user;  // empty when --user was not given
    bool json = false;
    std::optional<int32_t> type;  // config --type
    std::string out;              // config --out
    std::string destination;      // backup DEST_DIR
};

int Summary(const Request& request, std::ostream& out);
int Deals(const Request& request, std::ostream& out);
int Mails(const Request& request, std::ostream& out);
int Layouts(const Request& request, std::ostream& out);
int Config(const Request& request, std::ostream& out);
int News(const Request& request, std::ostream& out);
int Accounts(const Request& request, std::ostream& out);
int Backup(const Request& request, std::ostream& out);

}  // namespace vaultry::inspect

#endif  // VAULTRY_TOOLS_INSPECT_COMMANDS_H
