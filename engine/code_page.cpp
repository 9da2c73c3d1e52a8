/*
 * Converts table text between single-byte code pages and UTF-8, and upper-cases raw text, through
 * tables built once per code page. The first call of CodePage::get() constructs the page objects;
 * each constructor asks iconv for the UTF-8 form of all 256 byte values, inverts the upper half
 * into a sorted list of code points, and derives the case table from both. These steps depend on
 * each other in that order. Afterwards the objects are const and conversion is plain lookup:
 * toUtf8() indexes by byte, while fromUtf8() decodes a character and searches the sorted list.
 */
#include "engine/code_page.h"

#include "engine/engine_error.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace engine {

namespace {

struct PageInfo {
    int number;
    const char* iconvName;
    uint8_t languageDriver;
};

// A page added here also needs its own static object and case label in CodePage::get(), and a case
// in numberForLanguageDriver(); neither reads this table.
constexpr PageInfo kPages[] = {
    {866, "CP866", 0x65},
    {1251, "CP1251", 0xC9},
    {437, "CP437", 0x01},
    {1252, "CP1252", 0x03},
};

const PageInfo* findPage(int number)
{
    for (const PageInfo& p : kPages) {
        if (p.number == number)
            return &p;
    }
    return nullptr;
}

// Picks the shortest form by the size of the code point. U+0416 takes two bytes: 0xC0 | 0x10 =
// 0xD0, then 0x80 | 0x16 = 0x96. The code point is not checked for validity here.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 character at `pos`; returns its length, or 0 when the
// bytes there are no well-formed UTF-8 (overlong forms and surrogates included).
size_t decodeUtf8(std::string_view s, size_t pos, char32_t& cp)
{
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len;
    // Smallest code point that needs a sequence of this length. The bytes C0 80 decode to 0, which
    // is below 0x80, so the final check rejects them as overlong.
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop below, which reads pos + 1 to pos + len - 1 without a bounds check
    // of its own.
    if (pos + len > s.size())
        return 0;
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Code point of a text that is exactly one character. Anything else gives 0xFFFFFFFF, which lies
// above U+10FFFF and so can never equal a character decoded from input.
char32_t decodeSingle(const std::string& utf8)
{
    char32_t cp = 0;
    if (utf8.empty() || decodeUtf8(utf8, 0, cp) != utf8.size())
        return 0xFFFFFFFF;
    return cp;
}

// Capital of a small letter, or the character itself. Covers what the case
// tables of our code pages need: ASCII, Latin-1, the Russian alphabet and ё.
char32_t upperOf(char32_t cp)
{
    if (cp >= U'a' && cp <= U'z')
        return cp - 0x20;
    // 0xF7 is the division sign; shifting it by 0x20 would turn it into the multiplication sign
    // 0xD7. 0xFF is left out because its capital does not lie 0x20 below it.
    if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7)
        return cp - 0x20;
    if (cp >= 0x430 && cp <= 0x44F)
        return cp - 0x20;
    if (cp == 0x451)
        return 0x401;
    return cp;
}

std::string hex2(unsigned char c)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string r = "0x";
    r += digits[c >> 4];
    r += digits[c & 0x0F];
    return r;
}

} // namespace

// The four objects are built together on the first call, whichever number is asked for, and live
// until the program ends, so the returned references can be kept.
const CodePage& CodePage::get(int number)
{
    static const CodePage p866(866);
    static const CodePage p1251(1251);
    static const CodePage p437(437);
    static const CodePage p1252(1252);
    switch (number) {
    case 866: return p866;
    case 1251: return p1251;
    case 437: return p437;
    case 1252: return p1252;
    default:
        throw EngineError("code page " + std::to_string(number) + " is not supported");
    }
}

CodePage::CodePage(int number) : m_number(number)
{
    const PageInfo* info = findPage(number);
    if (!info)
        throw EngineError("code page " + std::to_string(number) + " is not supported");
    iconv_t cd = iconv_open("UTF-8", info->iconvName);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw EngineError("code page " + std::to_string(number) + ": iconv cannot convert it");
    for (int b = 0; b < 256; ++b) {
        char in[1] = {char(b)};
        char out[8];
        char* inPtr = in;
        char* outPtr = out;
        size_t inLeft = 1;
        size_t outLeft = sizeof out;
        // Puts the converter back into its initial state, so that a failed conversion of one byte
        // cannot affect the next.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        if (rc == size_t(-1) || inLeft != 0) {
            // Undefined in this code page: keep the byte as the C1 control of the same number.
            m_toUtf8[b].clear();
            appendUtf8(m_toUtf8[b], char32_t(b));
        } else {
            m_toUtf8[b].assign(out, size_t(outPtr - out));
        }
    }
    iconv_close(cd);

    // toUtf8() and fromUtf8() copy bytes below 0x80 without consulting the tables, which is right
    // only if this holds.
    for (int b = 0; b < 0x80; ++b) {
        if (m_toUtf8[b] != std::string(1, char(b)))
            throw EngineError("code page " + std::to_string(number) + ": byte " + hex2(b) +
                              " is not ASCII");
    }
    for (int b = 0x80; b < 256; ++b)
        m_fromUnicode.emplace_back(decodeSingle(m_toUtf8[b]), static_cast<unsigned char>(b));
    std::sort(m_fromUnicode.begin(), m_fromUnicode.end());

    // The capital is found through Unicode because small and capital letters need not be a fixed
    // distance apart in the page. In 1251, byte 0xE0 is U+0430, its capital is U+0410, and that is
    // byte 0xC0. A letter whose capital the page lacks keeps its own byte.
    for (int b = 0; b < 256; ++b) {
        m_upper[b] = static_cast<unsigned char>(b);
        const char32_t cp = decodeSingle(m_toUtf8[b]);
        const char32_t up = upperOf(cp);
        if (up == cp)
            continue;
        // An ASCII capital is its own byte value, and m_fromUnicode holds only the bytes from 0x80
        // up, so a search there would miss it.
        if (up < 0x80) {
            m_upper[b] = static_cast<unsigned char>(up);
            continue;
        }
        auto it = std::lower_bound(m_fromUnicode.begin(), m_fromUnicode.end(),
                                   std::pair<char32_t, unsigned char>(up, 0));
        if (it != m_fromUnicode.end() && it->first == up)
            m_upper[b] = it->second;
    }
}

uint8_t CodePage::languageDriver() const
{
    // findPage() cannot return null here: the constructor refuses a number that is not in the
    // table.
    return findPage(m_number)->languageDriver;
}

// Also returns numbers that get() refuses, such as 852 for 0x64, so a caller can name the foreign
// code page in its own message.
int CodePage::numberForLanguageDriver(uint8_t mark)
{
    switch (mark) {
    case 0x01: return 437;
    case 0x02: return 850;
    case 0x03: return 1252;
    case 0x04: return 10000;
    case 0x64: return 852;
    case 0x65: return 866;
    case 0x66: return 865;
    case 0x67: return 861;
    case 0x96: return 10007;
    case 0xC8: return 1250;
    case 0xC9: return 1251;
    case 0xCA: return 1254;
    case 0xCB: return 1253;
    default: return 0;
    }
}

std::string CodePage::toUtf8(std::string_view raw) const
{
    std::string out;
    out.reserve(raw.size());
    for (char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out += c;
        else
            out += m_toUtf8[b];
    }
    return out;
}

std::string CodePage::fromUtf8(std::string_view utf8, std::string_view what) const
{
    std::string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        const auto b0 = static_cast<unsigned char>(utf8[pos]);
        if (b0 < 0x80) {
            out += char(b0);
            ++pos;
            continue;
        }
        char32_t cp = 0;
        const size_t len = decodeUtf8(utf8, pos, cp);
        if (len == 0) {
            throw EngineError(std::string(what) + ": the text is not valid UTF-8 (byte " +
                              hex2(b0) + " at position " + std::to_string(pos + 1) + ")");
        }
        // Byte 0 in the search key sorts before any stored entry with the same code point, so
        // lower_bound lands on that entry if there is one.
        auto it = std::lower_bound(m_fromUnicode.begin(), m_fromUnicode.end(),
                                   std::pair<char32_t, unsigned char>(cp, 0));
        if (it == m_fromUnicode.end() || it->first != cp) {
            throw EngineError(std::string(what) + ": the character '" +
                              std::string(utf8.substr(pos, len)) +
                              "' cannot be stored in code page " + std::to_string(m_number));
        }
        out += char(it->second);
        pos += len;
    }
    return out;
}

std::string CodePage::upper(std::string_view raw) const
{
    std::string out(raw);
    for (char& c : out)
        c = char(m_upper[static_cast<unsigned char>(c)]);
    return out;
}

// Counts the bytes that start a character, skipping continuation bytes (10xxxxxx). The text is not
// validated.
size_t utf8Length(std::string_view utf8)
{
    size_t n = 0;
    for (char c : utf8) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    }
    return n;
}

// Stops at the lead byte of character count + 1, so a character is not cut in the middle. With a
// count of 2, D0 96 D1 83 D0 BA is cut at byte 4. A count beyond the length returns the whole
// text.
std::string utf8Left(std::string_view utf8, size_t count)
{
    size_t pos = 0;
    size_t chars = 0;
    while (pos < utf8.size()) {
        if ((static_cast<unsigned char>(utf8[pos]) & 0xC0) != 0x80) {
            if (chars == count)
                break;
            ++chars;
        }
        ++pos;
    }
    return std::string(utf8.substr(0, pos));
}

} // namespace engine
