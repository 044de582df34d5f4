// A test-only SQLite file system that models what a disk keeps when the power fails. It wraps
// the default file system and, for every file opened while it records, remembers the content as
// of the last sync and every write and truncation since. Directory entries are modelled as the
// engine's own file system makes them durable: a created or removed name lasts only once its
// directory has been synced (a journal's first sync, or a delete that asks for it).
//
// At the cut every later operation of the engine fails, as if the machine had stopped. After the
// store has closed its files, LosePower() rewrites each file as the disk would hold it after the
// reboot. Install() registers the wrapper as the default before the store opens anything.
//
// A name removed outside the engine lasts, like one the engine removes, only once its directory
// is synced, which the wrapper sees only when the engine does it; a file put at a name outside
// the engine is left as it is. Thread rules: every member may be called from any thread.
#ifndef VAULTRY_TESTS_POWERLOSSVFS_H
#define VAULTRY_TESTS_POWERLOSSVFS_H

#include <cstdint>

namespace vaultry::test {

// What the disk does with the writes that no sync covered.
enum class Loss {
    // Every unsynced write and truncation is lost.
    DropUnsynced,
    // A random part of them reached the disk, in any order, and the last sector written of each
    // file is torn: part new bytes, the rest old bytes or noise.
    KeepSomeAndTear,
};

class PowerLossVfs {
public:
    // Registers the wrapper as the default file system; idempotent.
    static void Install();
    // Forgets every file and starts recording. The power fails at the cutAt-th operation that
    // changes a file (write, truncate, sync, delete), counting from 1; that one and every later
    // operation fail. 0 never cuts.
    static void Arm(int64_t cutAt);
    // Operations that change a file, counted since Arm.
    static int64_t Operations();
    // Whether the power has failed since Arm.
    static bool IsCut();
    // REQUIRES: every file opened since Arm is closed. Rewrites the recorded files as the disk
    // holds them after a power failure now (whether or not the cut struck), choosing with seed
    // which unsynced writes survive, and stops recording.
    static void LosePower(Loss loss, uint32_t seed);
};

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_POWERLOSSVFS_H
