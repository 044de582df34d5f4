/*
 * Walks the rows of one prepared statement and reads their columns. A caller loops while Eof is
 * false, reads columns of the current row, then calls NextRow. The statement pointer is the shared
 * state: moving from, finalizing an owned statement or a failed step clears it, and checked calls
 * then throw. Named reads resolve to an index first; ColumnInt, ColumnDouble and ColumnText skip
 * the checks and rely on an earlier RequireColumns.
 */
#include <sqlite3.h>

#include <cmath>
#include <string>

#include "sqlite/LayerSupport.h"
#include "sqlite/TextUnits.h"
#include "vaultry/CppSQLite3.h"

using vaultry::sqlite::EngineMessage;

// Nothing is stepped here: eof must already describe where the statement stands. The column count
// is taken once, so range checks need no engine call.
CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* statement, bool eof, bool ownsStatement)
    : m_pDb(db),
      m_pStmt(statement),
      m_bEof(eof),
      m_nCols(sqlite3_column_count(statement)),
      m_bOwnsStmt(ownsStatement) {}

CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : m_pDb(other.m_pDb),
      m_pStmt(other.m_pStmt),
      m_bEof(other.m_bEof),
      m_nCols(other.m_nCols),
      m_bOwnsStmt(other.m_bOwnsStmt) {
    // Without this both objects would finalize the same statement; the source's destructor now
    // finds nothing to do.
    other.m_pStmt = nullptr;
}

CppSQLite3Query::~CppSQLite3Query() {
    // Finalizing can report a failure, and an exception leaving a destructor would end the
    // process.
    try {
        Finalize();
    } catch (const CppSQLite3Exception&) {
    }
}

void CppSQLite3Query::CheckStatement() const {
    if (m_pStmt == nullptr) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, u"Null Virtual Machine pointer");
    }
}

void CppSQLite3Query::CheckColumn(int column) const {
    CheckStatement();
    // With three columns, 0 to 2 pass; a statement that returns no columns rejects every index.
    if (column < 0 || column > m_nCols - 1) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, u"Invalid field index requested");
    }
}

bool CppSQLite3Query::Eof() const {
    CheckStatement();
    return m_bEof;
}

void CppSQLite3Query::NextRow() {
    CheckStatement();
    const int step = sqlite3_step(m_pStmt);
    if (step == SQLITE_DONE) {
        m_bEof = true;
        return;
    }
    if (step == SQLITE_ROW) {
        return;
    }
    // An owned statement is destroyed, a borrowed one only reset, so its owner can run it again.
    // Either call also returns the specific code where a legacy step gave just SQLITE_ERROR.
    const int status = m_bOwnsStmt ? sqlite3_finalize(m_pStmt) : sqlite3_reset(m_pStmt);
    // Cleared before the throw, so the destructor cannot finalize the statement a second time.
    m_pStmt = nullptr;
    // The step's own code is used only when the cleanup reports no error.
    throw CppSQLite3Exception(status != SQLITE_OK ? status : step, EngineMessage(m_pDb));
}

void CppSQLite3Query::Finalize() {
    // A borrowed statement is left as it stands, neither reset nor released; repeated calls do
    // nothing.
    if (m_pStmt == nullptr || !m_bOwnsStmt) {
        return;
    }
    const int result = sqlite3_finalize(m_pStmt);
    m_pStmt = nullptr;
    if (result != SQLITE_OK) {
        throw CppSQLite3Exception(result, EngineMessage(m_pDb));
    }
}

// Matches names exactly, case included, and returns the leftmost of duplicates. A null or unknown
// name throws.
int CppSQLite3Query::ColumnIndex(const char16_t* name) const {
    CheckStatement();
    if (name != nullptr) {
        for (int column = 0; column < m_nCols; ++column) {
            const auto* columnName =
                static_cast<const char16_t*>(sqlite3_column_name16(m_pStmt, column));
            if (columnName == nullptr) {
                continue;
            }
            const char16_t* a = name;
            const char16_t* b = columnName;
            while (*a != u'\0' && *a == *b) {
                ++a;
                ++b;
            }
            // Equal units here mean both names ended together: "id" against "idx" stops at the
            // terminator and 'x', so it does not match.
            if (*a == *b) {
                return column;
            }
        }
    }
    throw CppSQLite3Exception(CPPSQLITE_ERROR, u"Invalid field name requested");
}

int CppSQLite3Query::ColumnType(int column) const {
    CheckColumn(column);
    return sqlite3_column_type(m_pStmt, column);
}

// The engine reads NULL as 0 and 0.0, so only another null value needs the type. A bulk read
// calls these for every column of every row, and each call into the engine takes the
// connection's mutex: the probe was a third of a row's cost.
int32_t CppSQLite3Query::ReadInt(int column, int32_t nullValue) const {
    if (nullValue != 0 && ColumnType(column) == SQLITE_NULL) {
        return nullValue;
    }
    CheckColumn(column);
    return sqlite3_column_int(m_pStmt, column);
}

double CppSQLite3Query::ReadDouble(int column, double nullValue) const {
    // Negative zero compares equal to 0.0, yet the engine would return positive zero for NULL, so
    // the sign bit is tested too.
    if ((nullValue != 0.0 || std::signbit(nullValue)) && ColumnType(column) == SQLITE_NULL) {
        return nullValue;
    }
    CheckColumn(column);
    return sqlite3_column_double(m_pStmt, column);
}

bool CppSQLite3Query::ReadStoredInteger(int column, int64_t& value) const {
    // No conversion is attempted: text "42" gives false and leaves value untouched.
    if (ColumnType(column) != SQLITE_INTEGER) {
        return false;
    }
    value = sqlite3_column_int64(m_pStmt, column);
    return true;
}

// The engine gives no text only for NULL or a conversion that ran out of memory; its error code,
// asked at once, tells the two apart (a failed conversion leaves the column reading as NULL).
const char16_t* CppSQLite3Query::ReadText(int column, const char16_t* nullValue) const {
    CheckColumn(column);
    const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(m_pStmt, column));
    if (text != nullptr) {
        return text;
    }
    if (sqlite3_errcode(m_pDb) == SQLITE_NOMEM) {
        throw CppSQLite3Exception(SQLITE_NOMEM, EngineMessage(m_pDb));
    }
    return nullValue;
}

void CppSQLite3Query::RequireColumns(int count) const {
    // Checking the last index covers the lower ones: a count of 3 tests column 2. A count of 0
    // tests -1 and throws.
    CheckColumn(count - 1);
}

int32_t CppSQLite3Query::ColumnInt(int column) const {
    return sqlite3_column_int(m_pStmt, column);
}

double CppSQLite3Query::ColumnDouble(int column) const {
    return sqlite3_column_double(m_pStmt, column);
}

void CppSQLite3Query::ColumnText(int column, std::u16string& text) const {
    const auto* units = static_cast<const char16_t*>(sqlite3_column_text16(m_pStmt, column));
    if (units != nullptr) {
        // Copies up to the first zero unit and replaces the previous contents.
        text.assign(units);
        return;
    }
    if (sqlite3_errcode(m_pDb) == SQLITE_NOMEM) {
        throw CppSQLite3Exception(SQLITE_NOMEM, EngineMessage(m_pDb));
    }
    text.clear();
}

const char16_t* CppSQLite3Query::ReadText(const char16_t* name, const char16_t* nullValue) const {
    return ReadText(ColumnIndex(name), nullValue);
}

void CppSQLite3Query::ReadText(int column, std::u16string& text) const {
    // The text is fetched before its byte count, so the count describes the UTF-16 form already
    // made. NULL yields an empty string, the same as stored empty text.
    const char16_t* units = ReadText(column, nullptr);
    if (units == nullptr) {
        text.clear();
        return;
    }
    // The engine counts whole units: the half unit of an odd byte count (a blob read as text)
    // is not part of the text in either form.
    const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes16(m_pStmt, column));
    vaultry::sqlite::AssignUnitsBeforeZero(text, units, bytes / 2);
}

const unsigned char* CppSQLite3Query::ReadBlob(int column, int& length) const {
    CheckColumn(column);
    // Asking for the UTF-16 size first converts a text column, so the bytes fetched next match
    // that length. An empty blob gives a null pointer with length 0, which is not an error.
    length = sqlite3_column_bytes16(m_pStmt, column);
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(m_pStmt, column));
    if (bytes == nullptr && length > 0) {
        throw CppSQLite3Exception(SQLITE_NOMEM, EngineMessage(m_pDb));
    }
    return bytes;
}

// The name is searched on each call, so a loop over many rows does less work with ColumnIndex
// called once.
const unsigned char* CppSQLite3Query::ReadBlob(const char16_t* name, int& length) const {
    return ReadBlob(ColumnIndex(name), length);
}
