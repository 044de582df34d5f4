// Where a stored UTF-16 text ends. The store's texts end at their first zero unit: that is where
// a host's pointer form ends and where the engine stops a text bound without a length, so a
// text read by its byte count or bound with its length is cut there too. Not part of the access
// layer's interface; the layers above may use it for UTF-16 they hold as bytes.
//
// The search runs the widest way the processor offers (32 bytes a step where it has AVX2, 16
// with SSE2, a 64-bit word otherwise), chosen once, on first use, from what the processor
// reports; every way gives the same result for every input and none reads a byte outside the
// units it is given. Safe to call from any thread.
#ifndef VAULTRY_SQLITE_TEXTUNITS_H
#define VAULTRY_SQLITE_TEXTUNITS_H

#include <cstddef>
#include <string>

namespace vaultry::sqlite {

// The number of units before the first zero unit among the first `units` units at bytes
// (`units` when there is none). bytes may have any alignment and either byte order: a zero
// unit is two zero bytes at an even offset.
std::size_t UnitsBeforeZero(const void* bytes, std::size_t units);

// Sets text to the units before the first zero unit among the first `count` units at bytes
// (in this machine's byte order, any alignment), searching as it copies: one pass over the
// units in place of a search and then a copy. Throws std::bad_alloc (text unchanged) when the
// room for `count` units cannot be had.
void AssignUnitsBeforeZero(std::u16string& text, const void* bytes, std::size_t count);

// The ways of searching, for the tests that compare them: each test forces one in turn.
enum class UnitScan { kWord, kSse2, kAvx2 };

// Whether this build and this processor can run the way.
bool UnitScanAvailable(UnitScan scan);

// Makes every later search run the way `scan` (which must be available) and returns the way
// that ran before. For tests only; a process otherwise keeps the way chosen on first use.
UnitScan ForceUnitScan(UnitScan scan);

}  // namespace vaultry::sqlite

#endif  // VAULTRY_SQLITE_TEXTUNITS_H
