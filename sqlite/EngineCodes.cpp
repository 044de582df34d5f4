#include "sqlite/EngineCodes.h"

#include <sqlite3.h>

#include "sqlite/LayerSupport.h"

namespace vaultry::sqlite {
namespace {

// The extended code of the last failure the layer threw on this thread; only failures write it.
thread_local int t_lastExtendedCode = SQLITE_OK;

}  // namespace

void NoteFailure(sqlite3* db) {
    t_lastExtendedCode = sqlite3_extended_errcode(db);
}

int ExtendedCode(const CppSQLite3Exception& error) {
    const int code = error.ErrorCode();
    // A generic SQLITE_ERROR is what the legacy step reports for any failure; every throw of it
    // noted the connection's code just before, which names the failure itself.
    const bool generic = code == SQLITE_ERROR && t_lastExtendedCode != SQLITE_OK;
    return generic || (t_lastExtendedCode & 0xff) == code ? t_lastExtendedCode : code;
}

void ThrowReadOnly() {
    t_lastExtendedCode = SQLITE_READONLY;
    throw CppSQLite3Exception(SQLITE_READONLY, u"attempt to write a readonly database");
}

bool IsReadOnlyConnection(int code) {
    return code == SQLITE_READONLY;
}

bool IsPrimaryKeyViolation(int code) {
    return code == SQLITE_CONSTRAINT_PRIMARYKEY;
}

const char16_t* MessageOf(const CppSQLite3Exception& error) {
    // The text is "<code name>[<code>]: <message>"; no code name holds a bracket.
    const char16_t* text = error.ErrorMessage();
    for (const char16_t* at = text; *at != u'\0'; ++at) {
        if (at[0] == u']' && at[1] == u':' && at[2] == u' ') {
            return at + 3;
        }
    }
    return text;
}

const char* ExtendedCodeName(int code) {
    if (code == SQLITE_OK) {
        return "";
    }
    switch (code) {
#define VAULTRY_CODE_CASE(name) \
    case name:                  \
        return #name;
        VAULTRY_PRIMARY_CODES(VAULTRY_CODE_CASE)
        VAULTRY_EXTENDED_CODES(VAULTRY_CODE_CASE)
#undef VAULTRY_CODE_CASE
        case CPPSQLITE_ERROR:
            return "CPPSQLITE_ERROR";
        default:
            return "";
    }
}

}  // namespace vaultry::sqlite
