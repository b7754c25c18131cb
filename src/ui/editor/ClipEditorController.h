#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include "model/CommandNeighbours.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

class ClipEditorDocument;
class ClipEditorView;
class ClipEditorWindow;
class EditorPasteReader;
class FloatingWindows;
class Pasteboard;
class QScreen;
class QWidget;

// What the editor asks of the rest of the application.
class ClipEditorHost {
public:
    virtual ~ClipEditorHost() = default;
    // The stored RTF of a rich-text clip; none when it has none or it cannot be read.
    virtual std::optional<QByteArray> richTextData(const ClipItem& clip) = 0;
    virtual EditOutcome applyEdit(const ClipItem& clip, const QString& text, const std::optional<QString>& title,
                                  const std::optional<QByteArray>& richText) = 0;
    virtual EditOutcome applyRename(const ClipItem& clip, const std::optional<QString>& title) = 0;
    // The new clip's id, or none when nothing was stored.
    virtual std::optional<qint64> createTextItem(const QString& text, const std::optional<QString>& title,
                                                 std::optional<qint64> pinboardID) = 0;
    // Brings the panel back, focusing this clip once it is listed.
    virtual void showPanel(std::optional<qint64> focus) = 0;
    virtual void beep() = 0;
    // The screen the editor opens on (the panel's); none for the primary one.
    virtual QScreen* screen() { return nullptr; }
    // The program's pasteboard, which pastes into the editor read; none reads Qt's clipboard.
    virtual Pasteboard* pasteboard() { return nullptr; }
};

// The one clip editor: opens its window, hands a save to the host and brings the panel back when the
// editor ends, whichever way it ends, exactly once.
class ClipEditorController : public QObject, public ClipEditorControl {
    Q_OBJECT
public:
    static constexpr int renameWidth = 440;
    static constexpr int renameHeight = 170;
    static constexpr int editWidth = 600;
    static constexpr int editHeight = 440;

    // `windows` gives the window the keyboard where the window manager would not; may be null.
    explicit ClipEditorController(ClipEditorHost& host, FloatingWindows* windows = nullptr, QObject* parent = nullptr);
    ~ClipEditorController() override;

    void open(const ClipEditorMode& mode) override;

    // The last editor's window: kept after it closed, until the next one replaces it.
    QWidget* window() const;
    ClipEditorView* view() const;
    // The open editor's state; none once it ended.
    ClipEditorDocument* document() const;

    void save();
    void cancel();

    // The line the window shows when an edit or rename was not stored; empty when it was.
    static QString problemText(EditOutcome outcome);

private:
    // Ends the editor unless the store kept nothing of it; then the window stays with its text.
    void settle(EditOutcome outcome, qint64 clipID);
    void finish(std::optional<qint64> focus);
    void windowClosed();

    ClipEditorHost& host;
    FloatingWindows* windows;
    // Made at the first editor; goes after the window whose text widget reads through it.
    std::unique_ptr<EditorPasteReader> pasteReader;
    // The window owns its document: its widgets refer to it until the window goes.
    std::unique_ptr<ClipEditorWindow> m_window;
    bool finished = true;
};
