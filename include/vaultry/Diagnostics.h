/* Why a member returned 0: an opt-in failure observer beside CVaultry, with a C interface so
   that C hosts and any language with a C foreign-function interface can use it. Nothing changes
   for a host that sets none: the store still logs nothing.

   Contract:
   - One call per failed operation: a member that returns 0 (or fails its work, for those without
     a status) because something went wrong calls the observer once. In a list save
     (SaveDealInfo, Save...AllLayoutBlobInfo) each failed entry is one call with its index, and a
     failure of the list's transaction is one more call with index -1. There is no call for a
     success, for the intended skip of a taken key (a deal_id stored already), or for a 0 that is
     an answer (a record not found, a key not present, an empty blob).
   - The observer runs on the thread that made the failing call, before the member returns, with
     the store's lock held: every other call of the process waits for it, so keep it short. It
     may call back into the store on the same thread (the lock is recursive); a failure of such a
     call is not reported, so the observer is never re-entered.
   - The failing call goes on after the observer with the store, the user and the connections it
     began with, whatever the observer calls. CVaultry::ReleaseInstance from the observer
     releases the store once the failing call has returned, before any other thread's call
     runs; until then the store serves the observer, and CVaultry::GetInstance returns null (no
     second store can be made beside the one going away). OpenDb (which returns 0), CloseDb and
     DelUserDb called from the observer do nothing; their refusal is not reported.
   - Every record is built under the store's lock, from what the failing call met: its path is
     the file of the user selected when the call began, whatever another thread's OpenDb does.
     A list's entry failures are reported once its transaction has ended, before the call lets
     the lock go.
   - An exception thrown by the observer is caught and dropped; the member returns as it would.
   - VaultrySetFailureObserver may be called from any thread, also while members run, and from
     the observer itself. It takes the store's lock, so it waits for a running member: once it
     returns, no call reaches the observer it replaced, and the old context may be freed.
   - With no observer set, a failure costs one load of the observer pointer; a success costs
     nothing.
   - The record and everything it points to are valid only during the call: copy what you keep.
*/
#ifndef VAULTRY_DIAGNOSTICS_H
#define VAULTRY_DIAGNOSTICS_H

#include <stdint.h>

#include <vaultry/vaultry_export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Which of the five files a failure concerns. */
enum VaultryFile {
    VAULTRY_FILE_NONE = 0, /* none: OpenDb refused the name, or could not make its directory */
    VAULTRY_FILE_DEFAULT_PARAM_CONFIG = 1, /* DefaultParamConfig.db */
    VAULTRY_FILE_USER_PARAM_CONFIG = 2,    /* UserData/<user>/ParamConfig.db */
    VAULTRY_FILE_EMAIL = 3,                /* UserData/<user>/Email.db */
    VAULTRY_FILE_NEWS = 4,                 /* News.db */
    VAULTRY_FILE_ACCOUNT = 5               /* Account.db */
};

/* What went wrong. VAULTRY_REASON_ENGINE: the engine refused, see code and message; the others
   are the store's own refusals, with code 0 unless an engine code caused them. */
enum VaultryReason {
    VAULTRY_REASON_ENGINE = 0,
    /* A null pointer, a negative length, a value the store cannot store and look up again (a
       hand value that is not finite, a deal_id or time of 2^63 or above, a body past 2 GiB). */
    VAULTRY_REASON_REFUSED_ARGUMENT = 1,
    /* A user name that is no single folder name the system can hold, or (on Windows) one the
       system also gives another user's existing folder, such as its short 8.3 name. */
    VAULTRY_REASON_REFUSED_NAME = 2,
    /* A user whose files would pass the path limit of the engine or the system. */
    VAULTRY_REASON_PATH_TOO_LONG = 3,
    /* What lies at the file's path is not a regular file (a directory, a device). */
    VAULTRY_REASON_NOT_REGULAR_FILE = 4,
    /* The operation's own key is taken: a rename onto a name the type already holds. */
    VAULTRY_REASON_KEY_TAKEN = 5,
    /* A constraint other than the entry's own key refused the write: another writer's trigger,
       index or check. */
    VAULTRY_REASON_OTHER_CONSTRAINT = 6,
    /* DelUserDb could not remove the user's file. */
    VAULTRY_REASON_NOT_REMOVED = 7,
    /* OpenDb could not make the user's directory (something else lies at its path, or the
       system refused); the record's path is that directory. */
    VAULTRY_REASON_NO_DIRECTORY = 8,
    /* The file took no writer when the store opened it, so the connection can only read, and
       opening it again for this write met the same: the file is write-protected (a read-only
       attribute or mode, its permissions, a read-only medium). The write returned 0 at once,
       code SQLITE_READONLY; reads go on; the next write opens the file again. */
    VAULTRY_REASON_WRITE_PROTECTED = 9,
    /* The same, but another program holds the file (opened it without sharing writes, or locked
       it), or the refusal had passed when the store looked again: try the write again. */
    VAULTRY_REASON_HELD_BY_ANOTHER_PROGRAM = 10
};

/* What the store did about it. */
enum VaultryAction {
    /* Refused before touching a file: nothing was opened, created or written. */
    VAULTRY_ACTION_REFUSED = 0,
    /* The transaction was rolled back; the connection stays open for the next call. */
    VAULTRY_ACTION_ROLLED_BACK = 1,
    /* The connection was closed (or never opened); the next call opens the file again. */
    VAULTRY_ACTION_CLOSED = 2,
    /* A list entry alone was undone; the list's transaction went on. */
    VAULTRY_ACTION_ENTRY_UNDONE = 3
};

/* One failure. Text is zero-terminated; UTF-16 text is in the host's byte order (char16_t in
   C++). Fields may be added at the end in later versions, never removed or moved. */
typedef struct VaultryFailure {
    /* The member the host called, spelt as the interface spells it ("SavUserLayoutBlobInfo"). */
    const char* member;
    /* enum VaultryFile, and the file's full path in UTF-16 (for VAULTRY_FILE_NONE the user's
       directory OpenDb could not make, or ""). */
    int32_t file;
    const uint16_t* path;
    /* enum VaultryReason. */
    int32_t reason;
    /* The engine's extended result code (SQLITE_IOERR_WRITE is 778; 1000 for a failure the
       store's access layer found itself), 0 when the engine was not involved, and its name
       ("SQLITE_IOERR_WRITE", "" for 0). */
    int32_t code;
    const char* codeName;
    /* The engine's message, UTF-16 ("" when there is none). */
    const uint16_t* message;
    /* enum VaultryAction. */
    int32_t action;
    /* In a list save, the index of the failed entry; -1 for the operation as a whole. */
    int64_t entry;
} VaultryFailure;

typedef void (*VaultryFailureObserver)(const VaultryFailure* failure, void* context);

/* Sets the process's one observer, called with context for every failure; a null observer
   removes it. Replaces the observer set before. */
VAULTRY_EXPORT void VaultrySetFailureObserver(VaultryFailureObserver observer, void* context);

#ifdef __cplusplus
}
#endif

#endif /* VAULTRY_DIAGNOSTICS_H */
