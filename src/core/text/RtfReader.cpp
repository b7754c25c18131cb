/*
 * Reads RTF in one forward pass and collects its text as styled runs. The main loop splits the
 * input into braces, backslash controls and plain stretches; an opening brace saves the current
 * state, the matching closing one restores it. Control words change that state or produce
 * characters, and the state's destination decides whether text reaches the result, a font name, a
 * field instruction or nothing. Code-page bytes wait in a buffer until they can be decoded
 * together, so it has to be flushed before text that follows them is emitted. Font, colour and
 * field tables belong to the reader and outlive the groups that fill them.
 */
#include "core/text/RtfReader.h"
#include "core/text/HexDigit.h"

#include <QHash>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unicode/ucnv.h>
#include <vector>

namespace RtfReader {

namespace {

// RTF counts font sizes in half points, so 24 is 12 points.
constexpr int defaultFontSizeHalfPoints = 24;
constexpr int maxFontSizeHalfPoints = 3276; // 1638 points
constexpr int maxControlWordLength = 32;
// Ten digits cover the whole 32-bit range and cannot overflow the long long that gathers them.
constexpr int maxParameterDigits = 10;
constexpr int defaultCodepage = 1252;
constexpr int maxUnicodeSkip = 16;

// Where the text of the current group goes. Being part of the state, it ends with its group.
enum class Destination : uint8_t { text, skip, fontTable, colorTable, fieldInstruction };

// Everything scoped to a group: it is copied whole at an opening brace and restored at the closing
// one. A property that must survive its group belongs in Reader instead.
struct State {
    Destination destination = Destination::text;
    int font = -1; // -1: the document's default font
    int fontSize = defaultFontSizeHalfPoints;
    bool bold = false;
    bool italic = false;
    bool hidden = false;
    UnderlineStyle underline = UnderlineStyle::none;
    int foreground = 0;
    int background = 0;
    int unicodeSkip = 1;
    QString link;
};

struct FontEntry {
    QString name;
    bool monospace = false;
    int codepage = 0; // 0: the document's code page
};

// A field that is still open. The depth is the stack size when \field was read, which tells
// popGroup which closing brace ends it. An empty link that is set means the instruction named no
// target, and it is not worked out again.
struct Field {
    int depth = 0;
    QString instruction;
    std::optional<QString> link; // worked out once, at the first result
};

// Field instructions longer than this are not links we can use; the cap keeps their text bounded.
constexpr qsizetype maxFieldInstruction = 16 * 1024;

// The code pages we decode; anything else reads as Windows-1252, so hostile input cannot make us open
// converters without end.
int supportedCodepage(int codepage) {
    switch (codepage) {
    case 437: case 850: case 852: case 866: case 874: case 932: case 936: case 949: case 950: case 1250:
    case 1251: case 1252: case 1253: case 1254: case 1255: case 1256: case 1257: case 1258: case 1361:
    case 10000: case 65001:
        return codepage;
    default:
        return defaultCodepage;
    }
}

// The 0 for other charsets makes activeCodepage fall back to the document's code page.
int codepageForCharset(int charset) {
    switch (charset) {
    case 77:
        return 10000;
    case 128:
        return 932;
    case 129:
        return 949;
    case 130:
        return 1361;
    case 134:
        return 936;
    case 136:
        return 950;
    case 161:
        return 1253;
    case 162:
        return 1254;
    case 163:
        return 1258;
    case 177:
        return 1255;
    case 178:
        return 1256;
    case 186:
        return 1257;
    case 204:
        return 1251;
    case 222:
        return 874;
    case 238:
        return 1250;
    case 255:
        return 437;
    default:
        return 0;
    }
}

// The URL of a HYPERLINK field instruction: its first quoted argument, else its first word.
QString hyperlinkTarget(const QString& instruction) {
    const QString trimmed = instruction.trimmed();
    if (!trimmed.startsWith(QLatin1String("HYPERLINK"), Qt::CaseInsensitive))
        return {};
    // 9 is the length of HYPERLINK.
    QString rest = trimmed.mid(9).trimmed();
    // Switches such as \l (a bookmark) may precede the target.
    while (rest.startsWith(u'\\')) {
        // For \l "top" the space at index 2 ends the switch and leaves "top" in its quotes. A
        // switch with nothing after it gives no target.
        const qsizetype space = rest.indexOf(u' ');
        if (space < 0)
            return {};
        rest = rest.mid(space + 1).trimmed();
    }
    if (rest.startsWith(u'"')) {
        const qsizetype close = rest.indexOf(u'"', 1);
        // For "a b" x the closing quote is at index 4, so three characters are taken: a b. Without
        // a closing quote the rest of the instruction is the target.
        return close < 0 ? rest.mid(1) : rest.mid(1, close - 1);
    }
    const qsizetype space = rest.indexOf(u' ');
    return space < 0 ? rest : rest.left(space);
}

// Lets run return the usual document without rebuilding it. A high half directly followed by a low
// half is stepped over as one character.
bool isWellFormed(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return false;
    }
    return true;
}

// Works on its own copy and swaps one unit for one, so the length stays the same.
QString replaceLoneSurrogates(QString text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

class Reader {
public:
    // Keeps a pointer into the caller's bytes, which must stay alive and unchanged until run has
    // returned.
    explicit Reader(const QByteArray& input) : data(input.constData()), size(input.size()) {}
    // The map can hold null for a code page that could not be opened, hence the test.
    ~Reader() {
        for (UConverter* c : converters)
            if (c)
                ucnv_close(c);
    }

    std::optional<StyledText> run(QString* error);

private:
    const char* data;
    qsizetype size;
    qsizetype pos = 0;

    // The saved states of the enclosing groups; its size is the current nesting depth. The live
    // state is kept apart in `state`.
    std::vector<State> stack;
    State state;
    // Counts groups over the whole document and never goes down, so many shallow groups are
    // bounded as well as deep ones.
    qsizetype groups = 0;
    int documentCodepage = defaultCodepage;
    int defaultFont = 0;
    QHash<int, FontEntry> fonts;
    // The font number whose table entry is being read, or -1 between entries.
    int currentFontEntry = -1;
    std::vector<QColor> colors; // invalid: auto
    // Components of the colour entry being read; -1 means not given, which differs from an
    // explicit 0.
    int red = -1, green = -1, blue = -1;
    std::vector<Field> fields;
    QString failure;

    // Output.
    StyledText result;
    // Set when the style may have changed. Attributes are rebuilt only when text is next emitted,
    // so a row of style words costs one rebuild.
    bool styleDirty = true;
    TextAttributes currentAttributes;

    // Bytes of a code page awaiting decoding, and characters still to skip after \u.
    QByteArray pendingBytes;
    // The code page of all bytes now in pendingBytes; addByte flushes before it lets this change.
    int pendingCodepage = defaultCodepage;
    int skipCount = 0;
    QHash<int, UConverter*> converters;

    bool atEnd() const { return pos >= size; }

    // Text and field instructions follow the current font's charset. Font names are read in the
    // document's code page, since the fonts they describe are still being defined.
    int activeCodepage() const {
        if (state.destination == Destination::text || state.destination == Destination::fieldInstruction) {
            const auto it = fonts.constFind(state.font >= 0 ? state.font : defaultFont);
            if (it != fonts.constEnd() && it->codepage != 0)
                return it->codepage;
        }
        return documentCodepage;
    }

    // Opens a converter once per code page and keeps it until the reader is destroyed. A failure
    // is remembered as null, so it is not tried again.
    UConverter* converter(int codepage) {
        auto it = converters.constFind(codepage);
        if (it != converters.constEnd())
            return *it;
        UConverter* c = nullptr;
        QByteArray names[3];
        if (codepage == 10000)
            names[0] = "macintosh";
        else if (codepage == 65001)
            names[0] = "UTF-8";
        else {
            // For 1251 the names tried are cp1251, windows-1251 and finally windows-1252, which
            // keeps the text readable when ICU lacks the first two.
            names[0] = "cp" + QByteArray::number(codepage);
            names[1] = "windows-" + QByteArray::number(codepage);
        }
        names[2] = "windows-1252";
        for (const QByteArray& name : names) {
            if (name.isEmpty())
                continue;
            UErrorCode status = U_ZERO_ERROR;
            c = ucnv_open(name.constData(), &status);
            if (U_SUCCESS(status) && c)
                break;
            c = nullptr;
        }
        converters.insert(codepage, c);
        return c;
    }

    // Decodes the waiting bytes as one piece, because a multi-byte character arrives as separate
    // escapes: in code page 932, \'82\'a0 is a single character. The result goes through emitText,
    // so the destination and hidden flag of this moment apply; code that changes either flushes
    // first.
    void flushBytes() {
        if (pendingBytes.isEmpty())
            return;
        QString decoded;
        UConverter* c = converter(pendingCodepage);
        if (c) {
            ucnv_reset(c);
            std::vector<UChar> buffer(size_t(pendingBytes.size()) * 2 + 4);
            UErrorCode status = U_ZERO_ERROR;
            const int32_t n = ucnv_toUChars(c, buffer.data(), int32_t(buffer.size()), pendingBytes.constData(),
                                            int32_t(pendingBytes.size()), &status);
            if (U_SUCCESS(status))
                decoded = QString(reinterpret_cast<const QChar*>(buffer.data()), n);
        }
        // Without a converter, or after a failed conversion, each byte becomes the character of
        // the same number, so no text is lost.
        if (decoded.isNull())
            decoded = QString::fromLatin1(pendingBytes);
        pendingBytes.clear();
        emitText(decoded);
    }

    void addByte(char byte) {
        // Bytes that would be dropped later are not collected at all.
        if (state.hidden || state.destination == Destination::skip || state.destination == Destination::colorTable)
            return;
        const int codepage = activeCodepage();
        // The buffer has only one code page, so bytes of another one must wait until it is empty.
        if (!pendingBytes.isEmpty() && codepage != pendingCodepage)
            flushBytes();
        pendingCodepage = codepage;
        pendingBytes += byte;
    }

    // Turns the state into attributes, looking up font and colours in the tables read so far. An
    // unknown font number leaves the family empty.
    TextAttributes attributesOfState() const {
        TextAttributes a;
        StyledFont font;
        const auto it = fonts.constFind(state.font >= 0 ? state.font : defaultFont);
        if (it != fonts.constEnd()) {
            font.family = it->name;
            font.monospace = it->monospace;
        }
        // An odd count gives half a point: 25 becomes 12.5.
        font.pointSize = state.fontSize / 2.0;
        font.weight = state.bold ? StyledFont::boldWeight : StyledFont::regularWeight;
        font.italic = state.italic;
        a.font = font;
        // Index 0, an index past the table and an auto entry all leave the colour unset.
        if (state.foreground > 0 && size_t(state.foreground) < colors.size() && colors[size_t(state.foreground)].isValid())
            a.foreground = colors[size_t(state.foreground)];
        if (state.background > 0 && size_t(state.background) < colors.size() && colors[size_t(state.background)].isValid())
            a.background = colors[size_t(state.background)];
        a.underline = state.underline;
        a.link = state.link;
        return a;
    }

    // The single way out for decoded text. It does not flush, because flushBytes itself calls it;
    // callers with newer text must flush before calling it.
    void emitText(QStringView chars) {
        if (chars.isEmpty() || state.hidden)
            return;
        switch (state.destination) {
        case Destination::skip:
        case Destination::colorTable:
            return;
        case Destination::fontTable:
            fontTableText(chars);
            return;
        case Destination::fieldInstruction:
            if (!fields.empty())
                if (fields.back().instruction.size() < maxFieldInstruction)
                    fields.back().instruction += chars.left(maxFieldInstruction - fields.back().instruction.size());
            return;
        case Destination::text:
            break;
        }
        if (styleDirty) {
            currentAttributes = attributesOfState();
            styleDirty = false;
        }
        result.append(chars, currentAttributes);
    }

    // Flushing first keeps the order: bytes read before this character also come out before it.
    void emitChar(char16_t c) {
        flushBytes();
        const QChar ch(c);
        emitText(QStringView(&ch, 1));
    }

    // A name can arrive in several pieces, so it is appended to until a semicolon closes the
    // entry. Later text is ignored until the next \f opens another.
    void fontTableText(QStringView chars) {
        if (currentFontEntry < 0)
            return;
        FontEntry& entry = fonts[currentFontEntry];
        for (QChar c : chars) {
            if (c == u';') {
                entry.name = entry.name.trimmed();
                currentFontEntry = -1; // entry complete
                return;
            }
            entry.name += c;
        }
    }

    bool pushGroup() {
        flushBytes();
        skipCount = 0;
        if (++groups > maxGroups) {
            failure = QStringLiteral("The RTF document has too many groups.");
            return false;
        }
        if (int(stack.size()) >= maxDepth) {
            failure = QStringLiteral("The RTF document is nested too deeply.");
            return false;
        }
        stack.push_back(state);
        return true;
    }

    // False at the end of the document (the outermost group closed).
    bool popGroup() {
        // Must come before the state is restored, so that waiting bytes still get the style and
        // destination of the group that is closing.
        flushBytes();
        skipCount = 0;
        // Covers an entry whose group closes without the final semicolon.
        if (state.destination == Destination::fontTable && currentFontEntry >= 0) {
            fonts[currentFontEntry].name = fonts[currentFontEntry].name.trimmed();
            currentFontEntry = -1;
        }
        // Taken before the pop, to match the depth stored by \field. A field group directly inside
        // the document group is read with two states on the stack, and its own closing brace still
        // sees two, while groups inside it see three or more.
        const int depth = int(stack.size());
        if (!fields.empty() && fields.back().depth == depth)
            fields.pop_back();
        if (stack.empty())
            return false;
        state = std::move(stack.back());
        stack.pop_back();
        styleDirty = true;
        // The stack runs empty when the document group's own state is taken off, which ends the
        // reading.
        return !stack.empty();
    }

    // Called at each semicolon of the colour table. For ;\red255\green0\blue0; entry 0 is auto and
    // entry 1 is red, so \cf1 selects red. Components left out of a partly given entry clamp from
    // -1 to 0.
    void finishColorEntry() {
        if (red < 0 && green < 0 && blue < 0)
            colors.push_back(QColor());
        else
            colors.push_back(QColor(std::clamp(red, 0, 255), std::clamp(green, 0, 255), std::clamp(blue, 0, 255)));
        red = green = blue = -1;
    }

    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // After a backslash. Returns false when reading must stop (a bound was exceeded).
    bool controlSymbolOrWord(bool& ignorableDestination);
    void controlWord(const char* word, int length, bool hasParameter, long long parameter,
                     bool& ignorableDestination);
    // Counts one skipped character after \u; true when it was swallowed.
    bool swallowSkipped() {
        if (skipCount <= 0)
            return false;
        --skipCount;
        return true;
    }
};

bool Reader::controlSymbolOrWord(bool& ignorableDestination) {
    if (atEnd())
        return true;
    const char c = data[pos];
    if (!isLetter(c)) {
        ++pos;
        if (c == '\'') {
            int hi = pos < size ? hexDigitValue(data[pos]) : -1;
            int lo = pos + 1 < size ? hexDigitValue(data[pos + 1]) : -1;
            if (hi >= 0 && lo >= 0) {
                pos += 2;
                if (!swallowSkipped())
                    addByte(char(hi * 16 + lo));
            } else if (hi >= 0) {
                pos += 1;
            }
            return true;
        }
        if (swallowSkipped())
            return true;
        switch (c) {
        case '\\':
        case '{':
        case '}':
            flushBytes();
            emitChar(char16_t(uchar(c)));
            break;
        case '~':
            emitChar(0x00A0);
            break;
        case '_':
            emitChar(0x2011);
            break;
        case '-': // optional hyphen
            break;
        case '*':
            // Only noted here; the next control word consumes it, while a brace or plain text
            // cancels it in run.
            ignorableDestination = true;
            break;
        case '\n':
        case '\r':
            // A backslash before a line break means a paragraph end, unlike a bare line break,
            // which run ignores.
            emitChar(u'\n');
            break;
        case '\t':
            emitChar(u'\t');
            break;
        default:
            break;
        }
        return true;
    }

    const qsizetype wordStart = pos;
    while (pos < size && isLetter(data[pos]))
        ++pos;
    const int wordLength = int(pos - wordStart);
    bool negative = false;
    bool hasParameter = false;
    long long parameter = 0;
    // The minus belongs to the word only when a digit follows; otherwise it is left to be read as
    // text.
    if (pos < size && data[pos] == '-' && pos + 1 < size && isDigit(data[pos + 1])) {
        negative = true;
        ++pos;
    }
    int digits = 0;
    while (pos < size && isDigit(data[pos])) {
        hasParameter = true;
        // Further digits are consumed but not added, so they neither overflow the value nor turn
        // up as text.
        if (digits < maxParameterDigits)
            parameter = parameter * 10 + (data[pos] - '0');
        ++digits;
        ++pos;
    }
    // Makes the later conversion to int lossless: 9999999999 becomes 2147483647.
    parameter = std::clamp<long long>(negative ? -parameter : parameter, INT32_MIN, INT32_MAX);
    // One space only ends the control word and is part of it; a second space would be text.
    if (pos < size && data[pos] == ' ')
        ++pos;

    if (skipCount > 0 && !(wordLength == 3 && std::memcmp(data + wordStart, "bin", 3) == 0)) {
        --skipCount;
        return true;
    }
    if (wordLength > maxControlWordLength)
        return true;
    controlWord(data + wordStart, wordLength, hasParameter, parameter, ignorableDestination);
    return true;
}

// One value per action rather than per spelling: several RTF words can share a value, as
// \highlight and \cb do.
enum class Word {
    u, uc, bin, f, fs, b, i, ul, ulnone, uldb, ulth, uld, uldash, ulwave, cf, cb, v, plain, red,
    green, blue, fonttbl, colortbl, fmodern, fprq, fcharset, ansicpg, mac, pc, pca, deff, field, fldinst, fldrslt,
    character, skipDestination
};

struct WordInfo {
    Word word;
    char16_t character = 0; // for Word::character
};

// The table is built on the first call and only read afterwards. Its keys are views of string
// literals, which live as long as the program. Names match case-sensitively, as RTF words do.
const WordInfo* lookupWord(std::string_view name) {
    static const std::unordered_map<std::string_view, WordInfo> table = [] {
        std::unordered_map<std::string_view, WordInfo> t;
        for (auto n : {"par", "row", "page", "sect"})
            t[n] = {Word::character, u'\n'};
        t["line"] = {Word::character, 0x2028};
        // Cells end in a tab and rows in a line feed, so a table comes out as tab-separated lines.
        for (auto n : {"tab", "cell", "nestcell"})
            t[n] = {Word::character, u'\t'};
        t["emdash"] = {Word::character, 0x2014};
        t["endash"] = {Word::character, 0x2013};
        t["bullet"] = {Word::character, 0x2022};
        t["lquote"] = {Word::character, 0x2018};
        t["rquote"] = {Word::character, 0x2019};
        t["ldblquote"] = {Word::character, 0x201C};
        t["rdblquote"] = {Word::character, 0x201D};
        t["emspace"] = {Word::character, 0x2003};
        t["enspace"] = {Word::character, 0x2002};
        t["qmspace"] = {Word::character, 0x2005};
        t["zwj"] = {Word::character, 0x200D};
        t["zwnj"] = {Word::character, 0x200C};
        t["u"] = {Word::u};
        t["uc"] = {Word::uc};
        t["bin"] = {Word::bin};
        t["f"] = {Word::f};
        t["fs"] = {Word::fs};
        t["b"] = {Word::b};
        t["i"] = {Word::i};
        t["ul"] = {Word::ul};
        t["ulw"] = {Word::ul};
        t["ulnone"] = {Word::ulnone};
        t["uldb"] = {Word::uldb};
        for (auto n : {"ulth", "ulthd", "ulthdash", "ulthldash", "ulthdashd", "ulthdashdd"})
            t[n] = {Word::ulth};
        t["uld"] = {Word::uld};
        for (auto n : {"uldash", "uldashd", "uldashdd", "ulldash"})
            t[n] = {Word::uldash};
        for (auto n : {"ulwave", "ulhwave", "ululdbwave"})
            t[n] = {Word::ulwave};
        t["cf"] = {Word::cf};
        for (auto n : {"cb", "highlight", "chcbpat"})
            t[n] = {Word::cb};
        t["v"] = {Word::v};
        t["plain"] = {Word::plain};
        t["red"] = {Word::red};
        t["green"] = {Word::green};
        t["blue"] = {Word::blue};
        t["fonttbl"] = {Word::fonttbl};
        t["colortbl"] = {Word::colortbl};
        t["fmodern"] = {Word::fmodern};
        t["fprq"] = {Word::fprq};
        t["fcharset"] = {Word::fcharset};
        t["ansicpg"] = {Word::ansicpg};
        t["mac"] = {Word::mac};
        t["pc"] = {Word::pc};
        t["pca"] = {Word::pca};
        t["deff"] = {Word::deff};
        t["field"] = {Word::field};
        t["fldinst"] = {Word::fldinst};
        t["fldrslt"] = {Word::fldrslt};
        // Groups whose content is not body text, such as styles, headers and pictures; without
        // these entries their text would leak into the result.
        for (auto n : {"stylesheet", "info", "pict", "object", "header", "headerl", "headerr", "headerf", "footer",
                       "footerl", "footerr", "footerf", "footnote", "annotation", "xe", "tc", "txe", "rxe",
                       "listtable", "listoverridetable", "revtbl", "rsidtbl", "filetbl", "themedata",
                       "colorschememapping", "datastore", "latentstyles", "xmlnstbl", "generator", "userprops",
                       "docvar", "nonshppict", "private", "bkmkstart", "bkmkend", "pgdsctbl", "mmathPr"})
            t[n] = {Word::skipDestination};
        return t;
    }();
    const auto it = table.find(name);
    return it == table.end() ? nullptr : &it->second;
}

void Reader::controlWord(const char* word, int length, bool hasParameter, long long parameter,
                         bool& ignorableDestination) {
    const WordInfo* info = lookupWord(std::string_view(word, size_t(length)));
    const int value = int(parameter);
    // A bare \b and \b1 switch on, \b0 switches off.
    const bool on = !hasParameter || value != 0;

    // A group that begins with \* and a destination we do not know is skipped whole.
    if (ignorableDestination) {
        ignorableDestination = false;
        flushBytes();
        // After \* only \fldinst is read, and not inside a group already being skipped. Any other
        // word, even one in the table, turns the group into a skipped one.
        if (state.destination != Destination::skip && info && info->word == Word::fldinst)
            state.destination = Destination::fieldInstruction;
        else
            state.destination = Destination::skip;
        return;
    }
    if (!info)
        return;
    // Inside a skipped destination only \bin matters (it says how many raw bytes follow).
    if (state.destination == Destination::skip && info->word != Word::bin)
        return;
    const bool inFontTable = state.destination == Destination::fontTable && currentFontEntry >= 0;

    switch (info->word) {
    case Word::character:
        emitChar(info->character);
        break;
    case Word::u: {
        flushBytes();
        long long unit = parameter;
        // RTF writes code units above 32767 as negative numbers: -3913 becomes 61623. Values still
        // out of range give no character, but their fallback is skipped all the same.
        if (unit < 0)
            unit += 65536;
        if (unit >= 0 && unit <= 0xFFFF)
            emitChar(char16_t(unit));
        skipCount = state.unicodeSkip;
        break;
    }
    case Word::uc:
        state.unicodeSkip = std::clamp(value, 0, maxUnicodeSkip);
        break;
    case Word::bin:
        flushBytes();
        // The position is already past the word and its space. Clamping to the bytes left keeps it
        // inside the input, and a negative count moves nothing.
        pos += hasParameter ? std::clamp<qsizetype>(parameter, 0, size - pos) : 0;
        break;
    case Word::f:
        // Waiting bytes belong to the previous font or, in the font table, to the previous entry's
        // name.
        flushBytes();
        if (state.destination == Destination::fontTable) {
            currentFontEntry = value;
            // A number defined twice starts from an empty entry, so the later definition replaces
            // the earlier one.
            fonts[value] = FontEntry{};
        } else {
            state.font = value;
            styleDirty = true;
        }
        break;
    case Word::fs:
        // A missing, zero or negative size means the default of 12 points.
        state.fontSize = value > 0 ? std::min(value, maxFontSizeHalfPoints) : defaultFontSizeHalfPoints;
        styleDirty = true;
        break;
    case Word::b:
        state.bold = on;
        styleDirty = true;
        break;
    case Word::i:
        state.italic = on;
        styleDirty = true;
        break;
    case Word::ul:
        state.underline = on ? UnderlineStyle::single : UnderlineStyle::none;
        styleDirty = true;
        break;
    case Word::ulnone:
        state.underline = UnderlineStyle::none;
        styleDirty = true;
        break;
    case Word::uldb:
        state.underline = on ? UnderlineStyle::double_ : UnderlineStyle::none;
        styleDirty = true;
        break;
    case Word::ulth:
        state.underline = on ? UnderlineStyle::thick : UnderlineStyle::none;
        styleDirty = true;
        break;
    case Word::uld:
        state.underline = on ? UnderlineStyle::dotted : UnderlineStyle::none;
        styleDirty = true;
        break;
    case Word::uldash:
        state.underline = on ? UnderlineStyle::dashed : UnderlineStyle::none;
        styleDirty = true;
        break;
    case Word::ulwave:
        state.underline = on ? UnderlineStyle::wave : UnderlineStyle::none;
        styleDirty = true;
        break;
    case Word::cf:
        state.foreground = std::max(value, 0);
        styleDirty = true;
        break;
    case Word::cb:
        state.background = std::max(value, 0);
        styleDirty = true;
        break;
    case Word::v:
        // Must precede the change: emitText drops everything while hidden is set, including bytes
        // read before \v.
        flushBytes();
        state.hidden = on;
        break;
    case Word::plain:
        state.font = -1;
        state.fontSize = defaultFontSizeHalfPoints;
        state.bold = state.italic = state.hidden = false;
        state.underline = UnderlineStyle::none;
        state.foreground = state.background = 0;
        styleDirty = true;
        break;
    case Word::red:
        red = value;
        break;
    case Word::green:
        green = value;
        break;
    case Word::blue:
        blue = value;
        break;
    case Word::fonttbl:
        flushBytes();
        state.destination = Destination::fontTable;
        break;
    case Word::colortbl:
        flushBytes();
        state.destination = Destination::colorTable;
        break;
    case Word::fmodern:
        if (inFontTable)
            fonts[currentFontEntry].monospace = true;
        break;
    case Word::fprq:
        // In RTF pitch 1 is fixed width, a second way besides \fmodern for a font to count as
        // monospaced.
        if (inFontTable && value == 1)
            fonts[currentFontEntry].monospace = true;
        break;
    case Word::fcharset:
        if (inFontTable)
            fonts[currentFontEntry].codepage = codepageForCharset(value);
        break;
    case Word::ansicpg:
        // Kept in the reader, not in the state, so a closing brace does not undo it.
        documentCodepage = supportedCodepage(value);
        break;
    case Word::mac:
        documentCodepage = 10000;
        break;
    case Word::pc:
        documentCodepage = 437;
        break;
    case Word::pca:
        documentCodepage = 850;
        break;
    case Word::deff:
        defaultFont = value;
        styleDirty = true;
        break;
    case Word::field:
        flushBytes();
        fields.push_back(Field{int(stack.size()), {}});
        break;
    case Word::fldinst:
        flushBytes();
        state.destination = Destination::fieldInstruction;
        break;
    case Word::fldrslt:
        flushBytes();
        state.destination = Destination::text;
        if (!fields.empty()) {
            Field& field = fields.back();
            // The instruction has to be read by now, which RTF ensures by placing it before the
            // result. Later results of the same field reuse the stored link.
            if (!field.link)
                field.link = hyperlinkTarget(field.instruction);
            // Groups inside the result inherit the link with the copied state, and it ends with
            // the result's group.
            state.link = *field.link;
            styleDirty = true;
        }
        break;
    case Word::skipDestination:
        flushBytes();
        state.destination = Destination::skip;
        break;
    }
}

std::optional<StyledText> Reader::run(QString* error) {
    auto fail = [&](const QString& message) -> std::optional<StyledText> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    if (size > maxInputBytes)
        return fail(QStringLiteral("The RTF document is too large."));
    qsizetype start = 0;
    // White space before the opening brace is tolerated.
    while (start < size && (data[start] == ' ' || data[start] == '\t' || data[start] == '\r' || data[start] == '\n'))
        ++start;
    // The length test comes first, so memcmp never reads past the end of short input.
    if (size - start < 5 || std::memcmp(data + start, "{\\rtf", 5) != 0)
        return fail(QStringLiteral("The data is not an RTF document."));
    pos = start + 1;
    // The document group's brace is taken here, not by pushGroup. Its entry is what popGroup needs
    // to recognise the end of the document.
    stack.push_back(State{}); // the document group
    ++groups;

    bool ignorableDestination = false;
    bool documentOpen = true;
    // Bytes after the closing brace of the document are ignored. Input that ends early is no
    // error: the text read so far is returned.
    while (documentOpen && pos < size) {
        const char c = data[pos];
        switch (c) {
        case '{':
            ++pos;
            ignorableDestination = false;
            if (!pushGroup())
                return fail(failure);
            break;
        case '}':
            ++pos;
            ignorableDestination = false;
            documentOpen = popGroup();
            break;
        case '\\':
            ++pos;
            if (!controlSymbolOrWord(ignorableDestination))
                return fail(failure);
            break;
        case '\r':
        case '\n':
            // Line breaks in the source are only layout; they are no text and leave a pending \*
            // or skip count untouched.
            ++pos;
            break;
        default: {
            ignorableDestination = false;
            // A run of ordinary characters at once.
            qsizetype end = pos;
            while (end < size) {
                const char d = data[end];
                if (d == '{' || d == '}' || d == '\\' || d == '\r' || d == '\n')
                    break;
                ++end;
            }
            while (pos < end && skipCount > 0) {
                --skipCount;
                ++pos;
            }
            if (state.destination == Destination::colorTable) {
                // Only semicolons matter in the colour table; the components come in through
                // control words.
                for (qsizetype i = pos; i < end; ++i)
                    if (data[i] == ';')
                        finishColorEntry();
            } else if (state.destination != Destination::skip && !state.hidden) {
                qsizetype runStart = pos;
                for (qsizetype i = pos; i < end; ++i) {
                    const uchar b = uchar(data[i]);
                    // Plain ASCII is emitted directly, and other bytes split the stretch. In
                    // "caf", byte 0xE9, "!", the first part is emitted, the byte waits for
                    // decoding, and the "!" flushes it before being emitted itself.
                    if (b >= 0x80 || b < 0x20) {
                        if (i > runStart) {
                            flushBytes();
                            emitText(QString::fromLatin1(data + runStart, i - runStart));
                        }
                        if (b >= 0x80)
                            addByte(char(b));
                        else if (b == '\t')
                            emitChar(u'\t');
                        runStart = i + 1;
                    }
                }
                if (end > runStart) {
                    flushBytes();
                    emitText(QString::fromLatin1(data + runStart, end - runStart));
                }
            }
            pos = end;
            break;
        }
        }
    }
    // Needed for input that ends inside a group, where no closing brace has flushed the last
    // bytes.
    flushBytes();

    // \u may have produced lone surrogate halves; replace them so that the text is well formed.
    if (!isWellFormed(result.text())) {
        // Rebuilt run by run, so that each run keeps its attributes.
        StyledText repaired;
        result.forEachRun([&](qsizetype start, qsizetype length, const TextAttributes& a) {
            repaired.append(replaceLoneSurrogates(result.text().mid(start, length)), a);
        });
        return repaired;
    }
    // A member is not moved implicitly on return, so without this the whole text would be copied.
    return std::move(result);
}

} // namespace

// Each call has its own reader, so tables and converters are not shared between documents.
std::optional<StyledText> read(const QByteArray& rtf, QString* error) {
    Reader reader(rtf);
    return reader.run(error);
}

} // namespace RtfReader
