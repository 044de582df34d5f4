#include "sqlite/TextUnits.h"

#include <atomic>
#include <cstdint>
#include <cstring>

// The vector ways are built for every x86 target with the compiler's per-function target
// attribute, so the rest of the library keeps the target's baseline (a 32-bit Windows build
// may not assume SSE2) and a way runs only on a processor that reports it.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define VAULTRY_VECTOR_SCANS 1
#include <immintrin.h>
#endif

namespace vaultry::sqlite {

namespace {

// Every way copies the units it has searched to `to` when kCopy is set (`to` then has room for
// all `units`, and units after the first zero unit may be written too) and returns the number
// of units before the first zero unit. No way reads outside the `units` units at `from`: a
// block that would pass the end is moved back to end there, overlapping units already searched,
// so a text that ends at the end of a page never touches the next one.

// The units from `unit` on, one at a time.
template <bool kCopy>
std::size_t FromUnit(char16_t* to, const unsigned char* from, std::size_t unit, std::size_t units) {
    const std::size_t start = unit;
    while (unit < units && (from[2 * unit] | from[2 * unit + 1]) != 0) {
        ++unit;
    }
    // No units may come as no bytes at all, which memcpy must not be given.
    if constexpr (kCopy) {
        if (unit > start) {
            std::memcpy(to + start, from + 2 * start, 2 * (unit - start));
        }
    }
    return unit;
}

// Four units a word: a word holds a zero unit exactly when one of its 16-bit lanes is zero,
// whichever byte order the lanes have; the result is not zero exactly then.
template <bool kCopy>
uint64_t ZeroLanes(char16_t* to, const unsigned char* from, std::size_t unit) {
    constexpr uint64_t kLow = 0x0001000100010001ULL;
    constexpr uint64_t kHigh = 0x8000800080008000ULL;
    uint64_t word = 0;
    std::memcpy(&word, from + 2 * unit, sizeof word);
    if constexpr (kCopy) {
        std::memcpy(to + unit, &word, sizeof word);
    }
    return (word - kLow) & ~word & kHigh;
}

template <bool kCopy>
std::size_t WordUnits(char16_t* to, const unsigned char* from, std::size_t units) {
    std::size_t unit = 0;
    for (; unit + 16 <= units; unit += 16) {
        // All four words, so that the copy has the sixteen units whichever word holds the zero.
        if ((ZeroLanes<kCopy>(to, from, unit) | ZeroLanes<kCopy>(to, from, unit + 4) |
             ZeroLanes<kCopy>(to, from, unit + 8) | ZeroLanes<kCopy>(to, from, unit + 12)) != 0) {
            break;
        }
    }
    for (; unit + 4 <= units && ZeroLanes<kCopy>(to, from, unit) == 0; unit += 4) {
    }
    return FromUnit<kCopy>(to, from, unit, units);
}

#if defined(VAULTRY_VECTOR_SCANS)

// The vectors of a long text's step: where the units are copied too, fewer, as the stores bound
// the step.
template <bool kCopy>
constexpr std::size_t kBlocks = kCopy ? 4 : 8;

// Eight units a vector.
template <bool kCopy>
__attribute__((target("sse2"))) std::size_t Sse2Units(char16_t* to, const unsigned char* from,
                                                      std::size_t units) {
    if (units < 8) {
        return FromUnit<kCopy>(to, from, 0, units);
    }
    std::size_t unit = 0;
    const __m128i zero = _mm_setzero_si128();
    // Long texts (a news article, a mail body) pass several vectors a step.
    for (; unit + 8 * kBlocks<kCopy> <= units; unit += 8 * kBlocks<kCopy>) {
        __m128i lanes = zero;
        for (std::size_t block = 0; block < kBlocks<kCopy>; ++block) {
            const __m128i units8 =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * unit + 16 * block));
            if constexpr (kCopy) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + unit + 8 * block), units8);
            }
            lanes = _mm_or_si128(lanes, _mm_cmpeq_epi16(units8, zero));
        }
        if (_mm_movemask_epi8(lanes) != 0) {
            break;
        }
    }
    for (;; unit += 8) {
        const std::size_t at = unit + 8 <= units ? unit : units - 8;
        const __m128i units8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * at));
        if constexpr (kCopy) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), units8);
        }
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(units8, zero)));
        if (mask != 0) {
            return at + static_cast<std::size_t>(__builtin_ctz(mask)) / 2;
        }
        if (at + 8 >= units) {
            return units;
        }
    }
}

// Sixteen units a vector; texts shorter than that go the SSE2 way, which AVX2 includes.
template <bool kCopy>
__attribute__((target("avx2"))) std::size_t Avx2Units(char16_t* to, const unsigned char* from,
                                                      std::size_t units) {
    if (units < 16) {
        return Sse2Units<kCopy>(to, from, units);
    }
    std::size_t unit = 0;
    const __m256i zero = _mm256_setzero_si256();
    for (; unit + 16 * kBlocks<kCopy> <= units; unit += 16 * kBlocks<kCopy>) {
        const unsigned char* at = from + 2 * unit;
        __m256i lanes = zero;
        for (std::size_t block = 0; block < kBlocks<kCopy>; ++block) {
            const __m256i units16 =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 * block));
            if constexpr (kCopy) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + unit + 16 * block), units16);
            }
            lanes = _mm256_or_si256(lanes, _mm256_cmpeq_epi16(units16, zero));
        }
        if (_mm256_movemask_epi8(lanes) != 0) {
            break;
        }
    }
    // The last block moves back to end at the end, overlapping units already searched, which
    // hold no zero unit.
    for (;; unit += 16) {
        const std::size_t at = unit + 16 <= units ? unit : units - 16;
        const __m256i units16 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 2 * at));
        if constexpr (kCopy) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + at), units16);
        }
        const auto mask =
            static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(units16, zero)));
        if (mask != 0) {
            return at + static_cast<std::size_t>(__builtin_ctz(mask)) / 2;
        }
        if (at + 16 >= units) {
            return units;
        }
    }
}

#endif

// One way: its search and its search while copying.
struct Way {
    UnitScan scan;
    std::size_t (*find)(char16_t*, const unsigned char*, std::size_t);
    std::size_t (*copy)(char16_t*, const unsigned char*, std::size_t);
};

const Way kWays[] = {
    {UnitScan::kWord, &WordUnits<false>, &WordUnits<true>},
#if defined(VAULTRY_VECTOR_SCANS)
    {UnitScan::kSse2, &Sse2Units<false>, &Sse2Units<true>},
    {UnitScan::kAvx2, &Avx2Units<false>, &Avx2Units<true>},
#endif
};

bool Available(UnitScan scan) {
#if defined(VAULTRY_VECTOR_SCANS)
    __builtin_cpu_init();
    switch (scan) {
        case UnitScan::kWord:
            return true;
        case UnitScan::kSse2:
            return static_cast<bool>(__builtin_cpu_supports("sse2"));
        case UnitScan::kAvx2:
            // The processor's report includes whether the system saves the wide registers.
            return static_cast<bool>(__builtin_cpu_supports("avx2"));
    }
    return false;
#else
    return scan == UnitScan::kWord;
#endif
}

const Way* WayOf(UnitScan scan) {
    for (const Way& way : kWays) {
        if (way.scan == scan) {
            return &way;
        }
    }
    return nullptr;
}

const Way* Best() {
    const Way* best = &kWays[0];
    for (const Way& way : kWays) {
        if (Available(way.scan)) {
            best = &way;
        }
    }
    return best;
}

// The way in use, chosen on first use. Threads that race to choose choose the same way.
std::atomic<const Way*> current{nullptr};

const Way& Current() {
    const Way* way = current.load(std::memory_order_relaxed);
    if (way == nullptr) {
        way = Best();
        current.store(way, std::memory_order_relaxed);
    }
    return *way;
}

}  // namespace

std::size_t UnitsBeforeZero(const void* bytes, std::size_t units) {
    return Current().find(nullptr, static_cast<const unsigned char*>(bytes), units);
}

void AssignUnitsBeforeZero(std::u16string& text, const void* bytes, std::size_t count) {
    const auto* from = static_cast<const unsigned char*>(bytes);
    const Way& way = Current();
    // Copying while searching needs the room written first; making it costs a fill of every
    // unit, more than a second pass, so only a string that already holds the room (one a caller
    // reads into again) is copied into while searching.
    if (text.size() < count) {
        const std::size_t end = way.find(nullptr, from, count);
        if (reinterpret_cast<std::uintptr_t>(bytes) % alignof(char16_t) == 0) {
            text.assign(static_cast<const char16_t*>(bytes), end);
            return;
        }
        // Units at an odd address (a blob's bytes may lie so) cannot be read as char16_t: they
        // are copied as bytes, into room made first.
        text.resize(end);
        if (end > 0) {
            std::memcpy(&text[0], from, 2 * end);
        }
        return;
    }
    text.resize(way.copy(&text[0], from, count));
}

bool UnitScanAvailable(UnitScan scan) {
    return WayOf(scan) != nullptr && Available(scan);
}

UnitScan ForceUnitScan(UnitScan scan) {
    const UnitScan before = Current().scan;
    if (UnitScanAvailable(scan)) {
        current.store(WayOf(scan), std::memory_order_relaxed);
    }
    return before;
}

}  // namespace vaultry::sqlite
