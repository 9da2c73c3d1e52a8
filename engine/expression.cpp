/*
 * Turns the text of a table expression into a tree, ties the tree to a table's fields, and
 * computes its value from the raw bytes of a record. The text runs through Lexer one token at a
 * time into Parser, which builds Nodes by recursive descent. Binder then walks the tree from the
 * leaves up, checks the types and stores field offsets in the nodes, and evalBool, evalNum and
 * appendStr read the record through those. The order of calls is parse(), bind(), then evaluate()
 * or test(), which throw on an unbound expression. Type faults surface in bind(), so the
 * evaluators do no type checks of their own.
 */
#include "engine/expression.h"

#include "engine/engine_error.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace engine {

namespace {

// Bounds the parser's recursion, and with it the recursion of everything that later walks the
// tree. The whole expression takes one level and each open parenthesis another, so 99 nested
// parentheses pass and the 100th fails. A call takes two when it has an argument, one for itself
// and one for the argument.
constexpr int kMaxDepth = 100;
// Limits both numbers given to STR(), so they always fit an int.
constexpr int kMaxStrLength = 255;

// Sum stands for adding numbers and for joining text; the type of its children, known after
// binding, tells which. Parentheses have no kind because they leave no node.
enum class Kind : uint8_t {
    Or, And, Not, Compare, Sum, Negate, Number, String, Boolean, Field, Deleted, Str, Upper,
};

// Eq and ExactEq differ for text alone: Eq ignores trailing blanks, ExactEq does not.
enum class Op : uint8_t { Eq, ExactEq, Ne, Lt, Le, Gt, Ge };

// Spelling used in messages. Operators with several spellings show one of them: '#' and '!=' are
// both reported as '<>'.
const char* opText(Op op)
{
    switch (op) {
    case Op::Eq: return "=";
    case Op::ExactEq: return "==";
    case Op::Ne: return "<>";
    case Op::Lt: return "<";
    case Op::Le: return "<=";
    case Op::Gt: return ">";
    case Op::Ge: return ">=";
    }
    return "?";
}

} // namespace

// One node of the tree, owning its children. Which members mean anything depends on `kind`; the
// first group is set by the parser, the second by bind(), and the evaluators need both.
struct Expression::Node {
    Kind kind = Kind::Boolean;
    Op op = Op::Eq;
    size_t position = 0; // byte offset in the text, for messages
    std::vector<std::unique_ptr<Node>> children;
    double number = 0;   // Number literal
    bool boolean = false; // Boolean literal
    std::string text;    // String literal (UTF-8 as written) or field name
    // The width and decimals that hold when STR() is written without them: STR(X) gives 10
    // characters and no decimals.
    int strLength = 10;
    int strDecimals = 0;

    // Filled by bind().
    ValueType type = ValueType::Boolean;
    // On a Field node this is the field's width in bytes whatever its type; evalNum needs it to
    // cut a number out of the record.
    int length = 0;       // width of a String result
    // Index into the field list handed to bind(), or -1 on a node that is no field.
    int field = -1;
    // Counted from the start of the record, where the deletion flag is byte 0.
    uint32_t offset = 0;
    FieldType fieldType = FieldType::Character;
    std::string raw;      // String literal in the code page
    // Set on Upper nodes and not owned: the CodePage handed to bind() must outlive this expression
    // and its copies.
    const CodePage* codePage = nullptr;
    // An OR of "FIELD=number" terms on one number field: the field is read
    // once per record and compared with each number.
    bool inSet = false;
    // One value per OR term, in the order of the text; repeated numbers stay.
    std::vector<double> setValues;

    Node() = default;
    // Deep copy, written out because the children are unique_ptrs. A member added to Node must be
    // added here too, or copies silently lose it.
    Node(const Node& other)
        : kind(other.kind), op(other.op), position(other.position), number(other.number),
          boolean(other.boolean), text(other.text), strLength(other.strLength),
          strDecimals(other.strDecimals), type(other.type), length(other.length),
          field(other.field), offset(other.offset), fieldType(other.fieldType), raw(other.raw),
          codePage(other.codePage), inSet(other.inSet), setValues(other.setValues)
    {
        children.reserve(other.children.size());
        for (const auto& c : other.children)
            children.push_back(std::make_unique<Node>(*c));
    }
    Node& operator=(const Node&) = delete;
};

namespace {

using Node = Expression::Node;

// 1-based character position of a byte offset, as the user counts.
size_t charPosition(std::string_view text, size_t offset)
{
    // In "é=1" the '=' is at byte offset 2, but one character stands before it, so the position
    // shown is 2 and not 3.
    return utf8Length(text.substr(0, std::min(offset, text.size()))) + 1;
}

// For faults that belong to no single place in the text; failAt adds the position.
[[noreturn]] void fail(std::string_view text, const std::string& what)
{
    throw EngineError("Invalid expression '" + std::string(text) + "': " + what);
}

[[noreturn]] void failAt(std::string_view text, size_t offset, const std::string& what)
{
    fail(text, what + " at position " + std::to_string(charPosition(text, offset)));
}

// Folds a to z and nothing else, whatever the locale. Bytes of non-ASCII characters must match
// exactly.
bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- lexer

enum class Tok : uint8_t {
    End, Number, String, Ident, LParen, RParen, Comma, Plus, Minus, Compare, And, Or, Not,
    True, False,
};

// `begin` and `end` are byte offsets, with `end` just past the token. `body` is a view into the
// lexed text and lives no longer than that text. A default token is End, which is what the lexer
// returns when the text runs out.
struct Token {
    Tok kind = Tok::End;
    size_t begin = 0;
    size_t end = 0;
    double number = 0;
    Op op = Op::Eq;
    std::string_view body; // string literal contents, identifier
};

// ASCII letters and the underscore; a name starting with any other letter ends in
// Lexer::unexpected().
bool isIdentStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isIdentChar(char c)
{
    return isIdentStart(c) || (c >= '0' && c <= '9');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Cuts the text into tokens on demand. It keeps a view, not a copy, so the text must stay in place
// while the lexer and its tokens are in use.
class Lexer {
public:
    explicit Lexer(std::string_view text) : m_text(text) {}

    // Returns the next token and moves past it. At the end of the text it returns End, however
    // often it is called.
    Token next()
    {
        while (m_pos < m_text.size() &&
               (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\r' ||
                m_text[m_pos] == '\n'))
            ++m_pos;
        Token t;
        t.begin = m_pos;
        if (m_pos >= m_text.size()) {
            t.end = m_pos;
            return t;
        }
        const char c = m_text[m_pos];
        const char n = m_pos + 1 < m_text.size() ? m_text[m_pos + 1] : '\0';
        // A dot begins a number when a digit follows, as in .5, and otherwise a dotted word such
        // as .T. or .AND., so this test must come first.
        if (isDigit(c) || (c == '.' && isDigit(n))) {
            lexNumber(t);
        } else if (c == '.') {
            lexDotWord(t);
        } else if (isIdentStart(c)) {
            size_t e = m_pos;
            while (e < m_text.size() && isIdentChar(m_text[e]))
                ++e;
            t.body = m_text.substr(m_pos, e - m_pos);
            // The bare words are reserved in any case, so a field named AND, OR or NOT cannot be
            // reached by its name.
            if (equalsIgnoreCase(t.body, "AND"))
                t.kind = Tok::And;
            else if (equalsIgnoreCase(t.body, "OR"))
                t.kind = Tok::Or;
            else if (equalsIgnoreCase(t.body, "NOT"))
                t.kind = Tok::Not;
            else
                t.kind = Tok::Ident;
            m_pos = e;
        } else if (c == '\'' || c == '"') {
            // There is no escape: the text ends at the next quote of the same kind. The other kind
            // may stand inside, as in 'say "x"'.
            const size_t close = m_text.find(c, m_pos + 1);
            if (close == std::string_view::npos)
                failAt(m_text, m_pos, "the text has no closing quote");
            t.kind = Tok::String;
            t.body = m_text.substr(m_pos + 1, close - m_pos - 1);
            m_pos = close + 1;
        } else {
            lexSymbol(t, c, n);
        }
        t.end = m_pos;
        return t;
    }

private:
    // Reads digits with an optional fraction. The sign is left to the parser, and there is no
    // exponent form.
    void lexNumber(Token& t)
    {
        size_t e = m_pos;
        while (e < m_text.size() && isDigit(m_text[e]))
            ++e;
        // The dot belongs to the number only when a digit follows it. In A=1.AND.B=2 the number is
        // 1 and the dot starts .AND., which would be lost if the dot were taken here.
        if (e + 1 < m_text.size() && m_text[e] == '.' && isDigit(m_text[e + 1])) {
            ++e;
            while (e < m_text.size() && isDigit(m_text[e]))
                ++e;
        }
        const char* first = m_text.data() + m_pos;
        const char* last = m_text.data() + e;
        double v = 0;
        auto r = std::from_chars(first, last, v, std::chars_format::fixed);
        // The whole run of digits must convert to a finite value; one too large for a double is
        // refused rather than cut.
        if (r.ec != std::errc() || r.ptr != last || !std::isfinite(v))
            failAt(m_text, m_pos, "the number '" + std::string(first, last) + "' is out of range");
        t.kind = Tok::Number;
        t.number = v;
        m_pos = e;
    }

    void lexDotWord(Token& t)
    {
        static const struct {
            const char* word;
            Tok kind;
        } words[] = {{".AND.", Tok::And}, {".OR.", Tok::Or}, {".NOT.", Tok::Not},
                     {".T.", Tok::True}, {".F.", Tok::False}};
        for (const auto& w : words) {
            const size_t len = std::strlen(w.word);
            // Near the end of the text substr returns fewer characters, which then differ in size
            // from the word and do not match.
            if (equalsIgnoreCase(m_text.substr(m_pos, len), w.word)) {
                t.kind = w.kind;
                m_pos += len;
                return;
            }
        }
        unexpected();
    }

    // `c` is the current character and `n` the one after it. Two-character operators are tried
    // before their first character alone, so '<=' does not become '<' followed by '='.
    void lexSymbol(Token& t, char c, char n)
    {
        size_t len = 1;
        switch (c) {
        case '(': t.kind = Tok::LParen; break;
        case ')': t.kind = Tok::RParen; break;
        case ',': t.kind = Tok::Comma; break;
        case '+': t.kind = Tok::Plus; break;
        case '-': t.kind = Tok::Minus; break;
        case '#': t.kind = Tok::Compare; t.op = Op::Ne; break;
        case '=':
            t.kind = Tok::Compare;
            t.op = n == '=' ? Op::ExactEq : Op::Eq;
            len = n == '=' ? 2 : 1;
            break;
        case '<':
            t.kind = Tok::Compare;
            if (n == '=') { t.op = Op::Le; len = 2; }
            else if (n == '>') { t.op = Op::Ne; len = 2; }
            else t.op = Op::Lt;
            break;
        case '>':
            t.kind = Tok::Compare;
            if (n == '=') { t.op = Op::Ge; len = 2; }
            else t.op = Op::Gt;
            break;
        case '!':
            // '!=' compares, while '!' alone means NOT.
            if (n == '=') { t.kind = Tok::Compare; t.op = Op::Ne; len = 2; }
            else t.kind = Tok::Not;
            break;
        default:
            // Does not return, so the step past the symbol below is taken for known symbols only.
            unexpected();
        }
        m_pos += len;
    }

    [[noreturn]] void unexpected()
    {
        // Show the whole character, not the first byte of it.
        size_t len = 1;
        const auto b = static_cast<unsigned char>(m_text[m_pos]);
        if (b >= 0xC0) {
            while (m_pos + len < m_text.size() && len < 4 &&
                   (static_cast<unsigned char>(m_text[m_pos + len]) & 0xC0) == 0x80)
                ++len;
        }
        std::string shown;
        // Control bytes and stray UTF-8 continuation bytes cannot be shown as characters, so the
        // message gives their value, such as "byte 0x01".
        if (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xC0)) {
            static const char digits[] = "0123456789ABCDEF";
            shown = std::string("byte 0x") + digits[b >> 4] + digits[b & 0x0F];
        } else {
            shown = "'" + std::string(m_text.substr(m_pos, len)) + "'";
        }
        failAt(m_text, m_pos, "unexpected " + shown);
    }

    std::string_view m_text;
    size_t m_pos = 0;
};

// ---------------------------------------------------------------- parser

class Parser {
public:
    // Reads the first token at once, so a fault at the very start of the text is thrown from the
    // constructor.
    explicit Parser(std::string_view text) : m_text(text), m_lexer(text) { advance(); }

    // The text must be used up: "A=1 B" stops after the comparison and fails at B. Empty text
    // fails as an unexpected end.
    std::unique_ptr<Node> parseAll()
    {
        auto root = parseOr();
        if (m_tok.kind != Tok::End)
            unexpected();
        return root;
    }

private:
    // Takes one nesting level for as long as the guard lives, so the count falls again when the
    // parse method returns and siblings do not add up.
    struct DepthGuard {
        Parser& p;
        DepthGuard(Parser& parser, size_t at) : p(parser)
        {
            if (++p.m_depth > kMaxDepth)
                failAt(p.m_text, at, "nesting deeper than " + std::to_string(kMaxDepth) + " levels");
        }
        ~DepthGuard() { --p.m_depth; }
    };

    void advance() { m_tok = m_lexer.next(); }

    [[noreturn]] void unexpected()
    {
        // An End token has no characters to quote, so this message goes without a position.
        if (m_tok.kind == Tok::End)
            fail(m_text, "unexpected end of the expression");
        failAt(m_text, m_tok.begin,
               "unexpected '" + std::string(m_text.substr(m_tok.begin, m_tok.end - m_tok.begin)) + "'");
    }

    void expect(Tok kind)
    {
        if (m_tok.kind != kind)
            unexpected();
        advance();
    }

    static std::unique_ptr<Node> make(Kind kind, size_t position)
    {
        auto n = std::make_unique<Node>();
        n->kind = kind;
        n->position = position;
        return n;
    }

    // From the weakest binding to the strongest the levels are OR, AND, NOT, comparison, '+', then
    // primaries; each method calls the next. A OR B OR C becomes one node with three children, the
    // flat list that bindInSet looks at. A lone operand is returned as it is, with no Or node
    // around it.
    std::unique_ptr<Node> parseOr()
    {
        DepthGuard guard(*this, m_tok.begin);
        const size_t at = m_tok.begin;
        auto first = parseAnd();
        if (m_tok.kind != Tok::Or)
            return first;
        auto n = make(Kind::Or, at);
        n->children.push_back(std::move(first));
        while (m_tok.kind == Tok::Or) {
            advance();
            n->children.push_back(parseAnd());
        }
        return n;
    }

    // Binds tighter than OR: A OR B AND C gives an Or of A and the And of B and C.
    std::unique_ptr<Node> parseAnd()
    {
        const size_t at = m_tok.begin;
        auto first = parseNot();
        if (m_tok.kind != Tok::And)
            return first;
        auto n = make(Kind::And, at);
        n->children.push_back(std::move(first));
        while (m_tok.kind == Tok::And) {
            advance();
            n->children.push_back(parseNot());
        }
        return n;
    }

    // Stands above comparison, so NOT A=1 negates the whole comparison and not A. It calls itself,
    // so NOT NOT A is accepted.
    std::unique_ptr<Node> parseNot()
    {
        if (m_tok.kind != Tok::Not)
            return parseCompare();
        DepthGuard guard(*this, m_tok.begin);
        auto n = make(Kind::Not, m_tok.begin);
        advance();
        n->children.push_back(parseNot());
        return n;
    }

    // Takes at most one comparison. In A=B=C the second '=' is left over and the caller reports
    // it; (A=B)=C is the way to compare a condition.
    std::unique_ptr<Node> parseCompare()
    {
        auto left = parseSum();
        if (m_tok.kind != Tok::Compare)
            return left;
        // The position is that of the operator, so a message about mismatched types points between
        // the two sides.
        auto n = make(Kind::Compare, m_tok.begin);
        n->op = m_tok.op;
        advance();
        n->children.push_back(std::move(left));
        n->children.push_back(parseSum());
        return n;
    }

    // '+' is the one operator between operands at this level. "A + -1" parses, as the minus
    // belongs to the primary, while "A - 1" stops at the '-' and fails.
    std::unique_ptr<Node> parseSum()
    {
        const size_t at = m_tok.begin;
        auto first = parsePrimary();
        if (m_tok.kind != Tok::Plus)
            return first;
        auto n = make(Kind::Sum, at);
        n->children.push_back(std::move(first));
        while (m_tok.kind == Tok::Plus) {
            advance();
            n->children.push_back(parsePrimary());
        }
        return n;
    }

    std::unique_ptr<Node> parsePrimary()
    {
        const size_t at = m_tok.begin;
        switch (m_tok.kind) {
        case Tok::Number: {
            auto n = make(Kind::Number, at);
            n->number = m_tok.number;
            advance();
            return n;
        }
        case Tok::String: {
            auto n = make(Kind::String, at);
            n->text = std::string(m_tok.body);
            advance();
            return n;
        }
        case Tok::True:
        case Tok::False: {
            auto n = make(Kind::Boolean, at);
            n->boolean = m_tok.kind == Tok::True;
            advance();
            return n;
        }
        case Tok::Minus: {
            DepthGuard guard(*this, at);
            advance();
            auto operand = parsePrimary();
            // A minus before a literal is folded into it, so -5 is one Number node. Without this,
            // FIELD=-5 would not pass numberEquality, which accepts literals alone.
            if (operand->kind == Kind::Number) {
                operand->number = -operand->number;
                operand->position = at;
                return operand;
            }
            auto n = make(Kind::Negate, at);
            n->children.push_back(std::move(operand));
            return n;
        }
        // The inner node is returned bare, so extra parentheses do not hide a field from
        // singleField() or a comparison from bindInSet().
        case Tok::LParen: {
            advance();
            auto inner = parseOr();
            expect(Tok::RParen);
            return inner;
        }
        case Tok::Ident: {
            // Taken before advance() overwrites the token; the view itself points into the text
            // and stays good.
            const std::string_view name = m_tok.body;
            advance();
            // What follows the name decides: STR( is a call, STR alone is a field of that name.
            // Blanks before the parenthesis make no difference.
            if (m_tok.kind == Tok::LParen)
                return parseCall(name, at);
            auto n = make(Kind::Field, at);
            n->text = std::string(name);
            return n;
        }
        default:
            unexpected();
        }
    }

    // `what` names the argument in the message.
    int parseWholeNumber(const char* what)
    {
        if (m_tok.kind != Tok::Number)
            unexpected();
        const double v = m_tok.number;
        // Number tokens carry no sign, so a negative value cannot get here and the upper limit is
        // enough. The test is on the value: 10.0 passes, 2.5 does not.
        if (v != std::floor(v) || v > kMaxStrLength)
            failAt(m_text, m_tok.begin,
                   std::string("the ") + what + " of STR() must be a whole number from 0 to " +
                       std::to_string(kMaxStrLength));
        advance();
        return int(v);
    }

    // Expects the current token to be the '(' after `name`; `at` is the position of the name.
    // Function names match in any case.
    std::unique_ptr<Node> parseCall(std::string_view name, size_t at)
    {
        DepthGuard guard(*this, at);
        advance(); // '('
        if (equalsIgnoreCase(name, "DELETED")) {
            expect(Tok::RParen);
            return make(Kind::Deleted, at);
        }
        if (equalsIgnoreCase(name, "UPPER")) {
            auto n = make(Kind::Upper, at);
            n->children.push_back(parseOr());
            expect(Tok::RParen);
            return n;
        }
        if (equalsIgnoreCase(name, "STR")) {
            auto n = make(Kind::Str, at);
            n->children.push_back(parseOr());
            if (m_tok.kind == Tok::Comma) {
                advance();
                // Kept because parseWholeNumber moves on, and the message should still point at
                // the length.
                const size_t lengthAt = m_tok.begin;
                n->strLength = parseWholeNumber("length");
                if (n->strLength < 1)
                    failAt(m_text, lengthAt, "the length of STR() must be at least 1");
                if (m_tok.kind == Tok::Comma) {
                    advance();
                    // Not checked against the length: STR(1,3,2) needs the four characters of 1.00
                    // and so yields ***.
                    n->strDecimals = parseWholeNumber("decimals");
                }
            }
            expect(Tok::RParen);
            return n;
        }
        failAt(m_text, at, "unknown function '" + std::string(name) + "'");
    }

    std::string_view m_text;
    Lexer m_lexer;
    Token m_tok;
    int m_depth = 0;
};

// ---------------------------------------------------------------- evaluation

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The number an N or F field holds: blanks around it are ignored, a blank
// field is 0, and text that is no number (a '*' overflow included) is 0.
double fieldNumber(const char* p, uint32_t length)
{
    const char* e = p + length;
    while (p < e && *p == ' ')
        ++p;
    while (e > p && e[-1] == ' ')
        --e;
    if (p == e)
        return 0;
    // Remembers where the sign stands, for the slow conversion below, which reads the text again.
    const char* const start = p;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    uint64_t mantissa = 0;
    int digits = 0;
    int decimals = 0;
    bool dot = false;
    bool exact = true;
    for (; p < e; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            ++digits;
            // 2^53/10 is cut to 900719925474099. A mantissa below that grows to at most
            // 9007199254740989, still under 2^53 and so exact in a double. Numbers of up to 15
            // digits therefore stay on the exact path.
            if (mantissa < (uint64_t(1) << 53) / 10)
                mantissa = mantissa * 10 + uint64_t(c - '0');
            else
                exact = false;
            if (dot)
                ++decimals;
        } else if (c == '.' && !dot) {
            dot = true;
        } else {
            // One foreign character, a second dot or a blank between digits makes the whole field
            // 0, not the part before it.
            return 0;
        }
    }
    // Catches a lone sign or dot.
    if (digits == 0)
        return 0;
    double v;
    // "12.50" gives the mantissa 1250 with 2 decimals, and 1250 / 100 is 12.5. 10^22 is the
    // largest power of ten a double holds exactly, hence the limit.
    if (exact && decimals <= 22) {
        // Both operands are exact, so the quotient is the correctly rounded value.
        v = double(mantissa) / kPow10[decimals];
    } else {
        // from_chars accepts a leading '-' but not a '+', so only the plus is skipped.
        const char* q = *start == '+' ? start + 1 : start;
        if (std::from_chars(q, e, v, std::chars_format::fixed).ec != std::errc())
            return 0;
        return v == 0 ? 0 : v;
    }
    // "-0.00" comes back as plain 0, without the sign.
    if (v == 0)
        return 0;
    return negative ? -v : v;
}

// Appends exactly `length` characters to `out`: the number right-aligned with `decimals` places,
// or stars when it does not fit. It rounds the shortest decimal text of the number, halves away
// from zero, so 2.675 to two places gives 2.68 although the stored double lies slightly below
// 2.675.
void formatStr(double v, int length, int decimals, std::string& out)
{
    if (!std::isfinite(v)) {
        out.append(size_t(length), '*');
        return;
    }
    // The shortest fixed form of a finite double stays under 400 characters, even for the largest
    // and smallest values.
    char buf[512];
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed);
    if (r.ec != std::errc()) {
        out.append(size_t(length), '*');
        return;
    }
    std::string_view shortest(buf, size_t(r.ptr - buf));
    const size_t dot = shortest.find('.');
    std::string whole(shortest.substr(0, dot));
    std::string frac(dot == std::string_view::npos ? std::string_view() : shortest.substr(dot + 1));
    bool roundUp = false;
    if (frac.size() > size_t(decimals)) {
        // The first dropped digit decides; the ones after it cannot change the outcome.
        roundUp = frac[size_t(decimals)] >= '5';
        frac.resize(size_t(decimals));
    } else {
        frac.append(size_t(decimals) - frac.size(), '0');
    }
    // Carries through the nines. 9.996 to two places keeps "99", which turns into "00"; the carry
    // moves on to "9", which turns into "0", and a 1 goes in front: 10.00. With no decimals the
    // fraction is empty, `i` starts at -1 and the carry goes straight to the whole part, so 2.5
    // gives 3.
    if (roundUp) {
        int i = int(frac.size()) - 1;
        for (; i >= 0; --i) {
            if (frac[size_t(i)] == '9') {
                frac[size_t(i)] = '0';
            } else {
                ++frac[size_t(i)];
                break;
            }
        }
        if (i < 0) {
            int j = int(whole.size()) - 1;
            for (; j >= 0; --j) {
                if (whole[size_t(j)] == '9') {
                    whole[size_t(j)] = '0';
                } else {
                    ++whole[size_t(j)];
                    break;
                }
            }
            if (j < 0)
                whole.insert(whole.begin(), '1');
        }
    }
    // Looked at after rounding, so -0.4 without decimals prints as 0 and not -0.
    const bool zero = whole.find_first_not_of('0') == std::string::npos &&
                      frac.find_first_not_of('0') == std::string::npos;
    const bool minus = v < 0 && !zero;
    const size_t size = (minus ? 1 : 0) + whole.size() + (decimals > 0 ? 1 + frac.size() : 0);
    // A number too wide is never cut: 12345 in four characters gives ****, not a wrong value.
    if (size > size_t(length)) {
        out.append(size_t(length), '*');
        return;
    }
    out.append(size_t(length) - size, ' ');
    if (minus)
        out += '-';
    out += whole;
    if (decimals > 0) {
        out += '.';
        out += frac;
    }
}

std::string_view trimRight(std::string_view s)
{
    size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ')
        --n;
    return s.substr(0, n);
}

// Eq and ExactEq are the same here; for text the caller has dealt with trailing blanks before the
// call.
template <typename T>
bool compareWith(Op op, const T& a, const T& b)
{
    switch (op) {
    case Op::Eq:
    case Op::ExactEq: return a == b;
    case Op::Ne: return !(a == b);
    case Op::Lt: return a < b;
    case Op::Le: return a <= b;
    case Op::Gt: return a > b;
    case Op::Ge: return a >= b;
    }
    return false;
}

// The evaluators take `rec` at the deletion flag and check no bounds. They rely on evaluate() and
// test() having compared the record's size with m_recordLength.
bool evalBool(const Node& n, const char* rec);
double evalNum(const Node& n, const char* rec);
void appendStr(const Node& n, const char* rec, std::string& out);

// Spares a copy where it can: a field is viewed in the record and a literal in its node. Anything
// else is built in `scratch`, so the view holds only until `scratch`, the record or the tree
// changes.
std::string_view evalStr(const Node& n, const char* rec, std::string& scratch)
{
    if (n.kind == Kind::Field)
        return std::string_view(rec + n.offset, size_t(n.length));
    if (n.kind == Kind::String)
        return n.raw;
    scratch.clear();
    appendStr(n, rec, scratch);
    return scratch;
}

// Appends instead of returning a string, so the parts of a sum go straight into one buffer. A
// field adds its full width, trailing blanks included.
void appendStr(const Node& n, const char* rec, std::string& out)
{
    switch (n.kind) {
    case Kind::Field:
        out.append(rec + n.offset, size_t(n.length));
        break;
    case Kind::String:
        out += n.raw;
        break;
    case Kind::Sum:
        for (const auto& c : n.children)
            appendStr(*c, rec, out);
        break;
    case Kind::Str:
        formatStr(evalNum(*n.children[0], rec), n.strLength, n.strDecimals, out);
        break;
    case Kind::Upper: {
        // `out` may already hold earlier parts of a sum. In 'a'+UPPER(NAME) the conversion must
        // start after the 'a'.
        const size_t from = out.size();
        appendStr(*n.children[0], rec, out);
        for (size_t i = from; i < out.size(); ++i)
            out[i] = char(n.codePage->upper(static_cast<unsigned char>(out[i])));
        break;
    }
    default:
        break; // bind() lets only text nodes reach here
    }
}

double evalNum(const Node& n, const char* rec)
{
    switch (n.kind) {
    case Kind::Number:
        return n.number;
    case Kind::Field:
        return fieldNumber(rec + n.offset, uint32_t(n.length));
    case Kind::Negate:
        return -evalNum(*n.children[0], rec);
    case Kind::Sum: {
        double sum = 0;
        for (const auto& c : n.children)
            sum += evalNum(*c, rec);
        return sum;
    }
    default:
        return 0; // bind() lets only number nodes reach here
    }
}

// OR and AND go from left to right and stop at the first term that settles the result.
bool evalBool(const Node& n, const char* rec)
{
    switch (n.kind) {
    case Kind::Or:
        if (n.inSet) {
            // bindInSet has put the field on the left of the terms, so the first term's left child
            // is the field they share.
            const Node& field = *n.children[0]->children[0];
            const double v = fieldNumber(rec + field.offset, uint32_t(field.length));
            for (double x : n.setValues) {
                if (v == x)
                    return true;
            }
            return false;
        }
        for (const auto& c : n.children) {
            if (evalBool(*c, rec))
                return true;
        }
        return false;
    case Kind::And:
        for (const auto& c : n.children) {
            if (!evalBool(*c, rec))
                return false;
        }
        return true;
    case Kind::Not:
        return !evalBool(*n.children[0], rec);
    case Kind::Compare: {
        const Node& a = *n.children[0];
        const Node& b = *n.children[1];
        // One side's type is enough, because bind() refuses a comparison of two different types.
        switch (a.type) {
        case ValueType::Number:
            return compareWith(n.op, evalNum(a, rec), evalNum(b, rec));
        case ValueType::Boolean:
            return compareWith(n.op, evalBool(a, rec), evalBool(b, rec));
        case ValueType::String: {
            // Both views are in use at once, so each side needs a buffer of its own.
            std::string sa;
            std::string sb;
            std::string_view va = evalStr(a, rec, sa);
            std::string_view vb = evalStr(b, rec, sb);
            // With "AB" in a five-byte field, FIELD='AB' is true because the blanks are trimmed,
            // and FIELD=='AB' is false because the widths differ. Order follows the byte values of
            // the code page, not an alphabet.
            if (n.op == Op::ExactEq)
                return va == vb;
            return compareWith(n.op, trimRight(va), trimRight(vb));
        }
        }
        return false;
    }
    case Kind::Boolean:
        return n.boolean;
    case Kind::Field: {
        // Any other byte, a blank or '?' included, counts as false.
        const char c = rec[n.offset];
        return c == 'T' || c == 't' || c == 'Y' || c == 'y';
    }
    case Kind::Deleted:
        return rec[0] == '*';
    default:
        return false; // bind() lets only condition nodes reach here
    }
}

// ---------------------------------------------------------------- binding

const char* typeName(ValueType t)
{
    switch (t) {
    case ValueType::Number: return "a number";
    case ValueType::String: return "text";
    case ValueType::Boolean: return "a condition";
    }
    return "?";
}

// Does the work of one Expression::bind() call and lives no longer, as it holds references to the
// caller's data. It throws at the first fault, which can leave the tree partly bound.
struct Binder {
    std::string_view text;
    const std::vector<FieldDef>& fields;
    const std::vector<uint32_t>& offsets;
    const CodePage& codePage;
    // Starts at 1 for the deletion flag, so even an expression without fields asks for one byte.
    size_t recordLength = 1;

    // `role` opens the message, as in "OR needs a condition, not a number at position 1".
    void need(const Node& n, ValueType t, const char* role)
    {
        if (n.type != t)
            failAt(text, n.position,
                   std::string(role) + " needs " + typeName(t) + ", not " + typeName(n.type));
    }

    void bind(Node& n)
    {
        // Children come first, because a node's type and width are worked out from theirs.
        for (auto& c : n.children)
            bind(*c);
        // The same tree may be bound again to another table, where an old set or width would be
        // wrong.
        n.inSet = false;
        n.setValues.clear();
        n.length = 0;
        switch (n.kind) {
        case Kind::Or:
        case Kind::And:
            for (auto& c : n.children)
                need(*c, ValueType::Boolean, n.kind == Kind::Or ? "OR" : "AND");
            n.type = ValueType::Boolean;
            if (n.kind == Kind::Or)
                bindInSet(n);
            break;
        case Kind::Not:
            need(*n.children[0], ValueType::Boolean, "NOT");
            n.type = ValueType::Boolean;
            break;
        case Kind::Compare: {
            const Node& a = *n.children[0];
            const Node& b = *n.children[1];
            if (a.type != b.type)
                failAt(text, n.position,
                       std::string("'") + opText(n.op) + "' cannot compare " + typeName(a.type) +
                           " with " + typeName(b.type));
            // Conditions can be tested for being equal or different, but have no order.
            if (a.type == ValueType::Boolean && n.op != Op::Eq && n.op != Op::ExactEq &&
                n.op != Op::Ne)
                failAt(text, n.position,
                       std::string("'") + opText(n.op) + "' cannot order conditions");
            n.type = ValueType::Boolean;
            break;
        }
        case Kind::Sum: {
            // The first part sets the type for the whole sum. Joining a number to text therefore
            // needs STR() around the number.
            const ValueType t = n.children[0]->type;
            if (t == ValueType::Boolean)
                failAt(text, n.position, "'+' cannot add conditions");
            int length = 0;
            for (auto& c : n.children) {
                need(*c, t, "'+'");
                // For text the widths add up: a field of 10 and a literal of 3 give 13. For
                // numbers the sum means nothing and is dropped below.
                length += c->length;
            }
            n.type = t;
            n.length = t == ValueType::String ? length : 0;
            break;
        }
        case Kind::Negate:
            need(*n.children[0], ValueType::Number, "'-'");
            n.type = ValueType::Number;
            break;
        case Kind::Number:
            n.type = ValueType::Number;
            break;
        case Kind::String:
            // Converted here because the code page is not known while parsing. The width counts
            // the converted bytes, not those of the UTF-8 text.
            n.raw = codePage.fromUtf8(n.text, "Invalid expression '" + std::string(text) + "'");
            n.type = ValueType::String;
            n.length = int(n.raw.size());
            break;
        case Kind::Boolean:
        case Kind::Deleted:
            n.type = ValueType::Boolean;
            break;
        case Kind::Field:
            bindField(n);
            break;
        case Kind::Str:
            need(*n.children[0], ValueType::Number, "STR()");
            n.type = ValueType::String;
            n.length = n.strLength;
            break;
        case Kind::Upper:
            need(*n.children[0], ValueType::String, "UPPER()");
            n.type = ValueType::String;
            // The conversion goes byte by byte, so the width stays the same.
            n.length = n.children[0]->length;
            n.codePage = &codePage;
            break;
        }
    }

    // Names match in any case and the first match wins. Date fields are treated as text, so they
    // compare by their stored characters.
    void bindField(Node& n)
    {
        for (size_t i = 0; i < fields.size(); ++i) {
            if (!equalsIgnoreCase(fields[i].name, n.text))
                continue;
            const FieldDef& f = fields[i];
            n.field = int(i);
            n.offset = offsets[i];
            n.length = f.length;
            n.fieldType = f.type;
            // Grows to the end of the furthest field the expression uses: offset 11 with length 5
            // asks for 16 bytes. Fields it does not use add nothing.
            recordLength = std::max(recordLength, size_t(n.offset) + f.length);
            switch (f.type) {
            case FieldType::Character:
            case FieldType::Date:
                n.type = ValueType::String;
                break;
            case FieldType::Numeric:
            case FieldType::Float:
                n.type = ValueType::Number;
                break;
            case FieldType::Logical:
                if (f.length < 1)
                    failAt(text, n.position, "the field '" + f.name + "' has no bytes");
                n.type = ValueType::Boolean;
                break;
            case FieldType::Memo:
                failAt(text, n.position, "the memo field '" + f.name + "' cannot be used");
            default:
                failAt(text, n.position, "the field '" + f.name + "' has a type that cannot be used");
            }
            return;
        }
        failAt(text, n.position, "unknown field '" + n.text + "'");
    }

    // CODE=1 OR 2=CODE OR CODE=5 becomes the set 1, 2, 5 on CODE. One term of another form or on
    // another field leaves the node an ordinary OR, with its children untouched.
    void bindInSet(Node& n)
    {
        int field = -1;
        std::vector<double> values;
        for (const auto& c : n.children) {
            int f = -1;
            double v = 0;
            if (!numberEquality(*c, f, v) || (field != -1 && f != field))
                return;
            field = f;
            values.push_back(v);
        }
        // evalBool reads the field through the first term; put it on the left.
        for (auto& c : n.children) {
            // Swapping the sides changes no result, as only '=' and '==' terms get this far.
            if (c->children[0]->kind != Kind::Field)
                std::swap(c->children[0], c->children[1]);
        }
        n.inSet = true;
        n.setValues = std::move(values);
    }

    // Tells whether a bound node compares a number field with a literal, in either order, and
    // fills `field` and `value` only when it does. Static because equalityTerms() calls it without
    // a Binder.
    static bool numberEquality(const Node& n, int& field, double& value)
    {
        if (n.kind != Kind::Compare || (n.op != Op::Eq && n.op != Op::ExactEq))
            return false;
        const Node* f = n.children[0].get();
        const Node* v = n.children[1].get();
        // Swaps the local pointers, not the tree.
        if (f->kind != Kind::Field)
            std::swap(f, v);
        if (f->kind != Kind::Field || v->kind != Kind::Number || f->type != ValueType::Number)
            return false;
        field = f->field;
        value = v->number;
        return true;
    }
};

} // namespace

// Defined here because destroying the owned tree needs the complete Node type.
Expression::Expression() = default;
Expression::~Expression() = default;
Expression::Expression(Expression&&) noexcept = default;
Expression& Expression::operator=(Expression&&) noexcept = default;

// Copies the whole tree, so the copy can be bound anew without touching the source. It is bound if
// the source was, and then uses the same CodePage object.
Expression::Expression(const Expression& other)
    : m_text(other.m_text), m_root(other.m_root ? std::make_unique<Node>(*other.m_root) : nullptr),
      m_bound(other.m_bound), m_recordLength(other.m_recordLength)
{
}

Expression& Expression::operator=(const Expression& other)
{
    if (this != &other) {
        // The copy is finished before anything is replaced, so if copying throws, this expression
        // keeps its old state.
        Expression copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Expression Expression::parse(std::string_view text)
{
    Expression e;
    e.m_text = std::string(text);
    // Parses the expression's own string and not the caller's view. Nodes keep copies of names and
    // literals, so nothing points into the string once the parser is done.
    e.m_root = Parser(e.m_text).parseAll();
    return e;
}

const std::string& Expression::text() const
{
    return m_text;
}

// May be called again to move the expression to another table; the former binding is then lost,
// even when the new one fails.
void Expression::bind(const std::vector<FieldDef>& fields, const CodePage& codePage)
{
    if (!m_root)
        throw EngineError("Invalid expression '': there is nothing to evaluate");
    // Offsets left at 0 by the caller are the fields laid end to end after the deletion flag.
    std::vector<uint32_t> offsets(fields.size());
    // One offset other than 0 means the caller's offsets are used for the whole list. Otherwise
    // fields of 10, 5 and 3 bytes are placed at 1, 11 and 16.
    const bool given = std::any_of(fields.begin(), fields.end(),
                                      [](const FieldDef& f) { return f.offset != 0; });
    uint32_t next = 1;
    for (size_t i = 0; i < fields.size(); ++i) {
        offsets[i] = given ? fields[i].offset : next;
        next += fields[i].length;
    }
    // Cleared first, so that a tree left half bound by an exception cannot be evaluated.
    m_bound = false;
    Binder binder{m_text, fields, offsets, codePage};
    binder.bind(*m_root);
    m_recordLength = binder.recordLength;
    m_bound = true;
}

bool Expression::isBound() const
{
    return m_bound;
}

// Gives Boolean before binding too; isBound() tells the two cases apart.
ValueType Expression::resultType() const
{
    return m_bound ? m_root->type : ValueType::Boolean;
}

// Width in bytes of a text result, and 0 for other types or before binding.
int Expression::resultLength() const
{
    return m_bound && m_root->type == ValueType::String ? m_root->length : 0;
}

// Takes the raw record with its deletion flag first. It may be longer than needed; only the bytes
// up to the last field used are required.
Value Expression::evaluate(std::string_view rawRecord) const
{
    if (!m_bound)
        throw EngineError("Expression '" + m_text + "' is evaluated before it is bound to a table");
    if (rawRecord.size() < m_recordLength)
        throw EngineError("Expression '" + m_text + "': the record has " +
                          std::to_string(rawRecord.size()) + " bytes, the fields need " +
                          std::to_string(m_recordLength));
    const char* rec = rawRecord.data();
    switch (m_root->type) {
    case ValueType::Number:
        return Value::ofNumber(evalNum(*m_root, rec));
    case ValueType::String: {
        std::string s;
        // The text keeps its full width, trailing blanks included.
        appendStr(*m_root, rec, s);
        return Value::ofString(std::move(s));
    }
    case ValueType::Boolean:
        break;
    }
    return Value::ofBoolean(evalBool(*m_root, rec));
}

// For filters: returns the bare bool and refuses an expression whose result is not a condition,
// which evaluate() would accept.
bool Expression::test(std::string_view rawRecord) const
{
    if (!m_bound)
        throw EngineError("Expression '" + m_text + "' is evaluated before it is bound to a table");
    if (m_root->type != ValueType::Boolean)
        throw EngineError("Invalid expression '" + m_text + "': it is " +
                          typeName(m_root->type) + ", not a condition");
    if (rawRecord.size() < m_recordLength)
        throw EngineError("Expression '" + m_text + "': the record has " +
                          std::to_string(rawRecord.size()) + " bytes, the fields need " +
                          std::to_string(m_recordLength));
    return evalBool(*m_root, rawRecord.data());
}

// Answers for a field standing alone, in parentheses or not. UPPER(NAME) gives -1.
int Expression::singleField() const
{
    return m_bound && m_root->kind == Kind::Field ? m_root->field : -1;
}

// Describes the expression as one number field equal to one of several numbers: CODE=5 gives a
// single value, an OR that bindInSet accepted gives its set, in text order and with repeats.
// Anything else, or an unbound expression, gives nullopt.
std::optional<Expression::EqualityTerms> Expression::equalityTerms() const
{
    if (!m_bound)
        return std::nullopt;
    EqualityTerms terms;
    if (m_root->kind == Kind::Or) {
        if (!m_root->inSet)
            return std::nullopt;
        terms.field = m_root->children[0]->children[0]->field;
        terms.values = m_root->setValues;
        return terms;
    }
    double v = 0;
    if (!Binder::numberEquality(*m_root, terms.field, v))
        return std::nullopt;
    terms.values.push_back(v);
    return terms;
}

} // namespace engine
