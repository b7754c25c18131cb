/*
 * Turns JSON text into a tree of nodes and writes that tree back in either layout. The parser is a
 * recursive descent over one shared cursor: a parse function starts with the cursor on the first
 * character of its value and, on success, leaves it just past the last. There is no backtracking,
 * so a false from any level ends the whole parse and the half-filled tree is dropped. Strings are
 * decoded on the way in and escaped again on the way out, while numbers and words travel as source
 * text.
 */
#include "core/text/JsonFormatter.h"
#include "core/text/HexDigit.h"

#include <QSet>
#include <algorithm>
#include <memory>
#include <vector>

namespace JsonFormatter {

namespace {

// In an object, keys[i] names items[i]; in an array keys stays empty. The two vectors must grow
// together, because the writer indexes both with the same number.
struct Node {
    enum Kind { object, array, string, literal } kind = literal;
    QString text; // decoded string, or the literal's lexeme (number, true, false, null)
    std::vector<QString> keys; // object: one per value in items
    std::vector<Node> items;
};

class Parser {
public:
    // Keeps only a view, so the caller's text must outlive the parser.
    explicit Parser(QStringView text) : s(text) {}

    bool parseDocument(Node& root) {
        skipSpace();
        if (!parseValue(root, 0))
            return false;
        skipSpace();
        // Anything left after the root value is an error: in "[1] x" the cursor stops at index 4
        // of 5, so the result is false.
        return pos == s.size();
    }

private:
    QStringView s;
    qsizetype pos = 0;

    bool atEnd() const { return pos >= s.size(); }
    // The 0 given at the end matches no token, so callers can test for a character without a
    // bounds check of their own.
    char16_t peek() const { return atEnd() ? 0 : s[pos].unicode(); }

    void skipSpace() {
        while (!atEnd()) {
            const char16_t c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            ++pos;
        }
    }

    bool parseValue(Node& node, int depth) {
        // The root has depth 0 and each container passes depth + 1 to its members, so a value at
        // depth 512 is accepted and one at 513 refused. The limit also bounds the recursion of the
        // writer.
        if (depth > maxDepth)
            return false;
        switch (peek()) {
        case '{':
            return parseObject(node, depth);
        case '[':
            return parseArray(node, depth);
        case '"':
            node.kind = Node::string;
            return parseString(node.text);
        case 't':
            return parseWord(node, u"true");
        case 'f':
            return parseWord(node, u"false");
        case 'n':
            return parseWord(node, u"null");
        default:
            return parseNumber(node);
        }
    }

    bool parseWord(Node& node, QStringView word) {
        // mid() clips at the end of the text, so a truncated word such as "tru" compares unequal
        // instead of reading past the end.
        if (s.mid(pos, word.size()) != word)
            return false;
        node.kind = Node::literal;
        node.text = word.toString();
        pos += word.size();
        return true;
    }

    static bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }

    bool parseNumber(Node& node) {
        const qsizetype start = pos;
        if (peek() == '-')
            ++pos;
        // A leading zero stands alone. For "012" the cursor stops after the 0, and the caller then
        // refuses the 1 because it expects a comma, a closing bracket or the end.
        if (peek() == '0') {
            ++pos;
        } else if (isDigit(peek())) {
            while (isDigit(peek()))
                ++pos;
        } else {
            return false;
        }
        if (peek() == '.') {
            ++pos;
            if (!isDigit(peek()))
                return false;
            while (isDigit(peek()))
                ++pos;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos;
            if (peek() == '+' || peek() == '-')
                ++pos;
            if (!isDigit(peek()))
                return false;
            while (isDigit(peek()))
                ++pos;
        }
        node.kind = Node::literal;
        // The number is never converted, so 1.50 keeps its last zero and 1e400 cannot overflow.
        node.text = s.mid(start, pos - start).toString();
        return true;
    }

    bool parseHex4(char16_t& out) {
        // Checked before the loop, which indexes s[pos + i] directly. The cursor moves only after
        // all four digits have proved valid.
        if (pos + 4 > s.size())
            return false;
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexDigitValue(s[pos + i].unicode());
            if (h < 0)
                return false;
            // For 00e9 the value runs 0, 0, 14, 14 * 16 + 9 = 233.
            value = value * 16 + h;
        }
        pos += 4;
        out = char16_t(value);
        return true;
    }

    bool parseString(QString& out) {
        ++pos; // opening quote
        out.clear();
        // Unescaped characters are copied a stretch at a time. For ab\nc, "ab" is appended at the
        // backslash, then the line feed, and the next stretch starts at c; runStart must therefore
        // move past every escape.
        qsizetype runStart = pos;
        while (true) {
            if (atEnd())
                return false;
            const char16_t c = peek();
            if (c == '"') {
                out += s.mid(runStart, pos - runStart);
                ++pos;
                break;
            }
            // JSON allows control characters in a string only as escapes, so a raw tab or line
            // feed is an error.
            if (c < 0x20)
                return false;
            if (c != '\\') {
                ++pos;
                continue;
            }
            out += s.mid(runStart, pos - runStart);
            ++pos;
            if (atEnd())
                return false;
            const char16_t e = peek();
            ++pos;
            switch (e) {
            case '"':
                out += u'"';
                break;
            case '\\':
                out += u'\\';
                break;
            case '/':
                out += u'/';
                break;
            case 'b':
                out += u'\b';
                break;
            case 'f':
                out += u'\f';
                break;
            case 'n':
                out += u'\n';
                break;
            case 'r':
                out += u'\r';
                break;
            case 't':
                out += u'\t';
                break;
            case 'u': {
                char16_t unit;
                if (!parseHex4(unit))
                    return false;
                if (QChar::isHighSurrogate(unit)) {
                    char16_t low;
                    if (s.mid(pos, 2) != u"\\u")
                        return false;
                    pos += 2;
                    if (!parseHex4(low) || !QChar::isLowSurrogate(low))
                        return false;
                    out += QChar(unit);
                    out += QChar(low);
                } else if (QChar::isLowSurrogate(unit)) {
                    return false;
                } else {
                    out += QChar(unit);
                }
                break;
            }
            default:
                return false;
            }
            runStart = pos;
        }
        // A raw lone surrogate cannot be written out as UTF-8 either.
        for (qsizetype i = 0; i < out.size(); ++i) {
            if (out[i].isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate())
                ++i;
            else if (out[i].isSurrogate())
                return false;
        }
        return true;
    }

    bool parseObject(Node& node, int depth) {
        node.kind = Node::object;
        ++pos;
        skipSpace();
        if (peek() == '}') {
            ++pos;
            return true;
        }
        QSet<QString> keys;
        while (true) {
            skipSpace();
            // This runs again after every comma, so a trailing comma as in {"a":1,} fails here on
            // the closing brace.
            if (peek() != '"')
                return false;
            QString key;
            if (!parseString(key))
                return false;
            if (keys.contains(key))
                return false;
            keys.insert(key);
            skipSpace();
            if (peek() != ':')
                return false;
            ++pos;
            skipSpace();
            Node value;
            if (!parseValue(value, depth + 1))
                return false;
            node.keys.push_back(std::move(key));
            node.items.push_back(std::move(value));
            skipSpace();
            if (peek() == ',') {
                ++pos;
                continue;
            }
            if (peek() == '}') {
                ++pos;
                return true;
            }
            return false;
        }
    }

    bool parseArray(Node& node, int depth) {
        node.kind = Node::array;
        ++pos;
        skipSpace();
        if (peek() == ']') {
            ++pos;
            return true;
        }
        while (true) {
            skipSpace();
            Node value;
            // After a comma a value is required: in [1,] the bracket falls through to parseNumber,
            // which refuses it.
            if (!parseValue(value, depth + 1))
                return false;
            node.items.push_back(std::move(value));
            skipSpace();
            if (peek() == ',') {
                ++pos;
                continue;
            }
            if (peek() == ']') {
                ++pos;
                return true;
            }
            return false;
        }
    }
};

void writeString(QString& out, const QString& value) {
    out += u'"';
    for (QChar ch : value) {
        const char16_t c = ch.unicode();
        switch (c) {
        case '"':
            out += u"\\\"";
            break;
        case '\\':
            out += u"\\\\";
            break;
        case '\n':
            out += u"\\n";
            break;
        case '\r':
            out += u"\\r";
            break;
        case '\t':
            out += u"\\t";
            break;
        case '\b':
            out += u"\\b";
            break;
        case '\f':
            out += u"\\f";
            break;
        default:
            if (c < 0x20)
                out += QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0'));
            else
                out += ch;
        }
    }
    out += u'"';
}

void indent(QString& out, int level) { out.append(QString(level * 2, u' ')); }

// The level is that of the container's own closing bracket; members go one level deeper. Only
// containers start new lines, so a scalar follows its key or indentation directly.
void write(QString& out, const Node& node, Layout layout, int level) {
    const bool pretty = layout == Layout::pretty;
    switch (node.kind) {
    case Node::literal:
        out += node.text;
        return;
    case Node::string:
        writeString(out, node.text);
        return;
    case Node::array: {
        if (node.items.empty()) {
            out += u"[]";
            return;
        }
        out += u'[';
        for (size_t i = 0; i < node.items.size(); ++i) {
            if (i > 0)
                out += u',';
            if (pretty) {
                out += u'\n';
                indent(out, level + 1);
            }
            write(out, node.items[i], layout, level + 1);
        }
        if (pretty) {
            out += u'\n';
            indent(out, level);
        }
        out += u']';
        return;
    }
    case Node::object: {
        if (node.items.empty()) {
            out += u"{}";
            return;
        }
        // Sorts indexes instead of the members, since the node is const and keys and items must
        // stay paired. Keys are unique after parsing, so the order is fully determined even though
        // std::sort is not stable.
        std::vector<size_t> order(node.items.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        if (pretty)
            std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return node.keys[a] < node.keys[b]; });
        out += u'{';
        for (size_t i = 0; i < order.size(); ++i) {
            if (i > 0)
                out += u',';
            if (pretty) {
                out += u'\n';
                indent(out, level + 1);
            }
            writeString(out, node.keys[order[i]]);
            out += pretty ? u" : " : u":";
            write(out, node.items[order[i]], layout, level + 1);
        }
        if (pretty) {
            out += u'\n';
            indent(out, level);
        }
        out += u'}';
        return;
    }
    }
}

} // namespace

std::optional<QString> format(QStringView text, Layout layout) {
    Node root;
    Parser parser(text);
    if (!parser.parseDocument(root))
        return std::nullopt;
    if (root.kind != Node::object && root.kind != Node::array)
        return std::nullopt;
    QString out;
    // A guess at the final size that saves reallocations; deeply indented output may still grow
    // past it.
    out.reserve(text.size() + text.size() / 4);
    write(out, root, layout, 0);
    return out;
}

// Builds the same tree as format and discards it, so both accept the same grammar apart from a
// scalar root.
bool isValid(QStringView text) {
    Node root;
    Parser parser(text);
    return parser.parseDocument(root);
}

} // namespace JsonFormatter
