#pragma once
// Internal: text helpers the fields and the table share.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace dataset::detail {

// The text between the leading and the trailing blanks.
inline std::string trimmed(std::string_view s)
{
    size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos)
        return {};
    size_t e = s.find_last_not_of(' ');
    return std::string(s.substr(b, e - b + 1));
}

// The fewest significant digits that read back as exactly `v`.
inline std::string shortestDecimal(double v)
{
    char buf[32];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, v);
        if (std::strtod(buf, nullptr) == v)
            break;
    }
    return buf;
}

} // namespace dataset::detail
