#pragma once
// Code pages of table text. A table keeps its text in one single-byte code page
// (866 for the OEM character type, 1251 for ANSI); the program sees UTF-8.
// Conversion goes through iconv(3); nothing is replaced silently.
//
// A byte the code page leaves undefined (0x98 in 1251; 0x81 0x8D 0x8F 0x90 0x9D
// in 1252) reads as the control character of the same number (U+0098 ...), so
// that reading and writing back keeps the bytes.
//
// Case table: ASCII a-z everywhere; in 866 and 1251 the Russian alphabet,
// and ё -> Ё (866 f1 -> f0, 1251 b8 -> a8); in 437 and 1252 the Latin-1 letters
// whose capital the code page holds. No other letter changes.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

enum class CharType { Ansi, Oem };

class CodePage {
public:
    // 866 or 1251 (437 and 1252 are accepted too, for foreign tables).
    // Throws EngineError for any other number.
    static const CodePage& get(int number);
    static const CodePage& forCharType(CharType type) { return get(type == CharType::Oem ? 866 : 1251); }

    int number() const { return m_number; }
    // The DBF language-driver byte (offset 29): 0x65 for 866, 0xC9 for 1251, ...
    uint8_t languageDriver() const;
    // The code page a language-driver byte stands for, or 0 when unknown / none.
    static int numberForLanguageDriver(uint8_t mark);

    // Raw bytes of this code page -> UTF-8. Every byte maps to a character.
    std::string toUtf8(std::string_view raw) const;
    // UTF-8 -> raw bytes. Throws EngineError "<what>: the character 'X' cannot be
    // stored in code page N" when a character has no place in the code page, and
    // for malformed UTF-8.
    std::string fromUtf8(std::string_view utf8, std::string_view what) const;
    // Upper case of raw bytes by this code page's case table (Cyrillic included).
    std::string upper(std::string_view raw) const;
    unsigned char upper(unsigned char c) const { return m_upper[c]; }
    // Text of the character that a raw byte stands for (UTF-8).
    const std::string& charOf(unsigned char c) const { return m_toUtf8[c]; }

private:
    explicit CodePage(int number);
    int m_number;
    unsigned char m_upper[256];
    // UTF-8 form of each byte value (filled once from iconv).
    std::string m_toUtf8[256];
    // Code point -> byte, sorted by code point, for the bytes 0x80-0xFF
    // (0x00-0x7F are ASCII in every supported code page).
    std::vector<std::pair<char32_t, unsigned char>> m_fromUnicode;
};

// Number of characters in a UTF-8 text (code points).
size_t utf8Length(std::string_view utf8);
// The first `count` characters of a UTF-8 text.
std::string utf8Left(std::string_view utf8, size_t count);

} // namespace engine
