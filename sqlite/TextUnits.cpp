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

// Eight units a compare: the lanes that compare equal to zero set their two mask bits.
int ZeroMask(const unsigned char* block) {
    __m128i word;
    std::memcpy(&word, block, sizeof word);
    return _mm_movemask_epi8(_mm_cmpeq_epi16(word, _mm_setzero_si128()));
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
    // Long texts (a news article, a mail body) pass 32 units a step.
    for (; unit + 32 <= units; unit += 32) {
        const unsigned char* block = at + 2 * unit;
        if ((ZeroMask(block) | ZeroMask(block + 16) | ZeroMask(block + 32) |
             ZeroMask(block + 48)) != 0) {
            break;
        }
    }
    for (; unit + 8 <= units; unit += 8) {
        const int mask = ZeroMask(at + 2 * unit);
        if (mask != 0) {
            return unit + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
        }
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
