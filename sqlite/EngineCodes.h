// The engine's result codes as a failure report names them: the extended code behind a failure
// the access layer threw, and each code's name. The layer keeps the extended code aside because
// CppSQLite3Exception carries only the primary one, and its form is fixed for hosts.
//
// Thread rules: what the layer keeps is the calling thread's own.
#ifndef VAULTRY_SQLITE_ENGINECODES_H
#define VAULTRY_SQLITE_ENGINECODES_H

#include "vaultry/CppSQLite3.h"

namespace vaultry::sqlite {

// The extended result code of a failure the layer threw on this thread: the connection's own
// when the layer read it at the throw and it agrees with the error's code (or the error's code
// is the legacy step's generic SQLITE_ERROR), else the error's code. Read it before anything
// else runs on this thread's connections (a rollback replaces it).
int ExtendedCode(const CppSQLite3Exception& error);

// The engine's message in the error, without the code the error's text begins with.
const char16_t* MessageOf(const CppSQLite3Exception& error);

// The store's refusal of a write on a connection the engine opened for reading only: throws
// SQLITE_READONLY with the engine's text for it, noted as the failure's extended code.
[[noreturn]] void ThrowReadOnly();

// Whether the extended code says the connection can only read (plain SQLITE_READONLY: the
// store's refusal above, or the engine's own on such a connection), not that a writer met a
// moved file, a lock or a recovery (the extended forms).
bool IsReadOnlyConnection(int code);

// Whether the extended code is a primary key's violation (SQLITE_CONSTRAINT_PRIMARYKEY).
bool IsPrimaryKeyViolation(int code);

// "SQLITE_IOERR_WRITE" for 778, "CPPSQLITE_ERROR" for 1000, "" for 0 and unknown codes.
const char* ExtendedCodeName(int code);

}  // namespace vaultry::sqlite

#endif  // VAULTRY_SQLITE_ENGINECODES_H
