#include "tools/inspect/Listing.h"

#include <algorithm>

namespace vaultry::inspect {

namespace {

// Text cells stay on one line and within a width a terminal shows; --json keeps them whole.
constexpr std::size_t kMaxCellCharacters = 40;

std::size_t Characters(const std::string& utf8) {
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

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
        return OneLine(value.get<std::string>(), shorten);
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? "yes" : "no";
    }
    return value.dump();
}

}  // namespace

void Listing::Print(std::ostream& out, bool json) const {
    if (json) {
        out << document.dump(2) << '\n';
        return;
    }
    if (!title.empty()) {
        out << title << '\n';
    }
    std::vector<std::vector<std::string>> cells;
    std::vector<std::size_t> widths;
    std::vector<bool> numeric(columns.size(), false);
    for (const Column& column : columns) {
        widths.push_back(Characters(column.header));
    }
    for (const nlohmann::ordered_json& row : rows) {
        std::vector<std::string>& line = cells.emplace_back();
        for (std::size_t c = 0; c < columns.size(); ++c) {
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
            const std::string padding(widths[c] - Characters(line[c]), ' ');
            const bool last = c + 1 == line.size();
            text += "  " + (numeric[c] ? padding + line[c] : line[c] + (last ? "" : padding));
        }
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
