#pragma once

#include "core/ColorValue.h"
#include "core/text/StyledText.h"
#include "model/ClipContent.h"
#include "ui/preview/PreviewContent.h"

#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBrowser>
#include <QWidget>
#include <optional>

// The middles of the preview, one per kind of content. Each takes plain values and knows no clip store.

// A colour text shown as the colour, with its notations in the ink that reads on it.
class SwatchBody : public QWidget {
public:
    SwatchBody(const ColorValue& color, QWidget* parent = nullptr);
    const ColorValue& color() const { return value; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ColorValue value;
};

// Texts too long to lay out at once: plain, read-only, laid out as they scroll; a line too long for that is
// shown cut by soft breaks, which a copy leaves out. The text is handed over again only when the clip, its
// fingerprint or the font changes, so selection and scrolling survive.
class LargeTextBody : public QPlainTextEdit {
public:
    explicit LargeTextBody(QWidget* parent = nullptr);
    // Whether anything changed.
    bool apply(qint64 clipID, const QString& fingerprint, const QString& text, bool monospaced);
    // Back to the start of the text, caret and view.
    void rewind();

protected:
    QMimeData* createMimeDataFromSelection() const override;

private:
    struct Identity {
        qint64 clipID;
        QString fingerprint;
        bool monospaced;
        bool operator==(const Identity&) const = default;
    };
    std::optional<Identity> last;
};

// A text as a scrolling, selectable page: styled rich text, coloured code, or the plain text in the
// prose or the code font.
class TextBody : public QTextBrowser {
public:
    explicit TextBody(QWidget* parent = nullptr);
    enum class Font { prose, code };
    // Redraws only when something differs from what is shown.
    void show(const QString& plain, const std::optional<StyledText>& styled, Font font);
    // Back to the start of the text, caret and view.
    void rewind();
    bool showsStyledText() const { return shownStyled.has_value(); }

private:
    QString shownText;
    std::optional<StyledText> shownStyled;
    std::optional<Font> shownFont;
};

// An image fitted into the area on its backdrop (a checkerboard when it has transparency), with the
// recognised lines that match the search marked; the "photo" symbol while there is no image.
class ImageBody : public QWidget {
public:
    explicit ImageBody(QWidget* parent = nullptr);
    void setImage(const QImage& image, bool transparency);
    void setMarkedLines(const QList<PreviewContent::RecognizedLine>& lines);
    const QImage& image() const { return shown; }
    // The longest side in device pixels an image needs to fill this body sharply.
    static int pixelsFor(QSize area, qreal devicePixelRatio);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage shown;
    bool hasTransparency = false;
    QList<PreviewContent::RecognizedLine> lines;
};

// A file clip without a view of its own content: its thumbnail or the document symbol, its name and
// its paths.
class FileBody : public QWidget {
public:
    explicit FileBody(QWidget* parent = nullptr);
    void show(const ClipItem& clip, const QImage& thumbnail);
    // "3 files" for several, the name for one, the clip's text for none.
    static QString title(const ClipItem& clip);

private:
    class Picture;
    Picture* picture;
    QLabel* name;
    QLabel* paths;
};

// A single file's own content: its picture or first page, the beginning of its text, or its type's
// icon with its name, type, size and date.
class FileContentBody : public QWidget {
public:
    using Content = ClipContent::FileLook;
    FileContentBody(qint64 clipID, const QString& fingerprint, const Content& content, QWidget* parent = nullptr);
    // The facts line under the icon: type, size and date, those that are known.
    static QString details(const Content& content);
    QWidget* shown() const { return inner; }

private:
    QWidget* inner = nullptr;
};
