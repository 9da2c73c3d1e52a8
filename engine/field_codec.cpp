#include "engine/field_codec.h"

#include <charconv>
#include <cmath>

namespace engine {

namespace {

std::string_view trimBlanks(std::string_view text)
{
    size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ')
        ++b;
    while (e > b && text[e - 1] == ' ')
        --e;
    return text.substr(b, e - b);
}

// Adds one unit in the last place of a string of decimal digits; returns the
// carry out of the first digit.
bool incrementDigits(std::string& digits)
{
    for (size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return false;
        }
        digits[i] = '0';
    }
    return true;
}

} // namespace

std::optional<double> parseNumber(std::string_view text)
{
    text = trimBlanks(text);
    if (text.empty())
        return std::nullopt;
    if (text.find_first_not_of('*') == std::string_view::npos)
        return 0.0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Only digits and one point: from_chars alone would take "inf", "nan" and
    // exponents, which no writer puts into a numeric field.
    bool digit = false, point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c == '.' && !point)
            point = true;
        else
            return 0.0;
    }
    if (!digit)
        return 0.0;
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size())
        return 0.0;
    return negative ? -v : v;
}

bool formatNumber(double v, int length, int decimals, std::string& out)
{
    if (!std::isfinite(v) || length <= 0 || decimals < 0)
        return false;
    // Round the shortest decimal text that reads back as v, not the binary
    // value: 1.005 is meant as 1.005 and rounds to 1.01.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed);
    if (ec != std::errc())
        return false;
    std::string_view text(buf, size_t(end - buf));
    size_t dot = text.find('.');
    std::string whole(text.substr(0, dot));
    std::string frac = dot == std::string_view::npos ? std::string() : std::string(text.substr(dot + 1));

    bool roundUp = int(frac.size()) > decimals && frac[size_t(decimals)] >= '5';
    frac.resize(size_t(decimals), '0');
    if (roundUp) {
        if (incrementDigits(frac) || decimals == 0) {
            if (incrementDigits(whole))
                whole.insert(whole.begin(), '1');
        }
    }
    bool zero = whole.find_first_not_of('0') == std::string::npos
        && frac.find_first_not_of('0') == std::string::npos;
    size_t lead = whole.find_first_not_of('0');
    whole = lead == std::string::npos ? "0" : whole.substr(lead);

    std::string result;
    if (v < 0 && !zero)
        result += '-';
    result += whole;
    if (decimals > 0) {
        result += '.';
        result += frac;
    }
    if (result.size() > size_t(length))
        return false;
    out.assign(size_t(length) - result.size(), ' ');
    out += result;
    return true;
}

uint32_t parseMemoBlock(std::string_view text)
{
    text = trimBlanks(text);
    uint64_t block = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        block = block * 10 + uint64_t(c - '0');
        // A number beyond 32 bits names no block of any file; keep it out of
        // range so that reading it reports the bad pointer.
        if (block > 0xFFFFFFFFu)
            return 0xFFFFFFFFu;
    }
    return uint32_t(block);
}

std::string formatMemoBlock(uint32_t block, int length)
{
    if (block == 0)
        return std::string(size_t(length), ' ');
    std::string digits = std::to_string(block);
    if (digits.size() > size_t(length))
        return std::string(size_t(length), '*');
    return std::string(size_t(length) - digits.size(), ' ') + digits;
}

} // namespace engine
