#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <vector>

#include "platform/Platform.h"
#include "vaultry/Vaultry.h"

namespace vaultry::platform {

const char16_t kPathSeparator = u'/';

namespace {

std::u16string FromFileSystemPath(const std::string& path) {
    std::u16string result;
    for (std::size_t i = 0; i < path.size();) {
        const auto lead = static_cast<unsigned char>(path[i]);
        char32_t code = 0xFFFD;
        std::size_t extra = 0;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            code = lead & 0x1F;
            extra = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            code = lead & 0x0F;
            extra = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            code = lead & 0x07;
            extra = 3;
        }
        std::size_t taken = 1;
        for (; taken <= extra && i + taken < path.size(); ++taken) {
            const auto next = static_cast<unsigned char>(path[i + taken]);
            if ((next & 0xC0) != 0x80) {
                break;
            }
            code = (code << 6) | (next & 0x3F);
        }
        if (taken != extra + 1 || (lead >= 0x80 && extra == 0) || code > 0x10FFFF ||
            (code <= 0xFFFF && IsSurrogate(static_cast<char16_t>(code)))) {
            code = 0xFFFD;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            result.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            result.push_back(static_cast<char16_t>(code));
        }
        i += taken;
    }
    return result;
}

}  // namespace

std::string ToFileSystemPath(const std::u16string& path) {
    std::string result;
    for (std::size_t i = 0; i < path.size(); ++i) {
        char32_t code = path[i];
        if (IsHighSurrogate(path[i]) && i + 1 < path.size() && IsLowSurrogate(path[i + 1])) {
            code = 0x10000 + ((code - 0xD800) << 10) + (path[i + 1] - 0xDC00);
            ++i;
        } else if (IsSurrogate(path[i])) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            result.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            result.push_back(static_cast<char>(0xC0 | (code >> 6)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            result.push_back(static_cast<char>(0xE0 | (code >> 12)));
            result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            result.push_back(static_cast<char>(0xF0 | (code >> 18)));
            result.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return result;
}

std::u16string ExecutablePath() {
    // The link's target length is not known in advance and is not bounded by any fixed buffer,
    // so grow until the whole path fits.
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return std::u16string();
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return FromFileSystemPath(std::string(buffer.data(), static_cast<std::size_t>(length)));
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The directory is made through this layer's UTF-8 conversion but the files are opened through
// the engine's, and the two disagree on an unpaired surrogate, so such a name would put the
// directory and the files in different places.
bool IsValidFolderName(const std::u16string& name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (IsHighSurrogate(name[i]) && i + 1 < name.size() && IsLowSurrogate(name[i + 1])) {
            ++i;
        } else if (IsSurrogate(name[i])) {
            return false;
        }
    }
    return true;
}

bool CreateOneDirectory(const std::u16string& path) {
    return mkdir(ToFileSystemPath(path).c_str(), 0777) == 0;
}

bool PathExists(const std::u16string& path) {
    struct stat status {};
    return stat(ToFileSystemPath(path).c_str(), &status) == 0;
}

int64_t CurrentTimeSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

bool TicksToCalendarTime(int64_t ticksSince1601, st_System_Time_S& calendar) {
    if (ticksSince1601 < 0) {
        return false;
    }
    const std::time_t seconds =
        static_cast<std::time_t>(ticksSince1601 / kTicksPerSecond - kSecondsFrom1601To1970);
    std::tm parts{};
    if (gmtime_r(&seconds, &parts) == nullptr || parts.tm_year + 1900 > 30827) {
        return false;
    }
    calendar.wYear = static_cast<uint16_t>(parts.tm_year + 1900);
    calendar.wMonth = static_cast<uint16_t>(parts.tm_mon + 1);
    calendar.wDayOfWeek = static_cast<uint16_t>(parts.tm_wday);
    calendar.wDay = static_cast<uint16_t>(parts.tm_mday);
    calendar.wHour = static_cast<uint16_t>(parts.tm_hour);
    calendar.wMinute = static_cast<uint16_t>(parts.tm_min);
    calendar.wSecond = static_cast<uint16_t>(parts.tm_sec);
    calendar.wMilliseconds = static_cast<uint16_t>((ticksSince1601 % kTicksPerSecond) / 10000);
    return true;
}

}  // namespace vaultry::platform
