/*
 * Runs one editing session at a time, from building its window to handing the focus back to the
 * panel. open() puts a document and a view into a fresh window, and the view's signals lead to
 * save() or cancel(). The host's answer to a save then decides whether the session ends through
 * finish() or the window stays with a message. Closing the window directly arrives through
 * windowClosed() instead. The finished flag is shared by all these paths and is set before any of
 * them closes the window or calls the host, so the panel is asked back once per session.
 */
#include "ui/editor/ClipEditorController.h"

#include "core/InputLimits.h"
#include "core/L10n.h"
#include "platform/FloatingWindows.h"
#include "ui/editor/ClipEditorDocument.h"
#include "ui/editor/ClipEditorView.h"
#include "ui/editor/EditorPasteReader.h"
#include "ui/editor/EditorTextView.h"
#include "ui/shared/LocalizedRoot.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>

// An ordinary decorated window kept above others; it tells its controller when the user closes it.
class ClipEditorWindow : public QWidget {
public:
    explicit ClipEditorWindow(std::function<void()> onClose)
        : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint), onClose(std::move(onClose)) {}
    std::unique_ptr<ClipEditorDocument> document;
    ClipEditorView* view = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        // Unmapped before the panel is asked back, as Cancel does: a window manager hands the focus on when
        // the focused window goes, which would take it from the panel again.
        hide();
        // This runs for a close() from code as well as for the user's, so the receiver has to tell
        // the two apart; windowClosed() does so by the finished flag.
        if (onClose)
            onClose();
    }

private:
    std::function<void()> onClose;
};

namespace {
QString titleFor(ClipEditorMode::Kind kind) {
    switch (kind) {
    case ClipEditorMode::Kind::edit:
        return L10n::t(QStringLiteral("Edit Item"));
    case ClipEditorMode::Kind::rename:
        return L10n::t(QStringLiteral("Rename Item"));
    case ClipEditorMode::Kind::newItem:
        return L10n::t(QStringLiteral("New Text Item"));
    }
    return {};
}
} // namespace

ClipEditorController::ClipEditorController(ClipEditorHost& h, FloatingWindows* w, QObject* parent)
    : QObject(parent), host(h), windows(w) {}

ClipEditorController::~ClipEditorController() {
    // Marks the session ended before the members go, so a window callback during teardown would
    // return early and not call the host.
    finished = true;
}

QWidget* ClipEditorController::window() const {
    return m_window.get();
}

ClipEditorDocument* ClipEditorController::document() const {
    // The window outlives its session, so the flag is tested too: once finished, this gives null
    // and a late cancel() does nothing.
    return m_window && !finished ? m_window->document.get() : nullptr;
}

ClipEditorView* ClipEditorController::view() const {
    return m_window ? m_window->view : nullptr;
}

void ClipEditorController::open(const ClipEditorMode& mode) {
    if (m_window) {
        // Replaced: closed without bringing the panel back and without saving.
        finished = true;
        m_window->close();
        // Deletion waits for the event loop, because open() may be reached from a handler of this
        // same window that is still running.
        m_window.release()->deleteLater();
    }
    m_window = std::make_unique<ClipEditorWindow>([this] { windowClosed(); });
    ClipEditorWindow* window = m_window.get();
    // The stored RTF is fetched only for editing a rich-text clip that has a blob. A rename never
    // shows the text, so it passes none.
    window->document = std::make_unique<ClipEditorDocument>(
        mode, mode.kind == ClipEditorMode::Kind::edit && mode.clip.kind == ClipKind::richText && mode.clip.blobPath
                  ? host.richTextData(mode.clip)
                  : std::nullopt);
    // Cleared only now that the old window is closed and the new one has its document; from here
    // save(), cancel() and a close count again.
    finished = false;
    // One reader serves all later editors. If the host has no pasteboard it stays null, and the
    // next open() asks again.
    if (!pasteReader) {
        if (Pasteboard* board = host.pasteboard())
            pasteReader = std::make_unique<EditorPasteReader>(*board);
    }
    window->setWindowTitle(titleFor(mode.kind));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    window->view = new ClipEditorView(*window->document, pasteReader.get(), window);
    layout->addWidget(window->view);
    LocalizedRoot::wrap(window);
    connect(window->view, &ClipEditorView::saveRequested, this, &ClipEditorController::save);
    connect(window->view, &ClipEditorView::cancelRequested, this, &ClipEditorController::cancel);

    const QSize size = mode.kind == ClipEditorMode::Kind::rename ? QSize(renameWidth, renameHeight)
                                                                : QSize(editWidth, editHeight);
    // A rename is fixed at 440 by 170; the other modes start at 600 by 440 and can only grow from
    // there.
    if (mode.kind == ClipEditorMode::Kind::rename)
        window->setFixedSize(size);
    else
        window->setMinimumSize(size);
    window->resize(size);
    QScreen* screen = host.screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Centred in the area free of panels and docks. With 1920 by 1040 available from (0, 0), the
    // centre is (959, 519) and a 600 by 440 window goes to (660, 300).
    if (screen) {
        QRect frame(QPoint(), size);
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->show();
    window->raise();
    window->activateWindow();
    if (windows)
        windows->activate(window->winId());
    // Once the window is up: the title for a rename, else the text with its caret at the end.
    QPointer<ClipEditorView> view = window->view;
    // Runs on the next pass of the event loop. By then another open() may have replaced the
    // window, hence the guarded pointer to the view.
    QTimer::singleShot(0, this, [view] {
        if (view)
            view->focusFirst();
    });
}

void ClipEditorController::save() {
    if (finished || !m_window)
        return;
    ClipEditorDocument& document = *m_window->document;
    const ClipEditorMode& mode = document.mode();
    // Longer than the program keeps: the window stays with its text and says so.
    if (mode.kind != ClipEditorMode::Kind::rename &&
        InputLimits::exceedsUtf8Bytes(document.text(), InputLimits::maxTextBytes)) {
        if (m_window->view)
            m_window->view->showRefusal(EditorTextView::tooLongToSave());
        return;
    }
    switch (mode.kind) {
    case ClipEditorMode::Kind::edit:
        // The RTF is none when the text is plain or nothing in it changed, so the host gets the
        // two cases apart.
        settle(host.applyEdit(mode.clip, document.text(), document.title, document.richTextData()), mode.clip.id);
        return;
    case ClipEditorMode::Kind::rename:
        settle(host.applyRename(mode.clip, document.title), mode.clip.id);
        return;
    case ClipEditorMode::Kind::newItem:
        // The panel is asked to focus the clip just created, whose id is known only from this
        // answer.
        if (const std::optional<qint64> id = host.createTextItem(document.text(), document.title, mode.pinboardID)) {
            finish(id);
            return;
        }
        // Refused (blank, or not stored): the text stays for another try.
        host.beep();
        return;
    }
}

QString ClipEditorController::problemText(EditOutcome outcome) {
    // An edit that changed nothing counts as success, so saving it closes the editor without a
    // message.
    switch (outcome) {
    case EditOutcome::stored:
    case EditOutcome::unchanged:
        return {};
    case EditOutcome::writeFailed:
        return L10n::t(QStringLiteral("Some changes could not be saved. Please try again."));
    case EditOutcome::clipGone:
        return L10n::t(QStringLiteral("This item was deleted meanwhile, so the change was not saved."));
    }
    return {};
}

void ClipEditorController::settle(EditOutcome outcome, qint64 clipID) {
    const QString problem = problemText(outcome);
    if (problem.isEmpty()) {
        finish(clipID);
        return;
    }
    // The finished flag stays false here, so the user can press Save again or cancel with the text
    // intact.
    if (m_window && m_window->view)
        m_window->view->setProblem(problem);
}

void ClipEditorController::cancel() {
    // A new item has no clip id, so cancelling it brings the panel back with no clip to focus.
    if (const ClipEditorDocument* open = document())
        finish(open->clipID());
}

void ClipEditorController::finish(std::optional<qint64> focus) {
    if (finished)
        return;
    // Must come before close(), which calls windowClosed() before it returns; with the flag still
    // false, showPanel() would be called twice.
    finished = true;
    if (m_window)
        m_window->close();
    host.showPanel(focus);
}

void ClipEditorController::windowClosed() {
    if (finished)
        return;
    const std::optional<qint64> focus = m_window ? m_window->document->clipID() : std::nullopt;
    finished = true;
    host.showPanel(focus);
}
