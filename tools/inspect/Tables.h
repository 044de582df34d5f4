// The tables the tool lists, one row of data each: the command that lists it, the listing's
// title, columns and document key, what the select reads and in which order, and how one record
// decodes into a row. The file a table is read from follows from the connection table; one
// skeleton (Commands.cpp) walks every row, so a listing more is a row more here.
#ifndef VAULTRY_TOOLS_INSPECT_TABLES_H
#define VAULTRY_TOOLS_INSPECT_TABLES_H

#include <nlohmann/json.hpp>

#include <vector>

#include "store/ConnectionTable.h"
#include "tools/inspect/Listing.h"
#include "vaultry/CppSQLite3.h"

namespace vaultry::inspect {

struct ListedTable {
    const char* command;      // its name on the command line, and in its messages
    const char* description;  // what --help says of it
    vaultry::TableId table;
    const char* title;  // the text listing's title: "TITLE in FILE"
    const char* key;    // the document's member that holds the rows
    std::vector<Column> columns;
    const char16_t* selected;  // the select's result columns, in the order decode reads them
    const char16_t* order;     // the select's order clause
    // The condition that picks the one type --type names, bound as the select's first
    // parameter; null where the command takes no --type.
    const char16_t* typeCondition;
    // One record as a row keyed by the columns' keys. An engine failure throws
    // CppSQLite3Exception.
    nlohmann::ordered_json (*decode)(const CppSQLite3Query& record);
    const char* note;  // a line after the rows, or null
};

// In the order --help lists the commands.
const std::vector<ListedTable>& ListedTables();

}  // namespace vaultry::inspect

#endif  // VAULTRY_TOOLS_INSPECT_TABLES_H
