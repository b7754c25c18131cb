#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include "core/ClipTypes.h"
#include "core/text/CodeLanguage.h"
#include "core/text/StyledText.h"
#include "model/ClipContent.h"
#include "ui/preview/PreviewBodies.h"
#include "ui/preview/PreviewContent.h"

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class AppModel;
class NotificationCenter;
class QHBoxLayout;
class QLabel;
class QThreadPool;

// One clip shown whole: a header with its title and age, the content by kind, a footer. It shows at once
// what is at hand (loaded values, the render caches shared with the cards, cached thumbnails) and loads
// the rest on a thread pool; a result is applied only while the clip, its payload and the colour scheme
// are still those it was loaded for.
class PreviewView : public QWidget {
    Q_OBJECT
public:
    // The slow reads, run on the pool; tests replace them.
    struct Loaders {
        // The image of an image clip, its longer side at most `maxPixel`; null when it cannot be had.
        std::function<QImage(const ClipItem& clip, int maxPixel)> image;
        // What a single file holds; absent when it does not exist.
        std::function<std::optional<ClipContent::FileLook>(const QString& path, int maxPixel)> file;
    };

    PreviewView(AppModel& model, NotificationCenter& notifications, Loaders loaders = {}, QWidget* parent = nullptr);
    ~PreviewView() override;

    void setClip(const ClipItem& clip);
    const std::optional<ClipItem>& clip() const { return current; }
    // Rounded corners need a compositor to blend them; without one the frame is square.
    void setRoundedCorners(bool rounded);

    // The header row holds the title and the age; the clip's actions go after them.
    QHBoxLayout* headerRow() const { return header; }
    QHBoxLayout* footerRow() const { return footer; }
    // The current middle (for tests and the bench).
    QWidget* body() const { return middle; }
    // Loads started and not yet applied or dropped.
    int pendingLoads() const { return pending; }

    static constexpr double headerHeight = 54;
    static constexpr double footerHeight = 40;
    static constexpr double cornerRadius = 22;
    // How long a file's disk may take to answer before the file is described by its name alone.
    static constexpr int fileDeadlineMs = 2000;

Q_SIGNALS:
    // A load's result was applied or dropped.
    void loadFinished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool dark() const;
    QString identity() const;
    void resetLoaded();
    void rebuild();
    void refresh();
    void startLoads();
    void loadCode(const ClipItem& clip, CodeLanguage language);
    void loadRichText(const ClipItem& clip);
    void loadImage(const ClipItem& clip);
    void loadFileThumbnail(const ClipItem& clip);
    void loadFile(const ClipItem& clip);
    int shapeNow() const;
    void loadRecognizedText(const ClipItem& clip);
    template <class T> void runLoad(std::function<T()> work, std::function<void(T)> apply);
    void relabel();

    AppModel& model;
    Loaders loaders;
    QThreadPool* pool;
    std::optional<ClipItem> current;
    QString shownIdentity;
    bool roundedCorners = true;
    int pending = 0;

    QHBoxLayout* header = nullptr;
    QHBoxLayout* footer = nullptr;
    QLabel* title = nullptr;
    QLabel* age = nullptr;
    QWidget* middleHolder = nullptr;
    QPointer<QWidget> middle;
    ClipKind middleKind = ClipKind::text;
    int middleShape = -1;

    QString loadedImageKey;
    QImage loadedImage;
    bool loadedImageHasTransparency = false;
    QString loadedCodeKey;
    std::optional<StyledText> loadedCode;
    QString loadedRichTextKey;
    std::optional<StyledText> loadedRichText;
    QString loadedFileKey;
    std::optional<ClipContent::FileLook> loadedFile;
    QString recognizedKey;
    std::optional<ClipContent::RecognizedText> recognized;
    int recognitionRevision = 0;
};
