#include "sqlite/TextUnits.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vaultry::sqlite {

namespace {

// The units from `unit` on, one at a time.
std::size_t FromUnit(const unsigned char* bytes, std::size_t unit, std::size_t units) {
    while (unit < units && (bytes[2 * unit] | bytes[2 * unit + 1]) != 0) {
        ++unit;
    }
    return unit;
}

#if defined(__SSE2__)

// Eight units: each lane that is a zero unit all ones.
__m128i ZeroLanes(const unsigned char* block) {
    __m128i word;
    std::memcpy(&word, block, sizeof word);
    return _mm_cmpeq_epi16(word, _mm_setzero_si128());
}

// Two bits for each zero unit among the eight.
std::size_t FirstZero(const unsigned char* block) {
    const int mask = _mm_movemask_epi8(ZeroLanes(block));
    return mask == 0 ? 8 : static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
}

// Whether the 64 units hold a zero unit.
bool HasZero64(const unsigned char* block) {
    const __m128i first = _mm_or_si128(_mm_or_si128(ZeroLanes(block), ZeroLanes(block + 16)),
                                       _mm_or_si128(ZeroLanes(block + 32), ZeroLanes(block + 48)));
    const __m128i second =
        _mm_or_si128(_mm_or_si128(ZeroLanes(block + 64), ZeroLanes(block + 80)),
                     _mm_or_si128(ZeroLanes(block + 96), ZeroLanes(block + 112)));
    return _mm_movemask_epi8(_mm_or_si128(first, second)) != 0;
}

#else

// Four units a word: a word holds a zero unit exactly when one of its 16-bit lanes is zero,
// whichever byte order the lanes have.
bool HasZeroLane(const unsigned char* block) {
    constexpr uint64_t kLow = 0x0001000100010001ULL;
    constexpr uint64_t kHigh = 0x8000800080008000ULL;
    uint64_t word = 0;
    std::memcpy(&word, block, sizeof word);
    return ((word - kLow) & ~word & kHigh) != 0;
}

#endif

}  // namespace

std::size_t UnitsBeforeZero(const void* bytes, std::size_t units) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    std::size_t unit = 0;
#if defined(__SSE2__)
    // Long texts (a news article, a mail body) pass 64 units a step.
    for (; unit + 64 <= units && !HasZero64(at + 2 * unit); unit += 64) {
    }
    for (; unit + 8 <= units; unit += 8) {
        const std::size_t zero = FirstZero(at + 2 * unit);
        if (zero < 8) {
            return unit + zero;
        }
    }
    // The last eight units, overlapping units already searched, which hold no zero unit.
    if (unit < units && units >= 8) {
        const std::size_t last = units - 8;
        return last + FirstZero(at + 2 * last);
    }
#else
    for (; unit + 16 <= units; unit += 16) {
        const unsigned char* block = at + 2 * unit;
        if (HasZeroLane(block) || HasZeroLane(block + 8) || HasZeroLane(block + 16) ||
            HasZeroLane(block + 24)) {
            break;
        }
    }
    for (; unit + 4 <= units && !HasZeroLane(at + 2 * unit); unit += 4) {
    }
#endif
    return FromUnit(at, unit, units);
}

}  // namespace vaultry::sqlite
