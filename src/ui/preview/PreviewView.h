#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include "core/ClipTypes.h"
#include "core/text/CodeLanguage.h"
#include "core/text/StyledText.h"
#include "model/ClipContent.h"
#include "ui/preview/PreviewBodies.h"
#include "ui/preview/PreviewContent.h"
#include "ui/preview/PreviewControls.h"
#include "ui/shared/BackgroundLoader.h"

#include <QAbstractButton>
#include <QImage>
#include <QUrl>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class AppIconCache;
class AppModel;
class UserDefaults;
class ImageToolButton;
class NotificationCenter;
class PreviewButton;
class QRPopup;
class WebPageHelper;
class SettingsButton;
class QHBoxLayout;
class QLabel;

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
        // The text recognised in an image clip; absent while none is stored.
        std::function<std::optional<ClipContent::RecognizedText>(qint64 clipID)> recognized;
    };

    // What the header's buttons do; the window that shows the view supplies them. Missing ones do nothing.
    struct Actions {
        std::function<void()> close;
        std::function<void()> copy;
        std::function<void()> paste;
        // One text onto the clipboard, confirmed with the copy sound and message.
        std::function<void(const QString& text, bool concealed)> copyText;
    };

    PreviewView(AppModel& model, NotificationCenter& notifications, Loaders loaders = {}, QWidget* parent = nullptr);
    ~PreviewView() override;

    void setClip(const ClipItem& clip);
    const std::optional<ClipItem>& clip() const { return current; }
    // A text shown opens at its start: called as the preview opens, since the same text keeps its place while
    // the preview stays open.
    void rewind();
    // Rounded corners need a compositor to blend them; without one the frame is square.
    void setRoundedCorners(bool rounded);

    void setActions(Actions actions) { this->actions = std::move(actions); }
    // Where link pages are shown; without it a link shows its notice only (snapshots, tests).
    void setWebPages(WebPageHelper* helper);

    // The page address of a link clip: its trimmed text when that is an http or https address.
    static std::optional<QUrl> webURL(const ClipItem& clip);
    // What Open in Browser opens: a link's trimmed text when it is http, https, mailto or tel.
    static std::optional<QUrl> openableLinkURL(const ClipItem& clip);
    // A link's page shows without asking unless the clip is (or may be) concealed or link previews are off.
    static bool defaultShowsPage(const ClipItem& clip, const ClipContent& content, const UserDefaults& settings);
    bool showsPage() const;
    // The clip whose page is loading, if any.
    std::optional<qint64> loadingClip() const { return loadingClipID; }
    // The source application's icon in the footer; without a cache, the "app" symbol.
    void setAppIcons(AppIconCache* icons);
    // The footer's key hint follows the panel: up and down beside a side panel, left and right otherwise.
    void setPanelPosition(PanelPosition position);

    // The header row holds the title and the age; the clip's actions go after them.
    QHBoxLayout* headerRow() const { return header; }
    QHBoxLayout* footerRow() const { return footer; }
    // The current middle (for tests and the bench).
    QWidget* body() const { return middle; }
    // The controls, for tests and snapshots.
    PreviewButton* qrButton() const { return qr; }
    PreviewButton* copyTextButton() const { return copyText; }
    SettingsButton* copyButton() const { return copy; }
    SettingsButton* pasteButton() const { return paste; }
    QAbstractButton* closeButton() const { return closer; }
    QWidget* fileActionRow() const { return fileRow; }
    PreviewButton* openWithButton() const { return openWith; }
    PreviewButton* revealButton() const { return reveal; }
    QWidget* imageTools() const { return tools; }
    QList<ImageToolButton*> imageToolButtons() const;
    // The footer's labels in order, the hidden ones left out: source, size, meta, hint, date.
    QStringList footerTexts() const;
    QLabel* dateLabel() const { return date; }
    // The open QR card, else null.
    QRPopup* qrPopup() const { return popup; }
    void toggleQRCode();
    // Copies the recognised text of the image shown, marked concealed unless the store says it is not.
    void copyRecognizedText();

    // Loads started and not yet applied or dropped.
    int pendingLoads() const { return loads.runningCount(); }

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
    bool eventFilter(QObject* watched, QEvent* event) override;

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
    void relabel();
    void buildControls(QWidget* headerBar, QWidget* footerBar);
    void updateControls();
    void placeTools();
    std::optional<QString> shownRecognizedText() const;

    AppModel& model;
    Loaders loaders;
    BackgroundLoader loads;
    std::optional<ClipItem> current;
    QString shownIdentity;
    bool roundedCorners = true;

    QHBoxLayout* header = nullptr;
    QHBoxLayout* footer = nullptr;
    QLabel* title = nullptr;
    QLabel* age = nullptr;
    Actions actions;
    AppIconCache* icons = nullptr;
    WebPageHelper* pages = nullptr;
    std::optional<qint64> explicitlyLoadedClipID;
    std::optional<qint64> loadingClipID;
    QPointer<QObject> wiredPage;
    PanelPosition position = PanelPosition::bottom;
    PreviewButton* qr = nullptr;
    PreviewButton* copyText = nullptr;
    SettingsButton* copy = nullptr;
    SettingsButton* paste = nullptr;
    QAbstractButton* closer = nullptr;
    QPointer<QRPopup> popup;
    QWidget* fileRow = nullptr;
    PreviewButton* openWith = nullptr;
    PreviewButton* reveal = nullptr;
    QWidget* tools = nullptr;
    QWidget* source = nullptr;
    QLabel* sourceIcon = nullptr;
    QLabel* sourceName = nullptr;
    QWidget* characters = nullptr;
    QLabel* charactersText = nullptr;
    QWidget* meta = nullptr;
    QLabel* metaText = nullptr;
    QLabel* hint = nullptr;
    QLabel* date = nullptr;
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
