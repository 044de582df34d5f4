// The failure observer as a C host sets it (ObserverFromC.c, compiled by the C compiler): what
// it kept of the records it heard.
#ifndef VAULTRY_TESTS_OBSERVERFROMC_H
#define VAULTRY_TESTS_OBSERVERFROMC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CHeard {
    int calls;
    char member[64];
    int32_t file;
    /* The path's last unit before its terminator, and its length in units. */
    uint16_t pathLastUnit;
    int32_t pathUnits;
    int32_t reason;
    int32_t code;
    char codeName[64];
    int32_t action;
    int64_t entry;
} CHeard;

/* Sets the C observer, which counts its calls and copies the last record into heard. */
void CObserverStart(CHeard* heard);
/* Removes it. */
void CObserverStop(void);

#ifdef __cplusplus
}
#endif

#endif /* VAULTRY_TESTS_OBSERVERFROMC_H */
