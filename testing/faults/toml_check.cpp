/*
 * Checks a text against the TOML 1.0 grammar in one forward pass and collects its string values.
 * ParseToml builds a Parser, whose run() loops over statements: a header picks the table that the
 * following key lines fill, and each key line parses one value into it. The parsing methods share
 * one cursor, pos_, starting where it stands and leaving it just past what they consumed. A tree
 * of Nodes remembers how each table came to be, so that a later line which redefines it can be
 * refused. The first error throws ParseError, which ParseToml turns into a failed result.
 */
#include "testing/faults/toml_check.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace faults {
namespace {

// The document's tables as TOML 1.0 defines them, kept only to refuse what redefines them.
struct Node {
    // Value stands for everything that is not an inline table, plain arrays included: such a node
    // is a leaf that only occupies its key. value() turns a slot into a Table when it meets '{'.
    enum class Kind { Table, TableArray, Value };
    Kind kind = Kind::Table;
    bool header = false;  // opened by a [table] header
    bool dotted = false;  // made by a dotted key
    bool frozen = false;  // an inline table: nothing may be added later
    std::map<std::string, std::unique_ptr<Node>> children;
    // header() appends an element as soon as it makes the array, so back() is valid on any
    // TableArray node.
    std::vector<std::unique_ptr<Node>> tables;  // of a table array
};

struct ParseError {
    std::string message;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isBareKeyChar(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
}

// Takes cp as a valid scalar value; hexEscape() has refused the rest. For example 0x20AC takes the
// three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Offset of the first byte that breaks UTF-8 (overlong forms, surrogates, past U+10FFFF), or npos.
size_t firstInvalidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // C0 and C1 could only start overlong two-byte forms, so leaving them out here spares
            // the range check below a case for len 2.
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return i;
        }
        // A sequence cut off by the end of the text is refused before the loop can read past it.
        if (i + len > s.size())
            return i;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return i;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The lead byte alone does not rule these out: E0 80 80 decodes to 0 (overlong), ED A0 80
        // to D800 (a surrogate) and F4 90 80 80 to 110000 (past the last code point).
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return i;
        i += len;
    }
    return std::string_view::npos;
}

// Control characters TOML forbids in comments and strings: all C0 but tab, and DEL.
bool isForbiddenControl(char c) {
    // Where char is signed, the bytes of a multi-byte character are negative and would all compare
    // below 0x20 without this cast.
    unsigned char u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
}

class Parser {
public:
    // Keeps only a view, so the text must outlive the parser.
    explicit Parser(std::string_view s) : s_(s) {}

    // Good for one call per parser, since it moves doc_ out at the end.
    TomlDocument run() {
        // Checking the whole text first lets the string and comment methods copy bytes above 0x7F
        // without a look. A byte-order mark passes here, being valid UTF-8, but simpleKey() then
        // refuses it as no key.
        if (size_t bad = firstInvalidUtf8(s_); bad != std::string_view::npos) {
            pos_ = bad;
            fail("not UTF-8");
        }
        // Raw node pointers stay good while the tree grows: children and array elements are each
        // held by a unique_ptr, and nothing is erased during a parse.
        Node* current = &root_;
        currentPath_.clear();
        while (true) {
            skipWs();
            if (atEnd())
                break;
            char c = s_[pos_];
            if (c == '#') {
                skipComment();
            } else if (c == '\n' || c == '\r') {
            } else if (c == '[') {
                current = header();
            } else {
                keyValue(current, currentPath_, &doc_.strings);
            }
            // This also consumes the line end of a blank line, for which the branch above does
            // nothing, and refuses a carriage return with no line feed after it. A second
            // statement on the same line, as in `a = 1 b = 2`, fails here too.
            endOfLine();
        }
        return std::move(doc_);
    }

    size_t pos() const { return pos_; }

private:
    // The line number is counted from pos_, so the cursor has to stand at the error, or at least
    // on its line, when this is called.
    [[noreturn]] void fail(const std::string& why) {
        size_t line = 1;
        for (size_t i = 0; i < pos_ && i < s_.size(); ++i)
            line += s_[i] == '\n';
        throw ParseError{"line " + std::to_string(line) + ": " + why};
    }

    bool atEnd() const { return pos_ >= s_.size(); }
    // Gives '\0' past the end, so callers can look ahead without a bounds check. A NUL in the text
    // looks the same; where the difference matters, atEnd() is asked.
    char peek(size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
    bool startsWith(std::string_view p) const { return s_.substr(pos_, p.size()) == p; }

    void skipWs() {
        while (!atEnd() && (s_[pos_] == ' ' || s_[pos_] == '\t'))
            ++pos_;
    }

    void skipComment() {
        ++pos_;  // '#'
        // Stops in front of the line end and leaves it to the caller, which needs to see it. A
        // lone carriage return counts as a control character.
        while (!atEnd() && s_[pos_] != '\n') {
            if (s_[pos_] == '\r' && peek(1) == '\n')
                break;
            if (isForbiddenControl(s_[pos_]))
                fail("control character in a comment");
            ++pos_;
        }
    }

    // After a statement: white space, an optional comment, then a line end or the end.
    void endOfLine() {
        skipWs();
        if (peek() == '#')
            skipComment();
        if (atEnd())
            return;
        if (s_[pos_] == '\n') {
            ++pos_;
            return;
        }
        if (s_[pos_] == '\r' && peek(1) == '\n') {
            pos_ += 2;
            return;
        }
        fail("expected the end of the line");
    }

    // Inside arrays: white space, comments and line ends in any number.
    void skipWsCommentsNewlines() {
        for (;;) {
            skipWs();
            if (peek() == '#') {
                skipComment();
            } else if (peek() == '\n') {
                ++pos_;
            } else if (peek() == '\r' && peek(1) == '\n') {
                pos_ += 2;
            } else {
                return;
            }
        }
    }

    // Quoted keys are one-line strings and may be empty; a bare key needs at least one character.
    // `1234` is a valid bare key.
    std::string simpleKey() {
        char c = peek();
        if (c == '"')
            return basicString(false);
        if (c == '\'')
            return literalString(false);
        size_t start = pos_;
        while (!atEnd() && isBareKeyChar(s_[pos_]))
            ++pos_;
        if (pos_ == start)
            fail("expected a key");
        return std::string(s_.substr(start, pos_ - start));
    }

    // Returns at least one part, which the callers' parts.back() relies on. White space around the
    // dots is dropped and a dot inside quotes does not split: `a . "b.c"` gives the two parts a
    // and b.c.
    std::vector<std::string> key() {
        std::vector<std::string> parts;
        for (;;) {
            skipWs();
            parts.push_back(simpleKey());
            skipWs();
            if (peek() != '.')
                return parts;
            ++pos_;
        }
    }

    static std::string join(const std::vector<std::string>& base, const std::vector<std::string>& more) {
        std::string out;
        for (const auto& list : {&base, &more})
            for (const auto& k : *list)
                out += (out.empty() ? "" : ".") + k;
        return out;
    }

    Node* child(Node* table, const std::string& k) {
        auto it = table->children.find(k);
        return it == table->children.end() ? nullptr : it->second.get();
    }

    // The key must be absent: emplace would otherwise discard the new node and leave the returned
    // pointer dangling. Callers look the key up with child() first.
    Node* addChild(Node* table, const std::string& k, Node::Kind kind) {
        auto node = std::make_unique<Node>();
        node->kind = kind;
        Node* raw = node.get();
        table->children.emplace(k, std::move(node));
        return raw;
    }

    // A [table] or [[table]] header; the table it opens.
    Node* header() {
        bool array = startsWith("[[");
        pos_ += array ? 2 : 1;
        std::vector<std::string> parts = key();
        skipWs();
        if (array ? !startsWith("]]") : peek() != ']')
            fail("unclosed table header");
        pos_ += array ? 2 : 1;
        Node* t = &root_;
        bool throughArray = false;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            Node* next = child(t, parts[i]);
            if (!next) {
                // Tables made on the way get neither the header nor the dotted flag, which is what
                // lets a later header still open them.
                next = addChild(t, parts[i], Node::Kind::Table);
            } else if (next->kind == Node::Kind::TableArray) {
                // A path through a table array means its latest element: after two `[[a]]`
                // headers, `[a.b]` puts b into the second one.
                next = next->tables.back().get();
                throughArray = true;
            } else if (next->kind != Node::Kind::Table || next->frozen) {
                fail("key '" + parts[i] + "' is not a table");
            }
            t = next;
        }
        const std::string& last = parts.back();
        Node* target = child(t, last);
        // A table array's element has no path in the string list: its keys are skipped.
        currentPath_ = parts;
        // Holds for the key lines up to the next header. `[a.b]` below `[[a]]` passes through the
        // array, so its strings are not recorded either.
        inArray_ = throughArray;
        // Any number of `[[x]]` headers may follow one another, but x cannot change its nature. `x
        // = []` makes a Value, so a later `[[x]]` is refused.
        if (array) {
            if (!target)
                target = addChild(t, last, Node::Kind::TableArray);
            else if (target->kind != Node::Kind::TableArray)
                fail("'" + last + "' is not an array of tables");
            target->tables.push_back(std::make_unique<Node>());
            target->tables.back()->header = true;
            inArray_ = true;
            return target->tables.back().get();
        }
        // An existing table with no flag set was only passed through, and may be opened once.
        // After `[a.b]`, a first `[a]` is accepted and sets the flag; a second `[a]` fails.
        if (!target) {
            target = addChild(t, last, Node::Kind::Table);
        } else if (target->kind != Node::Kind::Table || target->header || target->dotted || target->frozen) {
            fail("table '" + last + "' defined twice");
        }
        target->header = true;
        return target;
    }

    // key = value into `table`; string values land in `strings` under base + key.
    void keyValue(Node* table, const std::vector<std::string>& base, std::map<std::string, std::string>* strings) {
        std::vector<std::string> parts = key();
        skipWs();
        if (peek() != '=')
            fail("expected '=' after a key");
        ++pos_;
        skipWs();
        Node* t = table;
        // Only tables that dotted keys made may be extended by dotted keys. `a.b = 1` followed by
        // `a.c = 2` is accepted, while `b.c = 1` under `[a]` fails if `[a.b]` was opened before.
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            Node* next = child(t, parts[i]);
            if (!next) {
                next = addChild(t, parts[i], Node::Kind::Table);
                next->dotted = true;
            } else if (next->kind != Node::Kind::Table || !next->dotted || next->frozen) {
                fail("dotted key '" + parts[i] + "' reaches into a table defined elsewhere");
            }
            t = next;
        }
        const std::string& last = parts.back();
        if (child(t, last))
            fail("key '" + join(base, parts) + "' defined twice");
        // The slot takes the key before the value is read; child() above has made sure that it was
        // free.
        Node* slot = addChild(t, last, Node::Kind::Value);
        std::string fullKey = join(base, parts);
        std::vector<std::string> fullPath = base;
        // The parts are kept apart here as well as joined, because an inline table hands them on
        // as the base of its own keys.
        fullPath.insert(fullPath.end(), parts.begin(), parts.end());
        // With a null `strings` the value is still parsed and checked in full, only not recorded.
        value(slot, fullPath, (strings && !inArray_) ? strings : nullptr, fullKey);
    }

    // One value into `slot`. Strings are recorded under `fullKey` when `strings` is given.
    void value(Node* slot, const std::vector<std::string>& path, std::map<std::string, std::string>* strings,
               const std::string& fullKey) {
        char c = peek();
        if (c == '"' || c == '\'') {
            // Three quotes always open a multi-line string; two quotes followed by anything else
            // are an empty one-line string.
            bool multi = startsWith(c == '"' ? "\"\"\"" : "'''");
            std::string text = c == '"' ? basicString(multi) : literalString(multi);
            if (strings)
                (*strings)[fullKey] = text;
            return;
        }
        if (c == '[') {
            array();
            return;
        }
        if (c == '{') {
            slot->kind = Node::Kind::Table;
            inlineTable(slot, path, strings);
            return;
        }
        // What follows the word is not checked here. `trueish` leaves `ish` behind, which
        // endOfLine() or the enclosing array or inline table refuses.
        if (startsWith("true")) {
            pos_ += 4;
            return;
        }
        if (startsWith("false")) {
            pos_ += 5;
            return;
        }
        scalar();
    }

    void array() {
        ++pos_;  // '['
        for (;;) {
            skipWsCommentsNewlines();
            // Also reached after a comma, so `[1, 2, ]` is accepted. `[,]` is not: value() finds
            // no value at the comma.
            if (peek() == ']') {
                ++pos_;
                return;
            }
            // A throwaway node for each element: an inline table needs one to catch its own
            // duplicate keys, yet two elements may use the same keys.
            Node element;
            // The old state is put back after each element because arrays nest, and because the
            // key lines after this one depend on it.
            bool savedInArray = inArray_;
            inArray_ = true;
            value(&element, {}, nullptr, "");
            inArray_ = savedInArray;
            skipWsCommentsNewlines();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                return;
            }
            fail("expected ',' or ']' in an array");
        }
    }

    void inlineTable(Node* table, const std::vector<std::string>& path, std::map<std::string, std::string>* strings) {
        ++pos_;  // '{'
        // Only spaces and tabs are skipped between the parts of an inline table, so a line end
        // there is an error. Line ends can occur only inside a value, such as an array or a
        // multi-line string.
        skipWs();
        if (peek() == '}') {
            ++pos_;
            table->frozen = true;
            return;
        }
        for (;;) {
            // Passing the path on gives nested strings their full key: `a = { b.c = "x" }` is
            // recorded as a.b.c.
            keyValue(table, path, strings);
            skipWs();
            if (peek() == ',') {
                ++pos_;
                // Unlike in arrays, a comma here must be followed by another key.
                skipWs();
                if (peek() == '}')
                    fail("trailing comma in an inline table");
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                break;
            }
            fail("expected ',' or '}' in an inline table");
        }
        // Dotted keys inside it made tables of their own: those are closed too.
        freeze(table);
    }

    static void freeze(Node* n) {
        // Must wait for the closing brace: `{ a.b = 1, a.c = 2 }` extends a while the table is
        // open, and keyValue() would refuse that on a frozen a.
        n->frozen = true;
        for (auto& [k, c] : n->children)
            if (c->kind == Node::Kind::Table)
                freeze(c.get());
    }

    // Reads exactly `digits` hex digits; callers ask for 4 or 8, and 8 just fit into 32 bits.
    uint32_t hexEscape(int digits) {
        uint32_t cp = 0;
        for (int i = 0; i < digits; ++i) {
            char h = peek();
            if (!isHex(h))
                fail("bad \\u escape");
            // Setting bit 0x20 makes a letter lower case, so 'F' and 'f' both give 5 + 10 = 15.
            cp = cp * 16 + static_cast<uint32_t>(isDigit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
            ++pos_;
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            fail("escape is not a Unicode scalar value");
        return cp;
    }

    // A carriage return counts only together with a line feed; alone it falls through to the
    // control character check.
    bool lineEndAt(size_t p) const {
        return p < s_.size() && (s_[p] == '\n' || (s_[p] == '\r' && p + 1 < s_.size() && s_[p + 1] == '\n'));
    }

    // Call only where lineEndAt(pos_) holds: a carriage return is taken to have its line feed
    // behind it.
    void skipLineEnd() { pos_ += s_[pos_] == '\r' ? 2 : 1; }

    std::string basicString(bool multi) {
        std::string out;
        pos_ += multi ? 3 : 1;
        // One line end right after the opening quotes is not content; a second one is.
        if (multi && lineEndAt(pos_))
            skipLineEnd();
        for (;;) {
            if (atEnd())
                fail("unterminated string");
            char c = s_[pos_];
            if (c == '"') {
                if (!multi) {
                    ++pos_;
                    return out;
                }
                if (startsWith("\"\"\"")) {
                    // Up to two quotes before the closing three belong to the content.
                    size_t run = 0;
                    while (peek(run) == '"')
                        ++run;
                    if (run > 5)
                        fail("too many quotes in a multi-line string");
                    // startsWith() has shown at least three quotes, so the subtraction cannot
                    // wrap. With five quotes in a row the last three close the string and two are
                    // appended.
                    out.append(run - 3, '"');
                    pos_ += run;
                    return out;
                }
                out += c;
                ++pos_;
                continue;
            }
            if (c == '\\') {
                ++pos_;
                // The escape character is consumed before the switch, so hexEscape() starts on the
                // first digit; the default case steps back onto it.
                char e = peek();
                ++pos_;
                switch (e) {
                    case 'b': out += '\b'; break;
                    case 't': out += '\t'; break;
                    case 'n': out += '\n'; break;
                    case 'f': out += '\f'; break;
                    case 'r': out += '\r'; break;
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case 'u': appendUtf8(out, hexEscape(4)); break;
                    case 'U': appendUtf8(out, hexEscape(8)); break;
                    default: {
                        // A line-ending backslash: white space up to the line end, then every
                        // white space and line end that follows, go.
                        --pos_;
                        if (!multi)
                            fail("bad escape in a string");
                        size_t p = pos_;
                        while (p < s_.size() && (s_[p] == ' ' || s_[p] == '\t'))
                            ++p;
                        if (!lineEndAt(p))
                            fail("bad escape in a string");
                        pos_ = p;
                        // Drops blank lines and indentation alike: `one \`, an empty line and then
                        // `  two` give "one two".
                        while (!atEnd() && (s_[pos_] == ' ' || s_[pos_] == '\t' || lineEndAt(pos_))) {
                            if (lineEndAt(pos_))
                                skipLineEnd();
                            else
                                ++pos_;
                        }
                    }
                }
                continue;
            }
            if (multi && lineEndAt(pos_)) {
                // Both kinds of line end are stored as a single line feed, so the content does not
                // depend on how the file was saved.
                out += '\n';
                skipLineEnd();
                continue;
            }
            // In a one-line string this is also what refuses a line end, since the check above
            // applies to multi-line strings only.
            if (isForbiddenControl(c))
                fail(multi ? "control character in a string" : "line end or control character in a string");
            out += c;
            ++pos_;
        }
    }

    // Follows basicString() in its quotes and line ends but has no escapes: the backslashes in
    // 'C:\temp' are kept as they are.
    std::string literalString(bool multi) {
        std::string out;
        pos_ += multi ? 3 : 1;
        if (multi && lineEndAt(pos_))
            skipLineEnd();
        for (;;) {
            if (atEnd())
                fail("unterminated string");
            char c = s_[pos_];
            if (c == '\'') {
                if (!multi) {
                    ++pos_;
                    return out;
                }
                if (startsWith("'''")) {
                    size_t run = 0;
                    while (peek(run) == '\'')
                        ++run;
                    if (run > 5)
                        fail("too many quotes in a multi-line string");
                    out.append(run - 3, '\'');
                    pos_ += run;
                    return out;
                }
                out += c;
                ++pos_;
                continue;
            }
            if (multi && lineEndAt(pos_)) {
                out += '\n';
                skipLineEnd();
                continue;
            }
            if (isForbiddenControl(c))
                fail(multi ? "control character in a string" : "line end or control character in a string");
            out += c;
            ++pos_;
        }
    }

    // Numbers, dates and times: one token, then its grammar.
    void scalar() {
        // The token is taken as far as its characters go and judged as a whole, so `12ab` is one
        // wrong value and not 12 with a rest.
        size_t start = pos_;
        auto tokenChar = [](char c) {
            return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '+' ||
                   c == '-' || c == '.' || c == ':';
        };
        while (!atEnd() && tokenChar(s_[pos_]))
            ++pos_;
        // "1979-05-27 07:32:00": a date, one space, a time.
        if (pos_ - start == 10 && peek() == ' ' && isDigit(peek(1)) && isDigit(peek(2)) && peek(3) == ':') {
            ++pos_;
            while (!atEnd() && tokenChar(s_[pos_]))
                ++pos_;
        }
        std::string_view t = s_.substr(start, pos_ - start);
        if (t.empty())
            fail("expected a value");
        if (isInteger(t) || isFloat(t) || isDateTime(t))
            return;
        pos_ = start;
        fail("not a value: " + std::string(t));
    }

    // Digits of `digit` class with single underscores between them, the whole of s.
    template <class Pred>
    static bool digitsWithUnderscores(std::string_view s, Pred digit) {
        // Demanding a digit at both ends also keeps s[i - 1] and s[i + 1] in range below. `1_000`
        // passes; `_1`, `1_` and `1__0` do not.
        if (s.empty() || !digit(s.front()) || !digit(s.back()))
            return false;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '_') {
                if (!digit(s[i - 1]) || !digit(s[i + 1]))
                    return false;
            } else if (!digit(s[i])) {
                return false;
            }
        }
        return true;
    }

    static bool isDecimalInt(std::string_view s) {
        if (!s.empty() && (s[0] == '+' || s[0] == '-'))
            s.remove_prefix(1);
        // `0` and `-0` pass, `012` and `0_1` do not.
        if (s.size() > 1 && s[0] == '0')
            return false;  // no leading zeros
        return digitsWithUnderscores(s, isDigit);
    }

    static bool isInteger(std::string_view s) {
        // The prefixed forms take no sign: `+0x1` goes on to isDecimalInt(), which refuses it for
        // its leading zero.
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
            std::string_view d = s.substr(2);
            if (s[1] == 'x')
                return digitsWithUnderscores(d, isHex);
            if (s[1] == 'o')
                return digitsWithUnderscores(d, [](char c) { return c >= '0' && c <= '7'; });
            return digitsWithUnderscores(d, [](char c) { return c == '0' || c == '1'; });
        }
        return isDecimalInt(s);
    }

    static bool isFloat(std::string_view s) {
        std::string_view u = s;
        if (!u.empty() && (u[0] == '+' || u[0] == '-'))
            u.remove_prefix(1);
        if (u == "inf" || u == "nan")
            return true;
        // Splits at the exponent, then at the dot. `-6.5e-1_0` gives the integer part -6, the
        // fraction 5 and, once its sign is gone, the exponent 1_0. With no exponent, e is npos and
        // the mantissa is all of s.
        size_t e = s.find_first_of("eE");
        std::string_view mantissa = s.substr(0, e);
        size_t dot = mantissa.find('.');
        if (dot == std::string_view::npos && e == std::string_view::npos)
            return false;
        if (!isDecimalInt(mantissa.substr(0, dot)))
            return false;
        // An empty fraction fails, so `5.` is refused, just as `.5` is for its empty integer part.
        if (dot != std::string_view::npos && !digitsWithUnderscores(mantissa.substr(dot + 1), isDigit))
            return false;
        if (e != std::string_view::npos) {
            std::string_view exp = s.substr(e + 1);
            if (!exp.empty() && (exp[0] == '+' || exp[0] == '-'))
                exp.remove_prefix(1);
            // Leading zeros are allowed in the exponent, unlike in the integer part: `1e06`
            // passes.
            if (!digitsWithUnderscores(exp, isDigit))
                return false;
        }
        return true;
    }

    // Writes *out only on success, so callers must not read it after a false result.
    static bool fixedDigits(std::string_view s, size_t at, size_t n, int* out) {
        if (at + n > s.size())
            return false;
        int v = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (!isDigit(s[i]))
                return false;
            v = v * 10 + (s[i] - '0');
        }
        *out = v;
        return true;
    }

    static bool isDate(std::string_view s) {
        int y, m, d;
        // The length is tested first, which keeps the fixed positions in range.
        if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !fixedDigits(s, 0, 4, &y) || !fixedDigits(s, 5, 2, &m) ||
            !fixedDigits(s, 8, 2, &d))
            return false;
        // February has 29 days here and the leap year test below takes the last one away where
        // needed: 2000-02-29 passes, 1900-02-29 does not.
        static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1])
            return false;
        bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        return !(m == 2 && d == 29 && !leap);
    }

    static bool isTime(std::string_view s) {
        int h, m, sec;
        if (s.size() < 8 || s[2] != ':' || s[5] != ':' || !fixedDigits(s, 0, 2, &h) || !fixedDigits(s, 3, 2, &m) ||
            !fixedDigits(s, 6, 2, &sec) || h > 23 || m > 59 || sec > 59)
            return false;
        if (s.size() == 8)
            return true;
        // A fraction needs at least one digit after the dot and may have any number of them.
        if (s[8] != '.' || s.size() == 9)
            return false;
        for (size_t i = 9; i < s.size(); ++i)
            if (!isDigit(s[i]))
                return false;
        return true;
    }

    static bool isDateTime(std::string_view s) {
        if (isDate(s) || isTime(s))
            return true;
        // 19 characters are the shortest date and time: 10 for the date, one separator, 8 for the
        // time.
        if (s.size() < 19 || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !isDate(s.substr(0, 10)))
            return false;
        std::string_view rest = s.substr(11);
        if (!rest.empty() && (rest.back() == 'Z' || rest.back() == 'z'))
            return isTime(rest.substr(0, rest.size() - 1));
        // An offset is the last six characters. In `1979-05-27T00:32:00-07:00` rest is
        // `00:32:00-07:00`, off is `-07:00`, and `00:32:00` goes to isTime().
        if (rest.size() > 6 && (rest[rest.size() - 6] == '+' || rest[rest.size() - 6] == '-')) {
            std::string_view off = rest.substr(rest.size() - 6);
            int oh, om;
            if (off[3] == ':' && fixedDigits(off, 1, 2, &oh) && fixedDigits(off, 4, 2, &om) && oh <= 23 && om <= 59)
                return isTime(rest.substr(0, rest.size() - 6));
            return false;
        }
        return isTime(rest);
    }

    std::string_view s_;
    size_t pos_ = 0;
    Node root_;
    TomlDocument doc_;
    // The path of the last header, put in front of the keys below it when their strings are
    // recorded.
    std::vector<std::string> currentPath_;
    bool inArray_ = false;  // inside a table array's element or an array value: not recorded
};

}  // namespace

// The result holds copies of the strings, so it may outlive `text`. Only ParseError becomes a
// failed result; other exceptions, such as a failed allocation, pass through.
base::Result<TomlDocument> ParseToml(std::string_view text) {
    Parser parser(text);
    try {
        return base::Result<TomlDocument>::Ok(parser.run());
    } catch (const ParseError& e) {
        return base::Result<TomlDocument>::Fail(base::Error::Msg(e.message));
    }
}

}  // namespace faults
