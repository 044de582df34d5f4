/* A C host's failure observer: the header is plain C, and what the store reports arrives here. */
#include "tests/reliability/ObserverFromC.h"

#include <stddef.h>
#include <string.h>
#include <vaultry/Diagnostics.h>

/* A text longer than the field is cut: strncpy writes no terminator then, so the last byte is set
   by hand. A 64-byte field keeps 63 characters; a null text becomes an empty one. */
static void CopyText(char* to, size_t size, const char* from) {
    strncpy(to, from != NULL ? from : "", size - 1);
    to[size - 1] = '\0';
}

static void Observe(const VaultryFailure* failure, void* context) {
    CHeard* heard = (CHeard*)context;
    int32_t units = 0;
    heard->calls += 1;
    CopyText(heard->member, sizeof heard->member, failure->member);
    heard->file = failure->file;
    while (failure->path[units] != 0) {
        ++units;
    }
    heard->pathUnits = units;
    /* An empty path has no last unit; the test keeps the index from becoming -1. */
    heard->pathLastUnit = units > 0 ? failure->path[units - 1] : 0;
    heard->reason = failure->reason;
    heard->code = failure->code;
    CopyText(heard->codeName, sizeof heard->codeName, failure->codeName);
    heard->action = failure->action;
    heard->entry = failure->entry;
}

void CObserverStart(CHeard* heard) {
    memset(heard, 0, sizeof *heard);
    /* Observe writes through this pointer, so heard must stay alive until CObserverStop. */
    VaultrySetFailureObserver(Observe, heard);
}

void CObserverStop(void) {
    VaultrySetFailureObserver(NULL, NULL);
}
