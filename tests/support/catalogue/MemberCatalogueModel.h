// How a canonical call's result reads into the store model, with GoogleTest: a write's effect,
// a read's check against what the model allows.
#ifndef VAULTRY_TESTS_MEMBERCATALOGUEMODEL_H
#define VAULTRY_TESTS_MEMBERCATALOGUEMODEL_H

#include "tests/support/catalogue/MemberCatalogue.h"
#include "tests/support/model/StoreModel.h"

namespace vaultry::test {

// Takes the call's result into the model: a write's effect as its status reports it (0 of a
// single transaction changes nothing; 0 of a list may leave some entries stored), a read that
// returned 1 checked against what the model allows (a test failure otherwise).
void ReadIntoModel(const Member& member, const MemberResult& result, StoreModel& model);

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_MEMBERCATALOGUEMODEL_H
