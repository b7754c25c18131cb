#pragma once

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QThreadPool;
// Moc reads headers as C++17 and cannot parse ClipTypes.h.
enum class ClipKind;

// Icons of the applications clips were copied from, and the header colour sampled from each icon.
// Main thread only; the colour is sampled on a worker thread, once per application.
class AppIconCache : public QObject {
    Q_OBJECT
public:
    // The icon of an installed application by its desktop-file id; a null icon when none is installed.
    using Locator = std::function<QIcon(const QString& bundleID)>;

    static constexpr int iconSide = 64;

    explicit AppIconCache(Locator locator, QThreadPool* pool = nullptr, QObject* parent = nullptr);
    ~AppIconCache() override;

    // A 64 x 64 icon; a null icon for an absent or empty id, or an application that is not installed.
    // A miss is remembered until that application is seen running.
    QIcon icon(const std::optional<QString>& bundleID);

    // The colour sampled from the application's icon, else the kind's colour. The first request for an
    // application starts the sampling; headerColorChanged tells when its colour arrives.
    QColor headerColor(const std::optional<QString>& bundleID, ClipKind kind);

    // An application with this id started: a missing icon or a colourless sample is tried again at the
    // next request. Found icons and sampled colours stay.
    void applicationLaunched(const QString& bundleID);

    // A desktop entry's Icon value: an absolute image path, else a name in the icon theme. Null when
    // neither gives an icon.
    static QIcon iconFromEntryValue(const QString& value);

Q_SIGNALS:
    void headerColorChanged(const QString& bundleID);

private:
    struct ColorBox {
        std::optional<QColor> sampledColor;
    };

    Locator locate;
    QThreadPool* pool;
    QHash<QString, QIcon> icons;
    QSet<QString> missingIcons;
    QHash<QString, std::shared_ptr<ColorBox>> colorBoxes;
    QSet<QString> sampledBundles;
};
