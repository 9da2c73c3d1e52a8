/*
 * Runs filter and key expressions over raw records built in memory, so no table file is needed. An
 * expression is parsed from text, bound to a field list and a code page, and then either tested as
 * a condition or evaluated to a typed value. The helpers lay out records and bind expressions from
 * the same field list, so field order, widths and code page must agree on both sides. Most tests
 * walk a table of cases and print the expression on a mismatch. The later ones cover error
 * messages, nesting limits, the terms an expression reveals about itself, and how binding behaves
 * across rebinds, copies and moves.
 */
#include "engine/expression.h"

#include "engine/engine_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

using namespace engine;

namespace {

// The length and decimals are narrowed to one byte, so they must stay within 0 to 255. The offset
// is left alone for binding to work out.
FieldDef field(const char* name, FieldType type, int length, int decimals = 0)
{
    FieldDef f;
    f.name = name;
    f.type = type;
    f.length = uint8_t(length);
    f.decimals = uint8_t(decimals);
    return f;
}

// A table with a field of every kind; offsets left at 0 as a caller may leave them.
std::vector<FieldDef> catalogueFields()
{
    // The order matters to the tests below: URL_ID is expected as field 1 and NAME as field 2,
    // counted from 0, and TEM_ID has to start right after the deletion mark. With that mark a
    // record is 60 bytes long.
    return {
        field("TEM_ID", FieldType::Numeric, 11),
        field("URL_ID", FieldType::Numeric, 11),
        field("NAME", FieldType::Character, 10),
        field("DESCR", FieldType::Memo, 10),
        field("PRICE", FieldType::Float, 8, 2),
        field("DONE", FieldType::Logical, 1),
        field("DAY", FieldType::Date, 8),
    };
}

// Builds a raw record the way a table file holds it: numbers right-aligned,
// text left-aligned and padded with blanks, values in the code page.
std::string record(const std::vector<FieldDef>& fields, const std::map<std::string, std::string>& values,
                   bool deleted = false, int codePage = 866)
{
    std::string rec(deleted ? "*" : " ");
    // The field list drives the loop, so a field without a value stays all blanks and a value
    // under an unlisted name is ignored.
    for (const FieldDef& f : fields) {
        std::string v;
        auto it = values.find(f.name);
        if (it != values.end())
            v = f.type == FieldType::Character ? CodePage::get(codePage).fromUtf8(it->second, "test")
                                               : it->second;
        // The size is checked after conversion: "Тема" is 8 bytes in UTF-8 but 4 in code page 866.
        // The value must fit, because the padding below is an unsigned difference.
        EXPECT_LE(v.size(), f.length) << f.name;
        const std::string pad(f.length - v.size(), ' ');
        const bool right = f.type == FieldType::Numeric || f.type == FieldType::Float;
        rec += right ? pad + v : v + pad;
    }
    return rec;
}

// The field list is a temporary that is gone once bind() returns, so the tests also rely on the
// expression keeping what it needs from it.
Expression bound(const std::string& text, int codePage = 866)
{
    Expression e = Expression::parse(text);
    e.bind(catalogueFields(), CodePage::get(codePage));
    return e;
}

// Catches errors from parsing and from binding alike, since bound() does both. Any other exception
// type passes through and fails the test.
std::string errorOf(const std::string& text, int codePage = 866)
{
    try {
        bound(text, codePage);
    } catch (const EngineError& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST(Expression, FilterFormsAdmitTheRightRows)
{
    const auto fields = catalogueFields();
    struct Case {
        const char* expression;
        const char* temId;
        bool deleted;
        bool admitted;
    };
    // Covers spellings, operators, precedence and deleted rows. With TEM_ID 3, "3 OR 4 AND 5"
    // admits the row because it groups as 3 OR (4 AND 5), while the version with brackets around
    // the OR refuses it. The value 120 does not match 12, so numbers are compared as numbers and
    // not by their leading digits.
    const Case cases[] = {
        {"not deleted()", "7", false, true},
        {"not deleted()", "7", true, false},
        {"NOT DELETED()", "7", true, false},
        {"!deleted()", "7", false, true},
        {"TEM_ID=12", "12", false, true},
        {"TEM_ID=12", "120", false, false},
        {"TEM_ID=12", "", false, false},
        {"TEM_ID=0", "", false, true},        // a blank number field counts as 0
        {"TEM_ID=12", "012", false, true},
        {"TEM_ID=12", "12", true, true},      // the filter alone does not hide deleted rows
        {"(TEM_ID=1) OR (TEM_ID=5)", "5", false, true},
        {"(TEM_ID=1) OR (TEM_ID=5)", "3", false, false},
        {"(TEM_ID=1) or (TEM_ID=5) Or (TEM_ID=9)", "9", false, true},
        {"(TEM_ID=1) OR (URL_ID=5)", "1", false, true},
        {"TEM_ID=1 and TEM_ID=2", "1", false, false},
        {"TEM_ID=1 and TEM_ID=2", "2", false, false},
        {"TEM_ID=1 AND NOT DELETED()", "1", false, true},
        {"TEM_ID=1 .AND. .NOT. DELETED()", "1", true, false},
        {"URL_ID=-5 OR TEM_ID=4294967295", "4294967295", false, true},
        {"TEM_ID=-5", "-5", false, true},
        {"TEM_ID<>5", "5", false, false},
        {"TEM_ID#5", "6", false, true},
        {"TEM_ID!=5", "6", false, true},
        {"TEM_ID>=-5", "-5", false, true},
        {"TEM_ID<-5", "-5", false, false},
        {"TEM_ID>2 AND TEM_ID<=3", "3", false, true},
        {"TEM_ID = 3 OR TEM_ID = 4 AND TEM_ID = 5", "3", false, true}, // AND binds tighter
        {"(TEM_ID = 3 OR TEM_ID = 4) AND TEM_ID = 5", "3", false, false},
        {"TEM_ID+URL_ID=10", "4", false, true},
        {".T.", "4", false, true},
        {".f. OR .F.", "4", false, false},
    };
    for (const Case& c : cases) {
        // URL_ID is 6 in every row, which is why TEM_ID+URL_ID=10 holds for a TEM_ID of 4 and why
        // URL_ID=5 never holds.
        const std::string rec = record(fields, {{"TEM_ID", c.temId}, {"URL_ID", "6"}}, c.deleted);
        EXPECT_EQ(bound(c.expression).test(rec), c.admitted) << c.expression << " TEM_ID=" << c.temId;
    }
}

// A key must have the same width for every record, so the width announced after binding is checked
// against the bytes actually produced.
TEST(Expression, KeyExpressionsGiveTheirBytesAndWidth)
{
    const auto fields = catalogueFields();
    struct Case {
        const char* expression;
        std::map<std::string, std::string> values;
        int codePage;
        const char* utf8;
        int width;
    };
    // STR() right-aligns in 10 places unless told otherwise, rounds halves away from zero, and
    // fills the width with asterisks when the number does not fit. Rounding comes before the fit
    // check: 999.50 becomes 1000, which fits 4 places but not 3. STR(1.005,6,2) must give 1.01
    // although the nearest double lies just below 1.005. A value that rounds to zero loses its
    // minus sign, so -0.04 gives 0.0.
    const Case cases[] = {
        {"STR(TEM_ID,11)+STR(URL_ID,11)", {{"TEM_ID", "-12"}, {"URL_ID", "1"}}, 866,
         "        -12          1", 22},
        {"STR( TEM_ID, 11 ) + STR( URL_ID, 11 )", {{"TEM_ID", "5"}, {"URL_ID", "100"}}, 866,
         "          5        100", 22},
        {"str(tem_id)", {{"TEM_ID", "42"}}, 866, "        42", 10},
        {"STR(TEM_ID)", {}, 866, "         0", 10},
        {"STR(TEM_ID,3)", {{"TEM_ID", "12345"}}, 866, "***", 3},
        {"STR(TEM_ID,3)", {{"TEM_ID", "-12"}}, 866, "-12", 3},
        {"STR(TEM_ID,2)", {{"TEM_ID", "-12"}}, 866, "**", 2},
        {"STR(PRICE,8,1)", {{"PRICE", "2.25"}}, 866, "     2.3", 8},
        {"STR(PRICE,8,1)", {{"PRICE", "-2.25"}}, 866, "    -2.3", 8},
        {"STR(PRICE,6,1)", {{"PRICE", "-0.04"}}, 866, "   0.0", 6},
        {"STR(PRICE,6,1)", {{"PRICE", "9.96"}}, 866, "  10.0", 6},
        {"STR(PRICE,4)", {{"PRICE", "999.50"}}, 866, "1000", 4},
        {"STR(PRICE,3)", {{"PRICE", "999.50"}}, 866, "***", 3},
        {"STR(PRICE,8,3)", {{"PRICE", "1.5"}}, 866, "   1.500", 8},
        {"STR(1.005,6,2)", {}, 866, "  1.01", 6},
        {"STR(2.5)", {}, 866, "         3", 10},
        {"STR(-2.5)", {}, 866, "        -3", 10},
        {"STR(-0.4)", {}, 866, "         0", 10},
        {"STR(-TEM_ID,4)", {{"TEM_ID", "7"}}, 866, "  -7", 4},
        {"NAME", {{"NAME", "Тема"}}, 866, "Тема      ", 10},
        {"UPPER(NAME)", {{"NAME", "ёлка abc"}}, 866, "ЁЛКА ABC  ", 10},
        {"UPPER(NAME)", {{"NAME", "ёлка abc"}}, 1251, "ЁЛКА ABC  ", 10},
        {"upper(NAME)+STR(TEM_ID,3)", {{"NAME", "яблоко"}, {"TEM_ID", "1"}}, 1251,
         "ЯБЛОКО      1", 13},
        {"NAME+'|'+DAY", {{"NAME", "a"}, {"DAY", "20240131"}}, 866, "a         |20240131", 19},
        {"UPPER('щ')+\"Ы\"", {}, 1251, "ЩЫ", 2},
    };
    for (const Case& c : cases) {
        const std::string rec = record(fields, c.values, false, c.codePage);
        const Expression e = bound(c.expression, c.codePage);
        // Stops the test on a wrong type, because the width and text checks that follow make sense
        // only for a string.
        ASSERT_EQ(e.resultType(), ValueType::String) << c.expression;
        EXPECT_EQ(e.resultLength(), c.width) << c.expression;
        const Value v = e.evaluate(rec);
        EXPECT_EQ(v.type, ValueType::String);
        // The result is in code page bytes and the expected literal in UTF-8, so it is converted
        // before comparing. The width below counts the unconverted bytes: "ЩЫ" is 2 there but 4 in
        // UTF-8.
        EXPECT_EQ(CodePage::get(c.codePage).toUtf8(v.text), c.utf8) << c.expression;
        EXPECT_EQ(int(v.text.size()), c.width) << c.expression;
    }
}

TEST(Expression, TextComparisonsIgnoreTrailingBlanksExceptDoubleEquals)
{
    const auto fields = catalogueFields();
    struct Case {
        const char* expression;
        const char* name;
        bool result;
    };
    // NAME is 10 wide, so "abc" is stored with seven blanks after it. A single = matches with or
    // without them, while == needs the literal to spell out all ten bytes. Letter case counts
    // unless UPPER() is applied, and a blank logical field reads as false.
    const Case cases[] = {
        {"NAME='abc'", "abc", true},
        {"NAME='abc   '", "abc", true},
        {"NAME='ab'", "abc", false},
        {"NAME=' abc'", "abc", false},   // leading blanks count
        {"NAME==\"abc\"", "abc", false}, // the field keeps its padding
        {"NAME=='abc       '", "abc", true},
        {"NAME<>'abc'", "abc", false},
        {"NAME<'abd'", "abc", true},
        {"NAME>'ab'", "abc", true},
        {"NAME>='abc'", "abc", true},
        {"NAME='Тема'", "Тема", true},
        {"NAME='тема'", "Тема", false},
        {"UPPER(NAME)='ТЕМА'", "Тема", true},
        {"NAME>'Я'", "а", true},      // 866 byte order: а is a0, Я is 9f
        {"NAME=''", "", true},
        {"DAY='20240131'", "", false},
        {"DONE", "", false},
        {"DONE=.F.", "", true},
        {"NOT DONE", "", true},
    };
    for (const Case& c : cases) {
        const std::string rec = record(fields, {{"NAME", c.name}});
        EXPECT_EQ(bound(c.expression).test(rec), c.result) << c.expression << " NAME=" << c.name;
    }
    // Both T and a lower-case y count as true in a logical field. A date field compares as its
    // eight stored digits.
    const Expression done = bound("DONE .AND. DAY='20240131'");
    EXPECT_TRUE(done.test(record(fields, {{"DONE", "T"}, {"DAY", "20240131"}})));
    EXPECT_TRUE(done.test(record(fields, {{"DONE", "y"}, {"DAY", "20240131"}})));
    EXPECT_FALSE(done.test(record(fields, {{"DONE", "F"}, {"DAY", "20240131"}})));
}

TEST(Expression, NumberFieldTextIsReadAsTheTableWritesIt)
{
    const auto fields = catalogueFields();
    struct Case {
        const char* text;
        double value;
    };
    // Text that is not wholly a number reads as 0, so "12abc" gives 0 and not 12. The eleven-digit
    // value fills the field and is too big for a 32-bit integer.
    const Case cases[] = {
        {"", 0},       {"12", 12},     {"-12", -12}, {"+7", 7},       {"0012", 12},
        {"2.25", 2.25}, {"-0.05", -0.05}, {"*****", 0}, {"12abc", 0}, {"-", 0},
        {"12345678901", 12345678901.0}, {"-0", 0},
    };
    const Expression e = bound("TEM_ID");
    ASSERT_EQ(e.resultType(), ValueType::Number);
    for (const Case& c : cases) {
        const Value v = e.evaluate(record(fields, {{"TEM_ID", c.text}}));
        EXPECT_EQ(v.type, ValueType::Number);
        EXPECT_EQ(v.number, c.value) << "'" << c.text << "'";
    }
    // Left-aligned text in a number field reads the same.
    std::string rec = record(fields, {});
    // Byte 0 is the deletion mark, so TEM_ID occupies bytes 1 to 11. The replacement is also 11
    // bytes long, which keeps the later fields in place.
    rec.replace(1, 11, "42         ");
    EXPECT_EQ(e.evaluate(rec).number, 42);
    // The sign bit needs its own check because -0.0 compares equal to 0, so the table above would
    // pass either way.
    EXPECT_FALSE(std::signbit(e.evaluate(record(fields, {{"TEM_ID", "-0"}})).number));
}

// The whole message is compared, so changing its wording or the reported position breaks a case
// here.
TEST(Expression, ErrorsNameTheExpressionAndTheFault)
{
    struct Case {
        const char* expression;
        const char* message;
    };
    // Positions count from 1 and in characters, not bytes: in NAME='й'+ж the faulty letter is at
    // 10, where a byte count would give 11. A comparison of unlike types points at the operator,
    // as in NAME=1 at 5, while a wrong operand points at the operand itself, as in TEM_ID+NAME at
    // 8.
    const Case cases[] = {
        {"TEM_ID=>1", "Invalid expression 'TEM_ID=>1': unexpected '>' at position 8"},
        {"TEM_ID=", "Invalid expression 'TEM_ID=': unexpected end of the expression"},
        {"", "Invalid expression '': unexpected end of the expression"},
        {"(TEM_ID=1", "Invalid expression '(TEM_ID=1': unexpected end of the expression"},
        {"TEM_ID=1)", "Invalid expression 'TEM_ID=1)': unexpected ')' at position 9"},
        {"TEM_ID=1 TEM_ID=2", "Invalid expression 'TEM_ID=1 TEM_ID=2': unexpected 'TEM_ID' at position 10"},
        {"TEM_ID=1=2", "Invalid expression 'TEM_ID=1=2': unexpected '=' at position 9"},
        {"NAME='abc", "Invalid expression 'NAME='abc': the text has no closing quote at position 6"},
        {"NAME='й'+ж", "Invalid expression 'NAME='й'+ж': unexpected 'ж' at position 10"},
        {"TEM_ID=1 @", "Invalid expression 'TEM_ID=1 @': unexpected '@' at position 10"},
        {"TEM_ID.X", "Invalid expression 'TEM_ID.X': unexpected '.' at position 7"},
        {"FOO(1)", "Invalid expression 'FOO(1)': unknown function 'FOO' at position 1"},
        {"STR(TEM_ID,1.5)",
         "Invalid expression 'STR(TEM_ID,1.5)': the length of STR() must be a whole number from 0 to 255 at position 12"},
        {"STR(TEM_ID,0)", "Invalid expression 'STR(TEM_ID,0)': the length of STR() must be at least 1 at position 12"},
        {"STR(TEM_ID,-1)", "Invalid expression 'STR(TEM_ID,-1)': unexpected '-' at position 12"},
        {"DELETED(1)", "Invalid expression 'DELETED(1)': unexpected '1' at position 9"},
        {"TEM=1", "Invalid expression 'TEM=1': unknown field 'TEM' at position 1"},
        {"DESCR='x'", "Invalid expression 'DESCR='x'': the memo field 'DESCR' cannot be used at position 1"},
        {"NAME=1", "Invalid expression 'NAME=1': '=' cannot compare text with a number at position 5"},
        {"TEM_ID+NAME", "Invalid expression 'TEM_ID+NAME': '+' needs a number, not text at position 8"},
        {"TEM_ID OR DELETED()", "Invalid expression 'TEM_ID OR DELETED()': OR needs a condition, not a number at position 1"},
        {"NOT NAME", "Invalid expression 'NOT NAME': NOT needs a condition, not text at position 5"},
        {"UPPER(TEM_ID)", "Invalid expression 'UPPER(TEM_ID)': UPPER() needs text, not a number at position 7"},
        {"STR(NAME)", "Invalid expression 'STR(NAME)': STR() needs a number, not text at position 5"},
        {"DONE<.T.", "Invalid expression 'DONE<.T.': '<' cannot order conditions at position 5"},
        {"NAME='€'", "Invalid expression 'NAME='€'': the character '€' cannot be stored in code page 866"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(c.expression), c.message);
    // The same literal is fine where the code page holds it.
    EXPECT_EQ(errorOf("NAME='€'", 1251), "(no error)");
}

// Brackets, NOT and unary minus can each nest without limit in the text, so each is tried on its
// own. Parsing is called directly to show that the refusal comes before any binding.
TEST(Expression, DeepNestingIsRefusedNotOverflowingTheStack)
{
    const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
    EXPECT_THROW(Expression::parse(deep), EngineError);
    const std::string nots(100000, '!');
    EXPECT_THROW(Expression::parse(nots + "DELETED()"), EngineError);
    const std::string minus(100000, '-');
    EXPECT_THROW(Expression::parse(minus + "1"), EngineError);
    // Moderate nesting is fine, and long flat chains have no depth at all.
    EXPECT_TRUE(bound(std::string(50, '(') + "TEM_ID=0" + std::string(50, ')')).test(record(catalogueFields(), {})));
    // The chain has 20000 terms but no nesting, so a depth limit must not count its length. The
    // matching value is the last but one, which puts the hit near the far end.
    std::string chain = "(TEM_ID=1)";
    for (int i = 2; i <= 20000; ++i)
        chain += " OR (TEM_ID=" + std::to_string(i) + ")";
    EXPECT_TRUE(bound(chain).test(record(catalogueFields(), {{"TEM_ID", "19999"}})));
}

TEST(Expression, IntrospectionFindsTheFieldAndTheNumbers)
{
    // The result is the field's index, counted from 0 and found whatever the letter case. Anything
    // more than a bare field gives -1, and so does an expression that has not been bound.
    EXPECT_EQ(bound("URL_ID").singleField(), 1);
    EXPECT_EQ(bound("name").singleField(), 2);
    EXPECT_EQ(bound("UPPER(NAME)").singleField(), -1);
    EXPECT_EQ(Expression::parse("URL_ID").singleField(), -1); // not bound yet

    struct Case {
        const char* expression;
        int field;
        std::vector<double> values;
    };
    // Terms are recognised with the field on either side, with = or ==, with a negative number and
    // inside extra brackets. The values come back in the order they are written.
    const Case found[] = {
        {"URL_ID=123", 1, {123}},
        {"URL_ID=-5", 1, {-5}},
        {"(TEM_ID=1) OR (TEM_ID=5) OR (TEM_ID=9)", 0, {1, 5, 9}},
        {"TEM_ID=1 or ((TEM_ID=2))", 0, {1, 2}},
        {"7=TEM_ID OR TEM_ID==8", 0, {7, 8}},
    };
    for (const Case& c : found) {
        const auto terms = bound(c.expression).equalityTerms();
        // Stops the test when no terms are found, because the optional is dereferenced next.
        ASSERT_TRUE(terms.has_value()) << c.expression;
        EXPECT_EQ(terms->field, c.field) << c.expression;
        EXPECT_EQ(terms->values, c.values) << c.expression;
    }
    // One unsuitable part rules out the whole expression: an AND, a second field, another
    // comparison, a text literal, a field in place of the number, or a term that is no equality.
    for (const char* none : {"TEM_ID=1 and TEM_ID=2", "(TEM_ID=1) OR (URL_ID=5)", "TEM_ID>1",
                             "not deleted()", "NAME='1'", "TEM_ID=URL_ID", "TEM_ID=1 OR DELETED()"}) {
        EXPECT_FALSE(bound(none).equalityTerms().has_value()) << none;
    }
}

TEST(Expression, OrOfEqualitiesGivesTheSameAnswersAsTheTerms)
{
    // The one-read path for OR-ed equalities must agree with evaluating term by term.
    const auto fields = catalogueFields();
    const Expression fast = bound("(TEM_ID=1) OR (TEM_ID=5) OR (5=TEM_ID) OR (TEM_ID=-3)");
    // Adding OR .F. cannot change any answer, but it is not an equality, so this expression yields
    // no terms and has to be evaluated the general way.
    const Expression slow = bound("(TEM_ID=1) OR (TEM_ID=5) OR (5=TEM_ID) OR (TEM_ID=-3) OR .F.");
    // These two checks keep the comparison meaningful: without them both expressions could take
    // the same path and agree trivially.
    ASSERT_TRUE(fast.equalityTerms().has_value());
    ASSERT_FALSE(slow.equalityTerms().has_value());
    // The blank and the asterisks both read as 0, which matches no term. The value 5 matches two
    // terms, so a duplicate is covered as well.
    for (const char* v : {"", "1", "5", "-3", "3", "0", "*****"}) {
        const std::string rec = record(fields, {{"TEM_ID", v}});
        EXPECT_EQ(fast.test(rec), slow.test(rec)) << v;
    }
}

TEST(Expression, BindingUsesGivenOffsetsOrLaysTheFieldsOut)
{
    std::vector<FieldDef> fields = {field("A", FieldType::Character, 3), field("B", FieldType::Numeric, 4)};
    Expression e = Expression::parse("A+STR(B,4)");
    EXPECT_FALSE(e.isBound());
    EXPECT_THROW(e.evaluate(" abc  12"), EngineError);
    // With all offsets at 0 the fields are laid out in list order after the deletion mark: A takes
    // bytes 1 to 3 and B bytes 4 to 7.
    e.bind(fields, CodePage::get(1251));
    EXPECT_TRUE(e.isBound());
    EXPECT_EQ(e.evaluate(" abc  12").text, "abc  12");

    // The same fields stored the other way round, with the offsets filled in.
    fields[0].offset = 5;
    fields[1].offset = 1;
    // Binding again replaces the earlier layout. B is now read from bytes 1 to 4 and A from 5 to
    // 7, so a different record gives the same key.
    e.bind(fields, CodePage::get(1251));
    EXPECT_EQ(e.evaluate("   12abc").text, "abc  12");

    // A record too short for the fields is refused rather than read past its end.
    try {
        // A starts at byte 5 and is 3 long, so 8 bytes are needed and this record has only 6.
        e.evaluate("   12a");
        FAIL() << "no error";
    } catch (const EngineError& err) {
        EXPECT_EQ(std::string(err.what()), "Expression 'A+STR(B,4)': the record has 6 bytes, the fields need 8");
    }

    // A failed bind leaves the expression unbound.
    Expression bad = Expression::parse("C=1");
    // The unknown field passes parsing and is found only here, since parsing has no field list to
    // check names against.
    EXPECT_THROW(bad.bind(fields, CodePage::get(1251)), EngineError);
    EXPECT_FALSE(bad.isBound());
}

TEST(Expression, CopiesKeepTheirBindingAndTestRefusesNonConditions)
{
    const auto fields = catalogueFields();
    Expression original = bound("(TEM_ID=3) OR (TEM_ID=4)");
    Expression copy = original;
    // Rebinding the original name to another expression shows that the copy shares no state with
    // it: the record with TEM_ID 4 must still pass the copy and fail the new one.
    original = bound("TEM_ID=99");
    const std::string rec = record(fields, {{"TEM_ID", "4"}});
    EXPECT_TRUE(copy.test(rec));
    EXPECT_FALSE(original.test(rec));
    EXPECT_EQ(copy.text(), "(TEM_ID=3) OR (TEM_ID=4)");
    // The equality terms have to survive the copy too, not only the text and the answers.
    ASSERT_TRUE(copy.equalityTerms().has_value());

    Expression moved = std::move(copy);
    EXPECT_TRUE(moved.test(rec));

    const Expression number = bound("TEM_ID+1");
    // An expression that gives a number can be evaluated, here 4 + 1, but test() accepts
    // conditions only and throws instead of treating a non-zero number as true.
    EXPECT_EQ(number.evaluate(rec).number, 5);
    try {
        number.test(rec);
        FAIL() << "no error";
    } catch (const EngineError& err) {
        EXPECT_EQ(std::string(err.what()), "Invalid expression 'TEM_ID+1': it is a number, not a condition");
    }
}
