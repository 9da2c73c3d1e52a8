/*
 * Checks the conversion between UTF-8 and single-byte code pages against bytes written out by
 * hand. Text goes through fromUtf8 to raw bytes and back through toUtf8, and upper works on the
 * raw bytes in between. Text that a page cannot hold must raise an error whose full message is
 * compared, with the caller's field name in front. The remaining tests cover the table marks that
 * stand for a page and the helpers that count UTF-8 characters.
 */
#include "engine/code_page.h"

#include "engine/engine_error.h"

#include <gtest/gtest.h>

#include <string>

using namespace engine;

namespace {

// Puts a space between bytes to match the tables below. The casts keep bytes from 0x80 up from
// becoming negative indexes where char is signed.
std::string hex(std::string_view s)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string r;
    for (char c : s) {
        if (!r.empty())
            r += ' ';
        r += digits[static_cast<unsigned char>(c) >> 4];
        r += digits[static_cast<unsigned char>(c) & 0x0F];
    }
    return r;
}

std::string allBytes()
{
    std::string s;
    // The counter is an int because an 8-bit one would wrap at 255 and never end the loop. The
    // string starts with a zero byte, so its length must travel with it.
    for (int b = 0; b < 256; ++b)
        s += char(b);
    return s;
}

std::string errorOf(const CodePage& page, std::string_view utf8)
{
    try {
        page.fromUtf8(utf8, "urls.DBF field URL");
    } catch (const EngineError& e) {
        return e.what();
    }
    // No expected message has this text, so a conversion that wrongly succeeds fails the
    // comparison.
    return "(no error)";
}

} // namespace

TEST(CodePage, CyrillicGoldenBytesBothWays)
{
    struct Case {
        int page;
        const char* utf8;
        const char* bytes;
    };
    // The same word has other bytes on each page: П is 8F in 866 and CF in 1251. In 866 the small
    // letters lie in two runs, so абв gives A0 A1 A2 but эюя gives ED EE EF; the third case covers
    // both runs.
    const Case cases[] = {
        {866, "Привет", "8F E0 A8 A2 A5 E2"},
        {866, "Ёё Яя №", "F0 F1 20 9F EF 20 FC"},
        {866, "АБВ абв ЭЮЯ эюя", "80 81 82 20 A0 A1 A2 20 9D 9E 9F 20 ED EE EF"},
        {1251, "Привет", "CF F0 E8 E2 E5 F2"},
        {1251, "Ёё Яя №", "A8 B8 20 DF FF 20 B9"},
        {1251, "€", "88"},
        {1252, "Größe €", "47 72 F6 DF 65 20 80"},
        {437, "Ä é", "8E 20 82"},
    };
    for (const Case& c : cases) {
        const CodePage& page = CodePage::get(c.page);
        const std::string raw = page.fromUtf8(c.utf8, "test");
        EXPECT_EQ(hex(raw), c.bytes) << c.page << " " << c.utf8;
        EXPECT_EQ(page.toUtf8(raw), c.utf8) << c.page;
    }
}

TEST(CodePage, EveryByteSurvivesTheRoundTrip)
{
    // Undefined bytes (0x98 in 1251) must come back too, or a rewrite would change the file.
    for (int number : {866, 1251, 437, 1252}) {
        const CodePage& page = CodePage::get(number);
        const std::string raw = allBytes();
        EXPECT_EQ(page.fromUtf8(page.toUtf8(raw), "test"), raw) << number;
    }
}

TEST(CodePage, RefusesWhatItCannotHoldAndNamesIt)
{
    struct Case {
        int page;
        const char* utf8;
        const char* message;
    };
    // Positions count bytes from 1 and name the byte where the bad sequence starts: in "ab\xC3"
    // the cut-off lead byte is the third. C0 AF is an overlong form of '/', ED A0 80 encodes a
    // surrogate, FF never occurs in UTF-8 and 80 is a continuation byte without a lead.
    const Case cases[] = {
        {866, "price 5€", "urls.DBF field URL: the character '€' cannot be stored in code page 866"},
        {1251, "Straße", "urls.DBF field URL: the character 'ß' cannot be stored in code page 1251"},
        {1252, "Жук", "urls.DBF field URL: the character 'Ж' cannot be stored in code page 1252"},
        {866, "中", "urls.DBF field URL: the character '中' cannot be stored in code page 866"},
        {866, "ab\xC3", "urls.DBF field URL: the text is not valid UTF-8 (byte 0xC3 at position 3)"},
        {1251, "\xC0\xAF", "urls.DBF field URL: the text is not valid UTF-8 (byte 0xC0 at position 1)"},
        {1251, "x\xED\xA0\x80", "urls.DBF field URL: the text is not valid UTF-8 (byte 0xED at position 2)"},
        {866, "\xFF", "urls.DBF field URL: the text is not valid UTF-8 (byte 0xFF at position 1)"},
        {866, "\x80", "urls.DBF field URL: the text is not valid UTF-8 (byte 0x80 at position 1)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(CodePage::get(c.page), c.utf8), c.message);
}

TEST(CodePage, UpperFollowsTheCaseTableOfThePage)
{
    struct Case {
        int page;
        const char* lower;
        const char* upper;
    };
    // In 1252 the characters ÿ, ÷ and ß must stay. Subtracting 0x20 from every byte above 0xE0
    // would turn ÷ (F7) into × (D7) and ÿ (FF) into ß (DF).
    const Case cases[] = {
        {866, "абвгдежзийклмнопрстуфхцчшщъыьэюяё abcxyz 123",
         "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯЁ ABCXYZ 123"},
        {1251, "абвгдежзийклмнопрстуфхцчшщъыьэюяё abcxyz 123",
         "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯЁ ABCXYZ 123"},
        {1252, "àéöÿ÷ß", "ÀÉÖÿ÷ß"},
    };
    for (const Case& c : cases) {
        const CodePage& page = CodePage::get(c.page);
        EXPECT_EQ(page.toUtf8(page.upper(page.fromUtf8(c.lower, "test"))), c.upper) << c.page;
    }
}

TEST(CodePage, UpperChangesOnlyTheLettersOfTheCaseTable)
{
    // The two runs of small Cyrillic letters need different steps to reach the capitals at 80 to
    // 9F: A0 becomes 80, but E0 becomes 90. ё follows its capital directly, F1 to F0. Bytes B0 to
    // DF between the runs must not move.
    auto expected866 = [](int b) {
        if (b >= 'a' && b <= 'z') return b - 0x20;
        if (b >= 0xA0 && b <= 0xAF) return b - 0x20;
        if (b >= 0xE0 && b <= 0xEF) return b - 0x50;
        if (b == 0xF1) return 0xF0;
        return b;
    };
    // Here а to я form one run, E0 to FF, which maps to C0 to DF; ё lies apart and goes from B8 to
    // A8.
    auto expected1251 = [](int b) {
        if (b >= 'a' && b <= 'z') return b - 0x20;
        if (b >= 0xE0) return b - 0x20;
        if (b == 0xB8) return 0xA8;
        return b;
    };
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(CodePage::get(866).upper(static_cast<unsigned char>(b)), expected866(b)) << b;
        EXPECT_EQ(CodePage::get(1251).upper(static_cast<unsigned char>(b)), expected1251(b)) << b;
    }
}

TEST(CodePage, LanguageDriverMarks)
{
    struct Case {
        int page;
        uint8_t mark;
    };
    for (Case c : {Case{866, 0x65}, Case{1251, 0xC9}, Case{437, 0x01}, Case{1252, 0x03}}) {
        EXPECT_EQ(CodePage::get(c.page).languageDriver(), c.mark);
        EXPECT_EQ(CodePage::numberForLanguageDriver(c.mark), c.page);
    }
    // 0 is the answer for a mark that names no known page, the empty mark 0x00 included.
    EXPECT_EQ(CodePage::numberForLanguageDriver(0x00), 0);
    EXPECT_EQ(CodePage::numberForLanguageDriver(0xC8), 1250);
    EXPECT_EQ(CodePage::numberForLanguageDriver(0x7F), 0);
    // Comparing addresses shows that both calls hand out the same page object, not equal copies.
    EXPECT_EQ(&CodePage::forCharType(CharType::Oem), &CodePage::get(866));
    EXPECT_EQ(&CodePage::forCharType(CharType::Ansi), &CodePage::get(1251));
    EXPECT_THROW(CodePage::get(850), EngineError);
}

TEST(Utf8, LengthAndLeftCountCharactersNotBytes)
{
    EXPECT_EQ(utf8Length(""), 0u);
    EXPECT_EQ(utf8Length("Тема №1"), 7u);
    // These characters take 1, 3, 3 and 4 bytes, so 11 bytes count as 4. A cut must fall between
    // characters, and a limit beyond the end returns the whole text.
    EXPECT_EQ(utf8Length("a€中😀"), 4u);
    EXPECT_EQ(utf8Left("Тема №1", 4), "Тема");
    EXPECT_EQ(utf8Left("a€中😀b", 4), "a€中😀");
    EXPECT_EQ(utf8Left("abc", 10), "abc");
    EXPECT_EQ(utf8Left("Тема", 0), "");
}
