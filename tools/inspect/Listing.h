// What a command prints: one JSON document for --json, or for people a title, rows in aligned
// columns and closing lines. Cells come from the rows' JSON values, so both forms show the same
// decoded values.
#ifndef VAULTRY_TOOLS_INSPECT_LISTING_H
#define VAULTRY_TOOLS_INSPECT_LISTING_H

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <vector>

namespace vaultry::inspect {

struct Column {
    std::string key;
    std::string header;
    bool shorten = false;  // text of any length (a mail body): one line, cut in text output
};

struct Listing {
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    std::string title;
    std::vector<Column> columns;
    nlohmann::ordered_json rows =
        nlohmann::ordered_json::array();  // objects keyed by the columns' keys
    std::vector<std::string> notes;       // printed after the rows

    // Text: a missing or null cell shows as "-", numbers align right, control characters are
    // escaped, and a shortened column's text is cut; JSON: the document, indented.
    void Print(std::ostream& out, bool json) const;
};

}  // namespace vaultry::inspect

#endif  // VAULTRY_TOOLS_INSPECT_LISTING_H
