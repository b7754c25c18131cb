#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include "core/ClipTypes.h"
#include "ui/cards/CardPainter.h"
#include "ui/shared/BackgroundLoader.h"

#include <QHash>
#include <QImage>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

class QThreadPool;

// The background half of the cards: pictures (image, file and link cards) and decoded rich text are
// loaded off the main thread, each task tied to what it loads (the blob, and for rich text the
// scheme and whether styled text shows at all). When a card shows something else, or goes out of
// view, its running task's result is dropped; the shared caches keep it either way, so the next
// card to ask finds it at once.
class CardViewTasks : public QObject {
    Q_OBJECT
public:
    // The heavy work; the defaults read the thumbnail cache and decode the RTF blob. Thread-safe.
    struct Loaders {
        std::function<QImage(const ClipItem& clip, const QString& blobsDir, const QString& thumbsDir)> picture;
        std::function<std::optional<StyledText>(const QString& blobsDir, const QString& blobName, bool dark)> richText;
    };

    explicit CardViewTasks(QThreadPool* pool = nullptr, Loaders loaders = {}, QObject* parent = nullptr);
    ~CardViewTasks() override;

    // What the card shows now, from its state or the shared caches; starts the loading it needs.
    CardBodyData prepare(const ClipItem& clip, const CardScene& scene);
    // Forgets the cards that are no longer built; their running tasks' results are dropped.
    void keepOnly(const QSet<qint64>& clipIDs);
    int runningCount() const { return loads.runningCount(); }

Q_SIGNALS:
    // A task stored a result for a card that still shows it: paint again.
    void loaded(qint64 clipID);

private:
    struct Slot {
        // The blob the picture was (or is being) loaded for; none before the first load.
        std::optional<std::optional<QString>> picturePath;
        QImage picture;
        std::optional<QString> richKey;
        std::optional<StyledText> richText;
        QString pendingRichKey;
    };
    void loadPicture(const ClipItem& clip, const CardScene& scene, Slot& slot);
    void loadRichText(const ClipItem& clip, const CardScene& scene, Slot& slot);

    Loaders loaders;
    BackgroundLoader loads;
    QHash<qint64, Slot> slots_;
};
