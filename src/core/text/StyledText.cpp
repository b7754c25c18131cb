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
        format.setFontFamilies(QStringList{f.family()});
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

StyledText::StyledText(QString text, const TextAttributes& attributes) : m_text(std::move(text)) {
    if (!m_text.isEmpty())
        m_runs.push_back(StyledRun{0, m_text.size(), attributes});
}

StyledText::StyledText(QString text, const std::vector<StyledRun>& runs) : m_text(std::move(text)) {
    if (m_text.isEmpty())
        return;
    // Fast path: runs already sorted and contiguous (what the readers and highlighters produce).
    bool contiguous = true;
    qsizetype expected = 0;
    for (const StyledRun& run : runs) {
        if (run.start != expected || run.length <= 0) {
            contiguous = false;
            break;
        }
        expected = run.end();
    }
    if (contiguous && expected == m_text.size()) {
        m_runs = runs;
        normalize();
        return;
    }
    m_runs.push_back(StyledRun{0, m_text.size(), {}});
    for (const StyledRun& run : runs)
        setAttributes(run.start, run.length, run.attributes);
}

void StyledText::normalize() {
    std::vector<StyledRun> merged;
    merged.reserve(m_runs.size());
    for (StyledRun& run : m_runs) {
        if (run.length <= 0)
            continue;
        if (!merged.empty() && merged.back().attributes == run.attributes)
            merged.back().length += run.length;
        else
            merged.push_back(std::move(run));
    }
    m_runs = std::move(merged);
}

TextAttributes StyledText::attributesAt(qsizetype position) const {
    if (position < 0 || position >= m_text.size())
        return {};
    auto it = std::upper_bound(m_runs.begin(), m_runs.end(), position,
                               [](qsizetype p, const StyledRun& r) { return p < r.start; });
    return std::prev(it)->attributes;
}

size_t StyledText::splitAt(qsizetype position) {
    if (position >= m_text.size())
        return m_runs.size();
    auto it = std::upper_bound(m_runs.begin(), m_runs.end(), position,
                               [](qsizetype p, const StyledRun& r) { return p < r.start; });
    size_t index = size_t(std::prev(it) - m_runs.begin());
    StyledRun& run = m_runs[index];
    if (run.start == position)
        return index;
    StyledRun tail{position, run.end() - position, run.attributes};
    run.length = position - run.start;
    m_runs.insert(m_runs.begin() + qsizetype(index) + 1, std::move(tail));
    return index + 1;
}

void StyledText::update(qsizetype start, qsizetype length, const std::function<void(TextAttributes&)>& change) {
    start = std::clamp<qsizetype>(start, 0, m_text.size());
    const qsizetype end = std::clamp<qsizetype>(start + std::max<qsizetype>(length, 0), start, m_text.size());
    if (start == end)
        return;
    const size_t first = splitAt(start);
    const size_t last = splitAt(end);
    for (size_t i = first; i < last; ++i)
        change(m_runs[i].attributes);
    normalize();
}

void StyledText::setAttributes(qsizetype start, qsizetype length, const TextAttributes& attributes) {
    update(start, length, [&](TextAttributes& a) { a = attributes; });
}

void StyledText::append(const QString& text, const TextAttributes& attributes) {
    if (text.isEmpty())
        return;
    const qsizetype start = m_text.size();
    m_text += text;
    if (!m_runs.empty() && m_runs.back().attributes == attributes)
        m_runs.back().length += text.size();
    else
        m_runs.push_back(StyledRun{start, text.size(), attributes});
}

void StyledText::append(const StyledText& other) {
    for (const StyledRun& run : other.m_runs)
        append(other.m_text.mid(run.start, run.length), run.attributes);
}

StyledText StyledText::mid(qsizetype start, qsizetype length) const {
    start = std::clamp<qsizetype>(start, 0, m_text.size());
    const qsizetype end = std::clamp<qsizetype>(start + std::max<qsizetype>(length, 0), start, m_text.size());
    StyledText result;
    result.m_text = m_text.mid(start, end - start);
    for (const StyledRun& run : m_runs) {
        const qsizetype s = std::max(run.start, start);
        const qsizetype e = std::min(run.end(), end);
        if (s < e)
            result.m_runs.push_back(StyledRun{s - start, e - s, run.attributes});
    }
    return result;
}
