// How both example hosts say what their failure observer heard: one line per failure, as a
// support engineer would want it in a log ("heard: SaveEmail on UserData/bob/Email.db: ...").
#ifndef VAULTRY_EXAMPLES_DESCRIBEFAILURE_H
#define VAULTRY_EXAMPLES_DESCRIBEFAILURE_H

#include <vaultry/Diagnostics.h>

#include <string>

namespace example {

// narrow turns the record's UTF-16 text into the host's; prefix is cut from the path.
template <class Narrow>
std::string DescribeFailure(const VaultryFailure& failure, const std::string& prefix,
                            Narrow&& narrow) {
    static const char* const kReasons[] = {"",
                                           "refused argument",
                                           "refused user name",
                                           "path past the limit",
                                           "not a regular file",
                                           "key taken",
                                           "another constraint",
                                           "not removed",
                                           "no user directory",
                                           "write-protected",
                                           "in use by another program: try again"};
    static const char* const kActions[] = {"refused before touching a file", "rolled back",
                                           "connection closed", "entry undone"};
    std::string path = narrow(reinterpret_cast<const char16_t*>(failure.path));
    if (path.rfind(prefix, 0) == 0) {
        path = path.substr(prefix.size());
    }
    std::string line = "    heard: " + std::string(failure.member);
    if (!path.empty()) {
        line += " on " + path;
    }
    line += ": ";
    // A later library may report a reason this host does not know yet.
    constexpr int32_t kKnownReasons = sizeof kReasons / sizeof kReasons[0];
    if (failure.reason > VAULTRY_REASON_ENGINE && failure.reason < kKnownReasons) {
        line += kReasons[failure.reason];
    } else if (failure.reason != VAULTRY_REASON_ENGINE) {
        line += "reason " + std::to_string(failure.reason);
    }
    if (failure.code != 0) {
        line += (failure.reason != VAULTRY_REASON_ENGINE ? ", " : "") +
                std::string(failure.codeName) + " " + std::to_string(failure.code) + " \"" +
                narrow(reinterpret_cast<const char16_t*>(failure.message)) + "\"";
    }
    line += std::string("; ") + kActions[failure.action];
    if (failure.entry >= 0) {
        line += "; entry " + std::to_string(failure.entry);
    }
    return line + "\n";
}

}  // namespace example

#endif  // VAULTRY_EXAMPLES_DESCRIBEFAILURE_H
