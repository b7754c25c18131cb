/*
 * Keeps text as one string plus spans that point by number into a table of distinct attributes,
 * and turns fonts and attributes into Qt's drawing types. Range edits go through update(), which
 * splits spans at both ends of the range, interns the changed attributes and lets normalize()
 * merge neighbours that became alike. Positions are found by binary search, which needs spans that
 * are sorted, contiguous and start at 0. A style number has meaning only inside its own object, so
 * comparing and copying between objects goes through the attributes.
 */
#include "core/text/StyledText.h"

#include <QFont>
#include <QFontDatabase>
#include <QTextCharFormat>
#include <algorithm>

QFont StyledFont::toQFont() const {
    QFont font = family.isEmpty() ? QFontDatabase::systemFont(monospace ? QFontDatabase::FixedFont
                                                                        : QFontDatabase::GeneralFont)
                                  : QFont(family);
    if (!family.isEmpty() && monospace)
        font.setFixedPitch(true);
    // A size of 0 or less leaves the size the QFont already has, so the system font keeps its own.
    if (pointSize > 0)
        font.setPointSizeF(pointSize);
    font.setWeight(QFont::Weight(std::clamp(weight, 100, 900)));
    font.setItalic(italic);
    return font;
}

QTextCharFormat TextAttributes::toCharFormat() const {
    QTextCharFormat format;
    if (font) {
        const QFont f = font->toQFont();
        // Uses the resolved family rather than font->family, so an empty family becomes the name
        // of the system font.
        format.setFontFamilies(QStringList{f.family()});
        // Qt reports -1 here for a font sized in pixels; the format then gets no size at all.
        if (f.pointSizeF() > 0)
            format.setFontPointSize(f.pointSizeF());
        format.setFontWeight(f.weight());
        format.setFontItalic(font->italic);
        format.setFontFixedPitch(font->monospace);
    }
    if (foreground)
        format.setForeground(*foreground);
    if (background)
        format.setBackground(*background);
    switch (underline) {
    case UnderlineStyle::none:
        break;
    case UnderlineStyle::single:
    // QTextCharFormat has no thick or double underline, so both are drawn as a single line.
    case UnderlineStyle::thick:
    case UnderlineStyle::double_:
        format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
        break;
    case UnderlineStyle::dotted:
        format.setUnderlineStyle(QTextCharFormat::DotLine);
        break;
    case UnderlineStyle::dashed:
        format.setUnderlineStyle(QTextCharFormat::DashUnderline);
        break;
    case UnderlineStyle::wave:
        format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        break;
    }
    if (!link.isEmpty()) {
        format.setAnchor(true);
        format.setAnchorHref(link);
    }
    return format;
}

// Must stay in step with operator==: equal attributes have to give equal hashes, or intern() would
// miss styles it already holds. A collision does no harm, because QHash also compares the keys.
size_t qHash(const TextAttributes& a, size_t seed) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, a.font.has_value());
    if (a.font) {
        seed = combine(seed, a.font->family);
        seed = combine(seed, a.font->pointSize);
        seed = combine(seed, a.font->weight);
        // Packs the two flags into separate bits: italic is 1, monospace is 2, both together 3.
        seed = combine(seed, int(a.font->italic) | int(a.font->monospace) << 1);
    }
    seed = combine(seed, a.foreground ? a.foreground->rgba64().operator quint64() : quint64(1));
    seed = combine(seed, a.background ? a.background->rgba64().operator quint64() : quint64(1));
    seed = combine(seed, int(a.underline));
    return combine(seed, a.link);
}

StyledText::StyledText(QString text, const TextAttributes& attributes) : m_text(std::move(text)) {
    if (!m_text.isEmpty())
        m_spans.push_back(Span{0, m_text.size(), intern(attributes)});
}

StyledText::StyledText(QString text, const std::vector<StyledRun>& runs) : m_text(std::move(text)) {
    if (m_text.isEmpty())
        return;
    // Fast path: runs already sorted and contiguous.
    qsizetype expected = 0;
    for (const StyledRun& run : runs) {
        if (run.start != expected || run.length <= 0)
            break;
        expected = run.end();
    }
    if (expected == m_text.size()) {
        m_spans.reserve(runs.size());
        for (const StyledRun& run : runs)
            m_spans.push_back(Span{run.start, run.length, intern(run.attributes)});
        normalize();
        return;
    }
    // One plain span over the whole text comes first, so gaps between runs stay plain and
    // setAttributes() has spans to split. Applying the runs in the given order lets a later one
    // overwrite an earlier one.
    m_spans.push_back(Span{0, m_text.size(), intern({})});
    for (const StyledRun& run : runs)
        setAttributes(run.start, run.length, run.attributes);
}

// Returns the number of an equal style, adding the attributes if there is none. Up to eight styles
// are searched directly. Adding the ninth enters all nine into m_styleIndex, and from the tenth on
// each new style is entered singly, so above eight the hash must hold every entry of m_styles.
int StyledText::intern(const TextAttributes& attributes) {
    constexpr size_t linearLimit = 8;
    if (m_styles.size() <= linearLimit) {
        for (size_t i = m_styles.size(); i-- > 0;)
            if (m_styles[i] == attributes)
                return int(i);
    } else {
        const auto it = m_styleIndex.constFind(attributes);
        if (it != m_styleIndex.constEnd())
            return *it;
    }
    m_styles.push_back(attributes);
    const int index = int(m_styles.size() - 1);
    if (m_styles.size() == linearLimit + 1) {
        for (size_t i = 0; i < m_styles.size(); ++i)
            m_styleIndex.insert(m_styles[i], int(i));
    } else if (m_styles.size() > linearLimit + 1) {
        m_styleIndex.insert(attributes, index);
    }
    return index;
}

// The index must lie between 0 and runCount() - 1; it is not checked here.
StyledRun StyledText::run(qsizetype index) const {
    const Span& span = m_spans[size_t(index)];
    return StyledRun{span.start, span.length, m_styles[size_t(span.style)]};
}

std::vector<StyledRun> StyledText::runs() const {
    std::vector<StyledRun> out;
    out.reserve(m_spans.size());
    forEachRun([&](qsizetype start, qsizetype length, const TextAttributes& a) {
        out.push_back(StyledRun{start, length, a});
    });
    return out;
}

bool StyledText::operator==(const StyledText& other) const {
    if (m_text != other.m_text || m_spans.size() != other.m_spans.size())
        return false;
    for (size_t i = 0; i < m_spans.size(); ++i) {
        const Span& a = m_spans[i];
        const Span& b = other.m_spans[i];
        // The style numbers of two objects may differ for the same attributes, depending on the
        // order of interning, so the attributes themselves are compared.
        if (a.start != b.start || a.length != b.length ||
            m_styles[size_t(a.style)] != other.m_styles[size_t(b.style)])
            return false;
    }
    return true;
}

// Merges alike neighbours and drops empty spans, in place.
void StyledText::normalize() {
    // `out` is the next slot to write and never passes i, so no unread span is overwritten.
    // Lengths 3, 0, 2 with styles 1, 2, 1 become one span of length 5: the empty one is skipped
    // before the styles are compared.
    size_t out = 0;
    for (size_t i = 0; i < m_spans.size(); ++i) {
        if (m_spans[i].length <= 0)
            continue;
        if (out > 0 && m_spans[out - 1].style == m_spans[i].style) {
            m_spans[out - 1].length += m_spans[i].length;
            continue;
        }
        m_spans[out++] = m_spans[i];
    }
    m_spans.resize(out);
}

// Finds the first span that starts after the position and steps back one. With spans starting at 0
// and 5, position 4 gives index 0 and position 5 gives index 1. Needs a non-empty text and a
// position of at least 0, else there is nothing to step back to.
size_t StyledText::spanIndexAt(qsizetype position) const {
    auto it = std::upper_bound(m_spans.begin(), m_spans.end(), position,
                               [](qsizetype p, const Span& s) { return p < s.start; });
    return size_t(std::prev(it) - m_spans.begin());
}

TextAttributes StyledText::attributesAt(qsizetype position) const {
    if (position < 0 || position >= m_text.size())
        return {};
    return m_styles[size_t(m_spans[spanIndexAt(position)].style)];
}

size_t StyledText::splitAt(qsizetype position) {
    // The span count serves as the exclusive end index in update() when a range reaches the end of
    // the text.
    if (position >= m_text.size())
        return m_spans.size();
    const size_t index = spanIndexAt(position);
    Span& span = m_spans[index];
    if (span.start == position)
        return index;
    // The tail is computed before span.length is cut, as it needs the old length. The insert may
    // move the vector's storage, so `span` must not be used after it.
    const Span tail{position, span.start + span.length - position, span.style};
    span.length = position - span.start;
    m_spans.insert(m_spans.begin() + qsizetype(index) + 1, tail);
    return index + 1;
}

void StyledText::update(qsizetype start, qsizetype length, const std::function<void(TextAttributes&)>& change) {
    start = std::clamp<qsizetype>(start, 0, m_text.size());
    const qsizetype end = std::clamp<qsizetype>(start + std::max<qsizetype>(length, 0), start, m_text.size());
    if (start == end)
        return;
    // The start is split first, because a split at the end only inserts behind `first` and leaves
    // that index valid. For one span of 11 units and the range 6 to 11, `first` is 1 and `last` is
    // 2, so only the second half changes.
    const size_t first = splitAt(start);
    const size_t last = splitAt(end);
    for (size_t i = first; i < last; ++i) {
        // Works on a copy, since other spans may share the table entry.
        TextAttributes a = m_styles[size_t(m_spans[i].style)];
        change(a);
        m_spans[i].style = intern(a);
    }
    normalize();
}

void StyledText::setAttributes(qsizetype start, qsizetype length, const TextAttributes& attributes) {
    update(start, length, [&](TextAttributes& a) { a = attributes; });
}

void StyledText::append(QStringView text, const TextAttributes& attributes) {
    if (text.isEmpty())
        return;
    const qsizetype start = m_text.size();
    m_text += text;
    // Extending the last span when the attributes match keeps neighbours unlike without a call to
    // normalize().
    if (!m_spans.empty() && m_styles[size_t(m_spans.back().style)] == attributes)
        m_spans.back().length += text.size();
    else
        m_spans.push_back(Span{start, text.size(), intern(attributes)});
}

void StyledText::append(const StyledText& other) {
    other.forEachRun([&](qsizetype start, qsizetype length, const TextAttributes& a) {
        append(QStringView(other.m_text).mid(start, length), a);
    });
}

StyledText StyledText::mid(qsizetype start, qsizetype length) const {
    start = std::clamp<qsizetype>(start, 0, m_text.size());
    const qsizetype end = std::clamp<qsizetype>(start + std::max<qsizetype>(length, 0), start, m_text.size());
    StyledText result;
    result.m_text = m_text.mid(start, end - start);
    // Keeps the overlap of each span with the range, shifted to start at 0. Spans of 0 to 5 and 5
    // to 11 cut by mid(3, 4) give two spans of length 2, at 0 and 2. Only styles that occur in the
    // range enter the result's table.
    for (const Span& span : m_spans) {
        const qsizetype s = std::max(span.start, start);
        const qsizetype e = std::min(span.start + span.length, end);
        if (s < e)
            result.m_spans.push_back(Span{s - start, e - s, result.intern(m_styles[size_t(span.style)])});
    }
    return result;
}
