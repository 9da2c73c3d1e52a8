#pragma once
// One parser and evaluator for filter expressions and index key expressions.
//
// Grammar (keywords and function names in any letter case):
//   expr    := or
//   or      := and { "OR" and }            also ".OR."
//   and     := not { "AND" not }           also ".AND."
//   not     := ("NOT" | "!" | ".NOT.") not | compare
//   compare := sum [ ("=" | "==" | "<>" | "#" | "!=" | "<" | "<=" | ">" | ">=") sum ]
//   sum     := primary { "+" primary }     (string concatenation or number addition)
//   primary := number | "-" primary | 'string' | "string" | field | "(" expr ")"
//            | DELETED() | STR(expr [, len [, dec]]) | UPPER(expr) | .T. | .F.
// Nesting deeper than 100 levels is refused, so no text can exhaust the stack.
// Anything else is an EngineError that names the expression:
//   "Invalid expression 'TEM_ID=>1': unexpected '>' at position 8".
//
// Strings are handled as raw bytes of the table's code page; literals are
// converted to it when the expression is bound to a table.
//
// Values of fields: C is its bytes with their padding blanks; N and F are
// numbers (a blank field is 0); L is a condition ('T', 't', 'Y', 'y' true);
// D is its 8 bytes YYYYMMDD as text; M cannot be used.
// Text comparison: "=" and the other comparisons compare bytes after dropping
// the trailing blanks of both sides ("ab" = "ab  "); "==" compares the bytes
// exactly, trailing blanks included. Text orders by unsigned byte value.
// STR(x, len, dec): len defaults to 10, dec to 0; right-aligned, rounded half
// away from zero (at the number's shortest decimal form, so 1.005 -> 1.01),
// '*' x len when it does not fit; -0 is written as 0.
#include "engine/code_page.h"
#include "engine/dbf_file.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

enum class ValueType { Number, String, Boolean };

struct Value {
    ValueType type = ValueType::Boolean;
    double number = 0;
    std::string text;   // raw code-page bytes for String
    bool boolean = false;

    static Value ofNumber(double v) { Value r; r.type = ValueType::Number; r.number = v; return r; }
    static Value ofString(std::string s) { Value r; r.type = ValueType::String; r.text = std::move(s); return r; }
    static Value ofBoolean(bool b) { Value r; r.type = ValueType::Boolean; r.boolean = b; return r; }
};

class Expression {
public:
    Expression();
    ~Expression();
    Expression(Expression&&) noexcept;
    Expression& operator=(Expression&&) noexcept;
    Expression(const Expression&);
    Expression& operator=(const Expression&);

    // Parses `text`. Throws EngineError naming the expression for a syntax
    // error or an unknown function.
    static Expression parse(std::string_view text);

    const std::string& text() const;

    // Resolves field names against a table's fields and converts literals to
    // its code page. Throws EngineError naming the expression for an unknown
    // field, a memo field, or operands of the wrong types. Must be called
    // before evaluate().
    void bind(const std::vector<FieldDef>& fields, const CodePage& codePage);
    bool isBound() const;

    // Type of the result and, for a String result, its width in bytes as
    // fixed by the fields (STR(x, 11) is 11, a C(10) field is 10, a + b adds).
    // resultLength() is 0 for Number and Boolean results. Both need bind().
    ValueType resultType() const;
    int resultLength() const;

    // Evaluates over one raw record (deletion flag first, as DbfFile returns it).
    Value evaluate(std::string_view rawRecord) const;
    // evaluate() as a condition; a non-Boolean result throws EngineError.
    bool test(std::string_view rawRecord) const;

    // When the expression is a single field name, that field's index
    // (lets a caller use a tag whose key is that field), else -1.
    int singleField() const;
    // When the expression is "FIELD=number" or such comparisons joined by OR
    // (each possibly in parentheses), the field and the numbers, else nothing.
    struct EqualityTerms {
        int field = -1;
        std::vector<double> values;
    };
    std::optional<EqualityTerms> equalityTerms() const;

    struct Node;

private:
    std::string m_text;
    std::unique_ptr<Node> m_root;
    bool m_bound = false;
    // Bytes a record needs so that every field the expression reads lies inside it.
    size_t m_recordLength = 0;
};

} // namespace engine
