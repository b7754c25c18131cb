/*
 * Answers icon and colour requests from memory: icon() asks the locator once per id and remembers
 * a hit or a miss, and headerColor() builds on icon() and hands the picture to a worker thread.
 * Until the worker is back the caller gets the kind's colour, and headerColorChanged tells it to
 * ask again. The hashes and sets are touched only on this object's thread, the worker gets nothing
 * but an image, and applicationLaunched() lifts the marks that block another try.
 */
#include "ui/shared/AppIconCache.h"
#include "core/Futures.h"

#include "core/ClipTypes.h"
#include "ui/shared/AppColor.h"

#include <QFileInfo>
#include <QFuture>
#include <QPainter>
#include <QPixmap>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {
bool isEmpty(const std::optional<QString>& id) {
    return !id || id->isEmpty();
}

// A smaller picture is scaled up with its proportions kept and centred on a transparent square: 48
// x 24 becomes 64 x 32, drawn at (0, 16). A null pixmap is returned as it is.
QPixmap squarePixmap(const QIcon& icon) {
    const QSize side(AppIconCache::iconSide, AppIconCache::iconSide);
    QPixmap pixmap = icon.pixmap(side);
    if (pixmap.isNull() || pixmap.size() == side) {
        return pixmap;
    }
    QPixmap canvas(side);
    canvas.fill(Qt::transparent);
    const QPixmap scaled = pixmap.scaled(side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&canvas);
    painter.drawPixmap((side.width() - scaled.width()) / 2, (side.height() - scaled.height()) / 2, scaled);
    return canvas;
}
} // namespace

AppIconCache::AppIconCache(Locator locator, QThreadPool* pool, QObject* parent)
    : QObject(parent), locate(std::move(locator)), pool(pool ? pool : QThreadPool::globalInstance()) {}

AppIconCache::~AppIconCache() = default;

QIcon AppIconCache::icon(const std::optional<QString>& bundleID) {
    if (isEmpty(bundleID)) {
        return {};
    }
    const QString& id = *bundleID;
    if (auto it = icons.constFind(id); it != icons.constEnd()) {
        return *it;
    }
    if (missingIcons.contains(id)) {
        return {};
    }
    QIcon found = locate ? locate(id) : QIcon();
    if (found.isNull()) {
        missingIcons.insert(id);
        return {};
    }
    // Fixed at 64 x 64 so every view scales the same picture; themes may only have smaller sizes.
    QIcon sized(squarePixmap(found));
    icons.insert(id, sized);
    return sized;
}

QColor AppIconCache::headerColor(const std::optional<QString>& bundleID, ClipKind kind) {
    const QColor fallback = ClipKinds::fallbackColor(kind);
    if (isEmpty(bundleID)) {
        return fallback;
    }
    const QString& id = *bundleID;
    // A reference into the hash: it stays valid below because icon() does not touch colorBoxes,
    // where an insertion could move the slot.
    std::shared_ptr<ColorBox>& slot = colorBoxes[id];
    if (!slot) {
        slot = std::make_shared<ColorBox>();
    }
    if (slot->sampledColor) {
        return *slot->sampledColor;
    }
    if (sampledBundles.contains(id)) {
        return fallback;
    }
    // Stays marked whatever the outcome, so a failed sample is not repeated until the application starts.
    sampledBundles.insert(id);
    const QIcon appIcon = icon(id);
    if (appIcon.isNull()) {
        return fallback;
    }
    // Converted here because a QPixmap belongs to the GUI thread, while a QImage may be read by
    // the worker.
    const QImage bitmap = appIcon.pixmap(QSize(iconSide, iconSide)).toImage();
    if (bitmap.isNull()) {
        return fallback;
    }
    std::weak_ptr<ColorBox> box = slot;
    Futures::relay(QtConcurrent::run(pool, [bitmap] {
        return AppColor::vibrantRGB(bitmap);
    })).then(this, [this, id, box](std::optional<AppColor::Rgb> rgb) {
        auto current = colorBoxes.value(id);
        // The result counts only if the box it was sampled for is still the one in the table.
        if (!rgb || !current || current != box.lock()) {
            return;
        }
        const QColor color = AppColor::boostedColor(rgb->r, rgb->g, rgb->b);
        // A launch during a sample lifts the mark, so a second sample may bring the same colour;
        // it is not announced twice.
        if (current->sampledColor == color) {
            return;
        }
        current->sampledColor = color;
        Q_EMIT headerColorChanged(id);
    });
    return fallback;
}

void AppIconCache::applicationLaunched(const QString& bundleID) {
    if (bundleID.isEmpty()) {
        return;
    }
    // Only the marks go. icon() and headerColor() look at found icons and sampled colours first,
    // so those survive.
    missingIcons.remove(bundleID);
    sampledBundles.remove(bundleID);
}

QIcon AppIconCache::iconFromEntryValue(const QString& value) {
    if (value.isEmpty()) {
        return {};
    }
    if (QFileInfo(value).isAbsolute()) {
        QIcon icon(value);
        // QIcon(path) is never null; it is empty when the file gives no picture.
        return icon.availableSizes().isEmpty() && icon.pixmap(QSize(iconSide, iconSide)).isNull() ? QIcon() : icon;
    }
    return QIcon::fromTheme(value);
}
