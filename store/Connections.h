// What the store's members build on: the connection table's store side (store/ConnectionTable.h),
// the frame and its list and saver forms.
#ifndef VAULTRY_STORE_CONNECTIONS_H
#define VAULTRY_STORE_CONNECTIONS_H

#include "store/Connection.h"
#include "store/ConnectionTable.h"
#include "store/ListWrite.h"
#include "store/OperationFrame.h"
#include "store/UpdateOrInsert.h"
#include "vaultry/Vaultry.h"

#endif  // VAULTRY_STORE_CONNECTIONS_H
