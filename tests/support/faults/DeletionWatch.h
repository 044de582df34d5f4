// Watches one heap object that the test hands to the store, to tell whether the store has
// released it. Only one object is watched at a time; for the test's main thread.
#ifndef VAULTRY_TESTS_DELETIONWATCH_H
#define VAULTRY_TESTS_DELETIONWATCH_H

namespace vaultry::test {

// REQUIRES: object was allocated with new and is alive.
void WatchDeletion(const void* object);
// True when the watched object has been released since WatchDeletion.
bool Deleted();

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_DELETIONWATCH_H
