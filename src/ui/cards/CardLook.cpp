/*
 * Turns a clip and the model's state into the sizes, colours and short texts a card is drawn with.
 * The functions keep no state of their own, and where several conditions hold at once the order of
 * the tests decides which one wins. CardPainter asks them while painting and adds no rules for
 * selection, hover or badges that would compete with them. Neutral borders and shadows are
 * translucent black or white, while selection and reordering take their colours from Theme.
 */
#include "ui/cards/CardLook.h"

#include "core/ColorValue.h"
#include "core/L10n.h"
#include "model/AppModel.h"
#include "ui/panel/PanelGeometry.h"
#include "ui/shared/Look.h"

#include <algorithm>
#include <cmath>

namespace CardLook {

namespace {
QColor white(double alpha) {
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}
QColor black(double alpha) {
    return QColor::fromRgbF(0, 0, 0, float(alpha));
}
} // namespace

// Heights are worked from the outside in: a custom height of 300 leaves a body of 252 and a text
// area of 216, which gives 12 text lines at 18 each and 13 code lines at 16. On low cards the
// minimums of 5 and 6 lines take over, so the counts stay positive even when the text area does
// not.
BodyMetrics bodyMetrics(CardDensity density, std::optional<double> customWidth, std::optional<double> customHeight) {
    const PanelDensityMetrics& m = PanelMetrics::of(density);
    BodyMetrics out;
    out.cardWidth = customWidth.value_or(m.cardWidth);
    out.bodyHeight = customHeight ? *customHeight - headerHeight : m.bodyHeight;
    out.textArea = out.bodyHeight - footerHeight;
    out.textLines = std::max(5, static_cast<int>(out.textArea / 18));
    out.codeLines = std::max(6, static_cast<int>(out.textArea / 16));
    return out;
}

// An unset style compares unequal to the literal, so it counts as vibrant.
bool isVibrantHeader(const std::optional<QString>& storedStyle) {
    return storedStyle != QStringLiteral("subtle");
}

std::optional<QColor> pinboardColor(const ClipItem& clip, const QList<Pinboard>& pinboards) {
    if (!clip.pinboardID)
        return std::nullopt;
    for (const Pinboard& p : pinboards) {
        if (p.id == *clip.pinboardID)
            return PinboardPalette::color(p.colorIndex);
    }
    // An id that matches no listed pinboard gives no colour, and CardPainter::headerColor() then
    // falls back to the icon cache or the kind.
    return std::nullopt;
}

bool showsPinboardDot(bool vibrant, bool hasPinboardColor, bool historyShown) {
    return hasPinboardColor && (!vibrant || historyShown);
}

bool isOnColorBackground(const ClipItem& clip) {
    if (clip.kind == ClipKind::image)
        return true;
    return clip.kind == ClipKind::text && ColorValue::parse(clip.text).has_value();
}

// Reordering outranks selection, and hover only strengthens the neutral border of a card in
// neither state.
QColor borderColor(Appearance a, bool selected, bool hovered, bool reorderTargeted) {
    if (reorderTargeted)
        return Theme::brandAccentDeep(a);
    if (selected)
        return Theme::brandAccent(a);
    if (a == Appearance::dark)
        return white(hovered ? 0.18 : 0.1);
    return black(hovered ? 0.13 : 0.07);
}

double borderWidth(bool selected, bool reorderTargeted) {
    return selected || reorderTargeted ? 2.5 : 1;
}

Shadow shadow(Appearance a, bool selected, bool hovered) {
    QColor color;
    if (selected)
        color = Look::withAlpha(Theme::brandAccent(a), 0.32);
    else if (a == Appearance::dark)
        color = black(0.42);
    else
        color = black(hovered ? 0.14 : 0.08);
    if (selected)
        return {color, 13, 4};
    if (hovered)
        return {color, 11, 4};
    return {color, 6, 2};
}

double lift(bool selected, bool hovered) {
    return hovered && !selected ? 2.5 : 0;
}

QString modifierGlyph(ModifierChoice choice) {
    // Linux names rather than the other platform's key glyphs.
    return ModifierChoices::display(choice) + QLatin1Char('+');
}

CornerBadge cornerBadge(bool multiSelection, bool selected, const QHash<qint64, int>& order, qint64 clipID,
                        int cardIndex, ModifierChoice quickPaste) {
    // The stored order counts from 0, so a value of 2 is shown as 3. An id missing from the hash
    // is read as 0 and shown as 1.
    if (multiSelection && selected)
        return {CornerBadge::Kind::selectionOrder, QString::number(order.value(clipID, 0) + 1)};
    if (multiSelection)
        return {CornerBadge::Kind::unselectedCircle, {}};
    // Index 0 shows the digit 1 and index 8 the digit 9; a negative index or one from 9 up gets no
    // badge.
    if (cardIndex >= 0 && cardIndex < quickPasteCards)
        return {CornerBadge::Kind::quickPaste, modifierGlyph(quickPaste) + QString::number(cardIndex + 1)};
    return {};
}

QString kindSymbol(ClipKind kind) {
    switch (kind) {
    case ClipKind::text:
        return QStringLiteral("text.alignleft");
    case ClipKind::richText:
        return QStringLiteral("textformat");
    case ClipKind::image:
        return QStringLiteral("photo");
    case ClipKind::file:
        return QStringLiteral("doc");
    case ClipKind::link:
        return QStringLiteral("link");
    }
    return {};
}

UploadBadge uploadBadge(const UploadState& state) {
    switch (state.kind) {
    case UploadState::Kind::uploaded:
        return {QStringLiteral("link"), L10n::t(QStringLiteral("Uploaded to your bucket"))};
    case UploadState::Kind::failed:
        return {QStringLiteral("exclamationmark.triangle.fill"), L10n::t(QStringLiteral("Upload failed"))};
    case UploadState::Kind::uploading:
        return {QString(), L10n::t(QStringLiteral("Uploading…"))};
    }
    return {};
}

QString suggestionTooltip(const std::optional<QString>& appName) {
    // The name goes in after translation, so the lookup key is the same for every application.
    if (appName && !appName->isEmpty())
        return L10n::t(QStringLiteral("Suggested for %@")).replace(QStringLiteral("%@"), *appName);
    return L10n::t(QStringLiteral("Suggested"));
}

} // namespace CardLook
