// Utility members kept for the class's interface; the library itself calls none of them.
#include <cstdint>
#include <sstream>

#include "platform/Platform.h"
#include "vaultry/Vaultry.h"

void CVaultry::SpecialReplace(std::u16string& text) {
    for (std::size_t at = text.find(u'\''); at != std::u16string::npos;
         at = text.find(u'\'', at + 2)) {
        text.insert(at, 1, u'\'');
    }
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the exported signature.
int CVaultry::String2Int(std::string text) {
    // Unsigned arithmetic: an overlong text wraps instead of overflowing.
    unsigned value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9') {
            return -1;
        }
        value = value * 10u + static_cast<unsigned>(digit - '0');
    }
    return static_cast<int>(value);
}

std::string CVaultry::Float2String(float value) {
    // The classic locale: the text must read the same whatever locale the host has set.
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << value;
    return stream.str();
}

void CVaultry::TimetToSystemTime(int64_t seconds, st_System_Time_S& calendar) {
    using vaultry::platform::kSecondsFrom1601To1970;
    using vaultry::platform::kTicksPerSecond;
    constexpr int64_t kLatestSeconds = INT64_MAX / kTicksPerSecond - kSecondsFrom1601To1970;
    if (seconds < -kSecondsFrom1601To1970 || seconds > kLatestSeconds) {
        return;
    }
    vaultry::platform::CalendarTime parts;
    if (!vaultry::platform::TicksToCalendarTime(
            (seconds + kSecondsFrom1601To1970) * kTicksPerSecond, parts)) {
        return;
    }
    vaultry::platform::CopyCalendar(parts, calendar);
}
