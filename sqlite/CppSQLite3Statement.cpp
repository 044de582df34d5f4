/*
 * Owns a prepared statement and takes it through bind, run and reset, turning the engine's result
 * codes into exceptions. Bound values stay in place across a reset, so a statement can be run
 * again with just some of them changed. Execute resets the statement itself, while ExecuteQuery
 * lends it to a query and leaves the reset to the caller. Text is cut at its first zero unit
 * before it is stored, whichever form it is bound in.
 */
#include <sqlite3.h>

#include <climits>
#include <string>

#include "sqlite/LayerSupport.h"
#include "sqlite/TextUnits.h"
#include "vaultry/CppSQLite3.h"

using vaultry::sqlite::EngineMessage;

CppSQLite3Statement::CppSQLite3Statement() : m_pDb(nullptr), m_pStmt(nullptr) {}

CppSQLite3Statement::CppSQLite3Statement(sqlite3* db, sqlite3_stmt* statement)
    : m_pDb(db), m_pStmt(statement) {}

CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement&& other) noexcept
    : m_pDb(other.m_pDb), m_pStmt(other.m_pStmt) {
    // m_pDb stays set in the source, so running it passes the database test and fails in
    // CheckStatement.
    other.m_pStmt = nullptr;
}

CppSQLite3Statement& CppSQLite3Statement::operator=(CppSQLite3Statement&& other) noexcept {
    // Without this test a self-move would finalize the statement it is meant to keep.
    if (this != &other) {
        // The target is documented to hold nothing; should it, finalize rather than leak.
        if (m_pStmt != nullptr) {
            // The result is dropped because this operator is noexcept.
            sqlite3_finalize(m_pStmt);
        }
        m_pDb = other.m_pDb;
        m_pStmt = other.m_pStmt;
        other.m_pStmt = nullptr;
    }
    return *this;
}

CppSQLite3Statement::~CppSQLite3Statement() {
    try {
        Finalize();
    } catch (const CppSQLite3Exception&) {
    }
}

void CppSQLite3Statement::CheckStatement() const {
    if (m_pStmt == nullptr) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, u"Null Virtual Machine pointer");
    }
}

// Throws a fixed text instead of the connection's message, so no extended code is noted for a
// failed bind.
void CppSQLite3Statement::CheckBind(int result, const char16_t* message) const {
    if (result != SQLITE_OK) {
        throw CppSQLite3Exception(result, message);
    }
}

namespace {

// The engine reads a leading U+FEFF or U+FFFE as a byte-order mark: it drops the unit and, for
// U+FFFE, swaps the bytes of the rest. A mark of the native order put ahead is the one it
// drops, so the host's text is stored unit for unit.
bool StartsWithMark(const char16_t* text) {
    return text[0] == u'\uFEFF' || text[0] == u'\uFFFE';
}

}  // namespace

void CppSQLite3Statement::BindText(int index, const char16_t* text) {
    CheckStatement();
    std::u16string marked;
    if (text != nullptr && StartsWithMark(text)) {
        marked = u'\uFEFF' + std::u16string(text);
        text = marked.c_str();
    }
    // A length of -1 stops at the first zero unit, and a null text binds NULL. SQLITE_TRANSIENT
    // makes the engine copy before it returns, so marked may go out of scope.
    CheckBind(sqlite3_bind_text16(m_pStmt, index, text, -1, SQLITE_TRANSIENT),
              u"Error binding string param");
}

void CppSQLite3Statement::BindText(int index, const std::u16string& text) {
    BindUnits(index, text, true);
}

// The engine may read the units where they lie, so text must stay alive and unchanged for each run
// until the parameter is bound again.
void CppSQLite3Statement::BindStaticText(int index, const std::u16string& text) {
    BindUnits(index, text, false);
}

void CppSQLite3Statement::BindUnits(int index, const std::u16string& text, bool copy) {
    const std::size_t units = vaultry::sqlite::UnitsBeforeZero(text.data(), text.size());
    // A length the engine's int cannot carry goes the pointer form's way, to the same refusal.
    if (units >= static_cast<std::size_t>(INT_MAX / 2)) {
        BindText(index, text.c_str());
        return;
    }
    CheckStatement();
    std::u16string marked;
    // Not null even for an empty string, which is therefore bound as empty text and not as NULL.
    const char16_t* bound = text.data();
    std::size_t boundUnits = units;
    if (units > 0 && StartsWithMark(bound)) {
        // U+FEFF 'a' becomes U+FEFF U+FEFF 'a'; the engine drops the first unit and stores the two
        // the host gave.
        marked.reserve(units + 1);
        marked.push_back(u'\uFEFF');
        marked.append(text, 0, units);
        bound = marked.data();
        // Still fits an int: at most 1073741822 units and the mark make 2147483646 bytes.
        boundUnits = marked.size();
        // marked ends with this call, so the engine must take a copy even for BindStaticText.
        copy = true;
    }
    CheckBind(
        sqlite3_bind_text16(m_pStmt, index, bound, static_cast<int>(boundUnits * sizeof(char16_t)),
                            copy ? SQLITE_TRANSIENT : SQLITE_STATIC),
        u"Error binding string param");
}

// Indexes start at 1; one out of range throws SQLITE_RANGE. A statement that was stepped must be
// reset before binding, or the engine answers SQLITE_MISUSE. Both hold for the other binds too.
void CppSQLite3Statement::BindInt(int index, int32_t value) {
    CheckStatement();
    CheckBind(sqlite3_bind_int(m_pStmt, index, value), u"Error binding int param");
}

void CppSQLite3Statement::BindDouble(int index, double value) {
    CheckStatement();
    // SQLite stores a NaN as NULL.
    CheckBind(sqlite3_bind_double(m_pStmt, index, value), u"Error binding double param");
}

void CppSQLite3Statement::BindInt64(int index, int64_t value) {
    CheckStatement();
    CheckBind(sqlite3_bind_int64(m_pStmt, index, value), u"Error binding int64 param");
}

namespace {

// The engine's behaviour for a negative blob length is undefined.
int BindBytes(sqlite3_stmt* statement, int index, const void* bytes, int length,
              sqlite3_destructor_type kind) {
    // The misuse code reaches CheckBind like an engine result, so a negative length throws.
    return length < 0 ? SQLITE_MISUSE : sqlite3_bind_blob(statement, index, bytes, length, kind);
}

}  // namespace

void CppSQLite3Statement::BindBlob(int index, const void* bytes, int length) {
    CheckStatement();
    CheckBind(BindBytes(m_pStmt, index, bytes, length, SQLITE_TRANSIENT),
              u"Error binding blob param");
}

// The bytes are not copied and must outlive the runs that read them.
void CppSQLite3Statement::BindStaticBlob(int index, const void* bytes, int length) {
    CheckStatement();
    CheckBind(BindBytes(m_pStmt, index, bytes, length, SQLITE_STATIC), u"Error binding blob param");
}

// Meant for statements without rows. If a row comes back, the reset reports SQLITE_OK and the
// exception carries SQLITE_ROW (100).
int CppSQLite3Statement::Execute() {
    if (m_pDb == nullptr) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, u"Database not open");
    }
    CheckStatement();
    const int step = sqlite3_step(m_pStmt);
    if (step == SQLITE_DONE) {
        // SQLite updates this count for INSERT, UPDATE and DELETE; after a CREATE TABLE it is
        // still the count of an earlier change.
        const int changes = sqlite3_changes(m_pDb);
        const int reset = sqlite3_reset(m_pStmt);
        if (reset != SQLITE_OK) {
            throw CppSQLite3Exception(reset, EngineMessage(m_pDb));
        }
        return changes;
    }
    // The reset, not the step, carries the specific code (19 for a constraint).
    const int reset = sqlite3_reset(m_pStmt);
    throw CppSQLite3Exception(reset != SQLITE_OK ? reset : step, EngineMessage(m_pDb));
}

CppSQLite3Query CppSQLite3Statement::ExecuteQuery() {
    if (m_pDb == nullptr) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, u"Database not open");
    }
    CheckStatement();
    const int step = sqlite3_step(m_pStmt);
    if (step == SQLITE_DONE || step == SQLITE_ROW) {
        // The first step is already taken, so the query starts on a row or at its end. It does not
        // own the statement, which must outlive it.
        return CppSQLite3Query(m_pDb, m_pStmt, step == SQLITE_DONE, false);
    }
    const int reset = sqlite3_reset(m_pStmt);
    throw CppSQLite3Exception(reset != SQLITE_OK ? reset : step, EngineMessage(m_pDb));
}

void CppSQLite3Statement::Reset() {
    if (m_pStmt != nullptr) {
        // The result is ignored, since it would repeat the last step's failure.
        sqlite3_reset(m_pStmt);
    }
}

void CppSQLite3Statement::Finalize() {
    if (m_pStmt == nullptr) {
        return;
    }
    const int result = sqlite3_finalize(m_pStmt);
    // Cleared before the throw, so the destructor finds nothing left to finalize.
    m_pStmt = nullptr;
    if (result != SQLITE_OK) {
        throw CppSQLite3Exception(result, EngineMessage(m_pDb));
    }
}
