/*
 * Renders a listing as an indented JSON document or as padded text columns. The JSON path walks
 * the document and returns before any column work. The text path makes two passes over the rows:
 * the first formats the cells and measures widths, the second prints, because no line can be
 * padded before the widest cell of each column is known. Document strings, member names and string
 * cells all go through Units first, since they may hold lone surrogates or raw path bytes that are
 * not UTF-8.
 */
#include "tools/inspect/Listing.h"

#include <algorithm>

#include "platform/Platform.h"
#include "tools/inspect/Text.h"

namespace vaultry::inspect {

namespace {

// Text cells stay on one line and within a width a terminal shows; --json keeps them whole.
constexpr std::size_t kMaxCellCharacters = 40;

// Counts the bytes that do not have the continuation form 10xxxxxx, so "é" (C3 A9) counts as one.
// This is a count of code points, not of terminal columns: a double-width or combining character
// also counts as one.
std::size_t Characters(const std::string& utf8) {
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The limit counts characters of the input before escaping, so a newline uses up one of the 40
// although it prints as two. The cut is made when character 41 starts, so text of exactly 40
// passes whole, and it falls between characters because continuation bytes do not trigger the
// test.
std::string OneLine(const std::string& text, bool shorten) {
    std::string line;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (shorten && (byte & 0xC0) != 0x80 && ++characters > kMaxCellCharacters) {
            return line + "…";
        }
        if (byte == '\n') {
            line += "\\n";
        } else if (byte == '\t') {
            line += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            // Control bytes without an escape of their own, such as 0x1B, would act on the
            // terminal instead of being shown.
            line += '?';
        } else {
            line.push_back(text[i]);
        }
    }
    return line;
}

std::string Cell(const nlohmann::ordered_json& value, bool shorten) {
    if (value.is_null()) {
        return "-";
    }
    if (value.is_string()) {
        // The value is in StoredText's form, where a lone surrogate takes three bytes that are not
        // valid UTF-8. Going back to units lets ToUtf8 pick the form meant for display.
        return OneLine(ToUtf8(Units(value.get<std::string>())), shorten);
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? "yes" : "no";
    }
    // Numbers use the library's own formatting, so a text cell shows the same digits as the JSON
    // form.
    return value.dump();
}

// A JSON string holding exactly the value's units: characters as UTF-8, a lone surrogate (and
// so a path's byte that is not UTF-8) as its \uXXXX escape, which JSON allows for any unit.
void WriteString(std::string& out, const std::string& value) {
    static const char kHex[] = "0123456789abcdef";
    const std::u16string units = Units(value);
    out += '"';
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        // Both halves of a pair must reach StoredText in one call. It then writes one four-byte
        // character; given one at a time, each half would come out as a surrogate's three bytes
        // and the output would not be UTF-8.
        const bool pair = vaultry::platform::IsHighSurrogate(unit) && i + 1 < units.size() &&
                          vaultry::platform::IsLowSurrogate(units[i + 1]);
        if (pair) {
            out += StoredText(units.substr(i, 2));
            ++i;
        } else if (vaultry::platform::IsSurrogate(unit) || unit < 0x20) {
            const char* escape = unit == u'\b'   ? "\\b"
                                 : unit == u'\t' ? "\\t"
                                 : unit == u'\n' ? "\\n"
                                 : unit == u'\f' ? "\\f"
                                 : unit == u'\r' ? "\\r"
                                                 : nullptr;
            if (escape != nullptr) {
                out += escape;
            } else {
                out += "\\u";
                for (int shift = 12; shift >= 0; shift -= 4) {
                    out += kHex[(unit >> shift) & 0xF];
                }
            }
        } else if (unit == u'"' || unit == u'\\') {
            out += '\\';
            out += static_cast<char>(unit);
        } else {
            out += StoredText(std::u16string(1, unit));
        }
    }
    out += '"';
}

// The document as nlohmann's dump(2) lays it out, with strings written by WriteString: dump
// itself refuses any string that is not UTF-8.
// It recurses once per level of a document the tool built itself, a few levels deep.
// NOLINTNEXTLINE(misc-no-recursion)
void WriteValue(std::string& out, const nlohmann::ordered_json& value, int depth) {
    // Two spaces per level: at depth 0 members are indented by 2 and the closing bracket by none.
    // Empty objects and arrays skip the first two branches and come out of dump as {} or [].
    const std::string inner(static_cast<std::size_t>(depth + 1) * 2, ' ');
    if (value.is_object() && !value.empty()) {
        out += "{\n";
        // Counts the members still to come, so that the last one gets no comma, which JSON would
        // not accept.
        std::size_t left = value.size();
        for (auto item = value.begin(); item != value.end(); ++item) {
            out += inner;
            WriteString(out, item.key());
            out += ": ";
            WriteValue(out, item.value(), depth + 1);
            out += --left > 0 ? ",\n" : "\n";
        }
        out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + "}";
    } else if (value.is_array() && !value.empty()) {
        out += "[\n";
        std::size_t left = value.size();
        for (const nlohmann::ordered_json& item : value) {
            out += inner;
            WriteValue(out, item, depth + 1);
            out += --left > 0 ? ",\n" : "\n";
        }
        out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + "]";
    } else if (value.is_string()) {
        WriteString(out, value.get_ref<const std::string&>());
    } else {
        out += value.dump();
    }
}

}  // namespace

// The JSON form reads only document. Title, rows and notes appear there only if the caller has put
// them into document too.
void Listing::Print(std::ostream& out, bool json) const {
    if (json) {
        std::string text;
        WriteValue(text, document, 0);
        out << text << '\n';
        return;
    }
    if (!title.empty()) {
        out << title << '\n';
    }
    std::vector<std::vector<std::string>> cells;
    std::vector<std::size_t> widths;
    // One number in any row makes the whole column align right, including its header and its "-"
    // cells.
    std::vector<bool> numeric(columns.size(), false);
    for (const Column& column : columns) {
        widths.push_back(Characters(column.header));
    }
    for (const nlohmann::ordered_json& row : rows) {
        std::vector<std::string>& line = cells.emplace_back();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            // Asking contains first matters because at throws on a key the row lacks; the null
            // used instead is what Cell shows as "-".
            const nlohmann::ordered_json value =
                row.contains(columns[c].key) ? row.at(columns[c].key) : nlohmann::ordered_json();
            line.push_back(Cell(value, columns[c].shorten));
            numeric[c] = numeric[c] || value.is_number();
            widths[c] = std::max(widths[c], Characters(line.back()));
        }
    }
    auto printLine = [&](const std::vector<std::string>& line) {
        std::string text;
        for (std::size_t c = 0; c < line.size(); ++c) {
            // The subtraction is unsigned but cannot wrap, because the first pass made widths[c]
            // at least as wide as the header and every cell of the column.
            const std::string padding(widths[c] - Characters(line[c]), ' ');
            const bool last = c + 1 == line.size();
            // With width 5, "12" becomes three spaces and "12" in a numeric column, and "12" and
            // three spaces in a text column, each after the two-space gap.
            text += "  " + (numeric[c] ? padding + line[c] : line[c] + (last ? "" : padding));
        }
        // Empty cells at the end leave spaces behind. If the line is all spaces the search gives
        // npos, and npos + 1 is 0, so the whole line is erased.
        text.erase(text.find_last_not_of(' ') + 1);
        out << text << '\n';
    };
    if (!columns.empty()) {
        std::vector<std::string> headers;
        for (const Column& column : columns) {
            headers.push_back(column.header);
        }
        printLine(headers);
        for (const std::vector<std::string>& line : cells) {
            printLine(line);
        }
        if (rows.empty()) {
            out << "  (none)\n";
        }
    }
    for (const std::string& note : notes) {
        out << note << '\n';
    }
}

}  // namespace vaultry::inspect
