// The check command: whether each file of an installation is as the store makes it, and where
// it is not, what another program did to it and what that does to the members that use it.
//
// Promises: the shared files are checked first, then each user's, in the connection table's
// order. Every file is opened read-only as the other commands open it; a journal that an
// interrupted writer left (a hot journal) is found from the file system and by the read-only
// open that refuses to roll it back, so the file and its journal stay as they are. Not
// differences: an absent file or table (the store makes them on first use), the empty journal
// the store leaves beside a file, a journal of a transaction another connection is running, and
// the journal mode (reported only).
//
// Result: kExitOk when every file is as the store makes it, kExitNoData when any differs (each
// difference named, with its SQL where it is an object and a sentence of its effect), and
// kExitUsage for --user, since the check covers every user. An installation holding no store
// file at all throws InspectError (kExitNoData), as the summary does.
#ifndef VAULTRY_TOOLS_INSPECT_CHECK_H
#define VAULTRY_TOOLS_INSPECT_CHECK_H

#include <ostream>

#include "tools/inspect/Commands.h"

namespace vaultry::inspect {

int Check(const Request& request, std::ostream& out, std::ostream& err);

}  // namespace vaultry::inspect

#endif  // VAULTRY_TOOLS_INSPECT_CHECK_H
