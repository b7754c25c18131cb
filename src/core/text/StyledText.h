#pragma once

#include <QColor>
#include <QHash>
#include <QString>
#include <QStringView>
#include <functional>
#include <optional>
#include <vector>

class QFont;
class QTextCharFormat;

// Styled text: plain text plus runs of character attributes. This is the one rich-text model of the
// application: capture decodes RTF/HTML into it, the cards and the preview draw it, paste and the editor write
// it back out (RtfWriter).
//
// Positions and lengths are UTF-16 code units of text(), as in QString.
//
//   StyledText s("Hello world");                       // one run without attributes
//   TextAttributes bold;
//   bold.font = StyledFont{"Helvetica", 12, StyledFont::boldWeight};
//   s.setAttributes(0, 5, bold);                        // "Hello" bold, " world" plain
//   s.update(6, 5, [](TextAttributes& a) { a.link = "https://example.com"; });
//   for (const StyledRun& r : s.runs()) { ... r.start, r.length, r.attributes ... }        // copies
//   s.forEachRun([](qsizetype start, qsizetype length, const TextAttributes& a) { ... }); // no copies
//
// Readers and writers: RtfReader::read / RtfWriter::write (RTF), HtmlReader::read (HTML). For drawing,
// StyledFont::toQFont() and TextAttributes::toCharFormat() give Qt's types.

// A font as the text asks for it. An empty family means the system font (or, with `monospace`, the
// system's monospaced font); the drawing code resolves it.
struct StyledFont {
    static constexpr int regularWeight = 400;
    static constexpr int semiboldWeight = 600;
    static constexpr int boldWeight = 700;

    QString family;             // empty: the system font
    double pointSize = 0;       // points; 0 or less: the default size of the drawing code
    int weight = regularWeight; // CSS scale 100...900, as QFont::Weight
    bool italic = false;
    bool monospace = false; // fixed-pitch trait (a monospaced family or the system monospaced font)

    bool isBold() const { return weight >= semiboldWeight; }
    bool operator==(const StyledFont&) const = default;

    // A QFont for drawing (needs a QGuiApplication for the system fonts).
    QFont toQFont() const;
};

struct TextAttributes;
size_t qHash(const TextAttributes& attributes, size_t seed = 0);

enum class UnderlineStyle { none, single, double_, thick, dotted, dashed, wave };

// The attributes of one run. Absent optionals mean "not set" (the drawing code's default).
struct TextAttributes {
    std::optional<StyledFont> font;
    std::optional<QColor> foreground; // sRGB
    std::optional<QColor> background; // sRGB
    UnderlineStyle underline = UnderlineStyle::none;
    QString link; // empty: no link

    bool isPlain() const { return *this == TextAttributes{}; }
    bool operator==(const TextAttributes&) const = default;

    // A QTextCharFormat for QTextLayout/QTextDocument drawing.
    QTextCharFormat toCharFormat() const;
};

struct StyledRun {
    qsizetype start = 0;
    qsizetype length = 0;
    TextAttributes attributes;
    qsizetype end() const { return start + length; }
    bool operator==(const StyledRun&) const = default;
};

class StyledText {
public:
    StyledText() = default;
    // The whole text in one run of `attributes`.
    explicit StyledText(QString text, const TextAttributes& attributes = {});
    // Text with given runs. Runs may be in any order and leave gaps (gaps get plain attributes); overlapping
    // runs are applied in order, later ones winning. Ranges are clipped to the text.
    StyledText(QString text, const std::vector<StyledRun>& runs);

    const QString& text() const { return m_text; }
    qsizetype length() const { return m_text.size(); }
    bool isEmpty() const { return m_text.isEmpty(); }

    // The runs: sorted, contiguous, covering the whole text, never empty, and no two neighbours alike.
    // An empty text has no runs. Runs share their attributes internally, so a text with thousands of runs in a
    // dozen styles stays small; run() and runs() hand out copies, forEachRun() does not copy.
    qsizetype runCount() const { return qsizetype(m_spans.size()); }
    StyledRun run(qsizetype index) const;
    std::vector<StyledRun> runs() const;
    // Calls visit(start, length, const TextAttributes&) for every run in order.
    template <typename F> void forEachRun(F&& visit) const {
        for (const Span& span : m_spans)
            visit(span.start, span.length, m_styles[size_t(span.style)]);
    }

    // The attributes at a position (plain attributes outside the text).
    TextAttributes attributesAt(qsizetype position) const;

    // Replaces the attributes of a range (clipped to the text).
    void setAttributes(qsizetype start, qsizetype length, const TextAttributes& attributes);
    // Changes the attributes of every run inside a range, e.g. to set one attribute and keep the others.
    void update(qsizetype start, qsizetype length, const std::function<void(TextAttributes&)>& change);

    // Appends text with its attributes.
    void append(QStringView text, const TextAttributes& attributes = {});
    void append(const QString& text, const TextAttributes& attributes = {}) { append(QStringView(text), attributes); }
    void append(const StyledText& other);

    // A copy of a range (clipped to the text), with positions starting at 0.
    StyledText mid(qsizetype start, qsizetype length) const;

    // Same text and same runs.
    bool operator==(const StyledText& other) const;

private:
    struct Span {
        qsizetype start;
        qsizetype length;
        int style; // index into m_styles
    };
    int intern(const TextAttributes& attributes);
    void normalize();
    // Splits the span containing `position` so that a span starts there; returns that span's index.
    size_t splitAt(qsizetype position);
    size_t spanIndexAt(qsizetype position) const;

    QString m_text;
    std::vector<Span> m_spans;
    std::vector<TextAttributes> m_styles; // distinct attributes, some possibly unused after edits
    QHash<TextAttributes, int> m_styleIndex; // built once there are more than a few styles
};
