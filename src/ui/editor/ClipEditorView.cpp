/*
 * Builds the editor's widgets for the given mode and turns keys and clicks into save and cancel
 * requests. A rename gets the title field and a short label of the clip; the other modes get the
 * text editor with a hidden find bar under it. The title is written to the shared document as it
 * is typed, so whoever handles a save reads the document and not the widgets. Members belonging to
 * one mode stay null in the other, which is why later methods test them. The message line under
 * the content serves both failed saves and refusals, with a flag telling them apart.
 */
#include "ui/editor/ClipEditorView.h"

#include "core/L10n.h"
#include "ui/cards/CardLook.h"
#include "ui/editor/ClipEditorDocument.h"
#include "ui/editor/EditorTextView.h"
#include "ui/shared/Controls.h"
#include "ui/shared/Look.h"
#include "ui/shared/Symbols.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {
constexpr int padding = 16;
constexpr int columnSpacing = 12;
constexpr qreal textCornerRadius = 8;

// The text's rounded frame with its faint outline.
class TextFrame : public QWidget {
public:
    explicit TextFrame(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // Moved in by half a pixel so the 1 pixel line falls on whole pixels: in a frame 100 wide
        // the path runs from 0.5 to 99.5 and the line covers 0 to 1 and 99 to 100. On the outer
        // edge itself, half the line would be cut off.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), textCornerRadius, textCornerRadius);
        painter.fillPath(shape, palette().color(QPalette::Base));
        QColor line = Look::primary(this);
        line.setAlphaF(0.12f);
        painter.setPen(QPen(line, 1));
        painter.drawPath(shape);
    }
};
} // namespace

ClipEditorView::ClipEditorView(ClipEditorDocument& d, EditorPasteReader* paste, QWidget* parent) : QWidget(parent), document(d) {
    const bool rename = document.mode().kind == ClipEditorMode::Kind::rename;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(columnSpacing);

    title = new QLineEdit(document.title, this);
    title->setPlaceholderText(L10n::t(QStringLiteral("Title (optional)")));
    title->setClearButtonEnabled(false);
    // Connected after the field got its text, so building the view does not write to the title;
    // every later change does.
    connect(title, &QLineEdit::textChanged, this, [this](const QString& text) { document.title = text; });
    // Plain Return saves only here. In the other modes saving by key takes Ctrl, since Return in
    // the text starts a new line.
    if (rename)
        connect(title, &QLineEdit::returnPressed, this, &ClipEditorView::saveRequested);
    column->addWidget(title);

    if (rename) {
        const ClipItem& clip = document.mode().clip;
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        symbol = new QLabel(this);
        symbol->setAlignment(Qt::AlignTop);
        auto* label = name = new QLabel(this);
        label->setWordWrap(true);
        label->setFont(Look::font(12));
        // At most two lines.
        const QFontMetrics metrics(label->font());
        label->setMaximumHeight(metrics.lineSpacing() * 2);
        // Whitespace and line breaks are folded to single spaces first, then the text is cut to
        // 760 pixels, two lines of 380. The 440 wide window less two margins of 16 leaves 408 for
        // the symbol, the gap of 6 and the label, so a line of 380 comes close to filling its
        // room.
        label->setText(metrics.elidedText(clip.displayTitle().simplified(), Qt::ElideRight, 2 * 380));
        label->setAlignment(Qt::AlignTop | Qt::AlignLeading);
        row->addWidget(symbol);
        row->addWidget(label, 1);
        column->addLayout(row);
        column->addStretch(1);
    } else {
        auto* frame = new TextFrame(this);
        auto* inside = new QVBoxLayout(frame);
        // Leaves one pixel all round so the editor does not cover the outline the frame paints.
        inside->setContentsMargins(1, 1, 1, 1);
        inside->setSpacing(0);
        editor = EditorTextView::make(document, paste, frame);
        inside->addWidget(editor);
        // A refused paste says why at once; the next change of the text takes the line away again.
        auto refused = [this] { showRefusal(EditorTextView::tooLongToPaste()); };
        if (auto* plain = qobject_cast<PlainEditorText*>(editor))
            connect(plain, &PlainEditorText::insertRefused, this, refused);
        else if (auto* rich = qobject_cast<RichEditorText*>(editor))
            connect(rich, &RichEditorText::insertRefused, this, refused);
        // The document is null until load() has run, so this has to come after the editor is made.
        // Only a refusal is cleared by typing; a message about a failed save stays until the next
        // call of setProblem().
        if (QTextDocument* text = document.textDocument())
            connect(text, &QTextDocument::contentsChanged, this, [this] {
                if (refusalShown)
                    setProblem(QString());
            });

        findBar = new QWidget(frame);
        auto* findRow = new QHBoxLayout(findBar);
        findRow->setContentsMargins(8, 4, 8, 6);
        findText = new QLineEdit(findBar);
        findText->setPlaceholderText(L10n::t(QStringLiteral("Find")));
        findRow->addWidget(findText);
        connect(findText, &QLineEdit::returnPressed, this, [this] {
            // Return finds the next match and Shift+Return the previous one; the signal carries no
            // modifiers, so they are asked for here.
            const bool backward = QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
            EditorTextView::find(editor, findText->text(), backward);
        });
        findBar->hide();
        inside->addWidget(findBar);
        column->addWidget(frame, 1);

        auto* find = new QShortcut(QKeySequence::Find, this);
        find->setContext(Qt::WindowShortcut);
        connect(find, &QShortcut::activated, this, &ClipEditorView::openFind);
        // Qt reports the main Return key and the keypad's Enter as different keys, so each needs
        // its own shortcut.
        for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
            auto* save = new QShortcut(keys, this);
            save->setContext(Qt::WindowShortcut);
            connect(save, &QShortcut::activated, this, &ClipEditorView::saveRequested);
        }
    }

    problem = new QLabel(this);
    problem->setObjectName(QStringLiteral("problem"));
    problem->setFont(Look::font(11));
    problem->setWordWrap(true);
    problem->hide();
    column->addWidget(problem);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    if (!rename) {
        hint = new QLabel(L10n::t(QStringLiteral("Ctrl+Return to Save")), this);
        hint->setFont(Look::font(11));
        buttons->addWidget(hint);
    }
    buttons->addStretch(1);
    auto* cancel = new SettingsButton(L10n::t(QStringLiteral("Cancel")), SettingsButton::Style::standard, this);
    auto* save = new SettingsButton(L10n::t(QStringLiteral("Save")), SettingsButton::Style::prominent, this);
    connect(cancel, &QAbstractButton::clicked, this, &ClipEditorView::cancelRequested);
    connect(save, &QAbstractButton::clicked, this, &ClipEditorView::saveRequested);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Works wherever the focus is in the window, including the title and the find field.
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &ClipEditorView::escape);
    // Comes last because it colours the labels made above, and uses the problem label without
    // testing it.
    restyle();
}

void ClipEditorView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The colours set by restyle() are fixed values in the children's palettes, so they would not
    // follow a new appearance by themselves. It leaves this widget's own palette alone, so it does
    // not set off another round.
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

void ClipEditorView::restyle() {
    auto ink = [](QLabel* label, const QColor& color) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    };
    ink(problem, Look::red(Look::appearanceOf(this)));
    if (editor) {
        // The rounded frame behind it draws the text's background.
        QPalette text = palette();
        // An opaque base would paint square corners over the frame's rounded ones.
        text.setColor(QPalette::Base, Qt::transparent);
        editor->setPalette(text);
    }
    // The symbol is made together with the name, so this one test covers both.
    if (name) {
        ink(name, Look::secondary(this));
        symbol->setPixmap(Symbols::pixmap(CardLook::kindSymbol(document.mode().clip.kind), 14, Look::secondary(this),
                                          devicePixelRatioF()));
    }
    if (hint) {
        QColor tertiary = Look::primary(this);
        tertiary.setAlphaF(0.3f);
        ink(hint, tertiary);
    }
}

void ClipEditorView::setProblem(const QString& message) {
    // Any message set here counts as lasting, and an empty one clears both the text and the flag.
    refusalShown = false;
    problem->setText(message);
    problem->setVisible(!message.isEmpty());
}

void ClipEditorView::showRefusal(const QString& message) {
    setProblem(message);
    // Set after setProblem(), which resets it; in the other order the refusal would stay when the
    // text changes.
    refusalShown = true;
}

void ClipEditorView::focusFirst() {
    // No editor means a rename, where the title is the only field.
    if (!editor) {
        title->setFocus(Qt::OtherFocusReason);
        return;
    }
    editor->setFocus(Qt::OtherFocusReason);
    EditorTextView::moveCaretToEnd(editor);
}

void ClipEditorView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
}

void ClipEditorView::openFind() {
    findBar->show();
    findText->setFocus(Qt::ShortcutFocusReason);
    // An earlier search term stays in the field, selected, so typing replaces it and Return
    // repeats it.
    findText->selectAll();
}

void ClipEditorView::escape() {
    // The find bar goes first, then the editor.
    if (findBar && findBar->isVisible()) {
        findBar->hide();
        // Hiding the bar takes the focus from its field, so the text gets it back and typing goes
        // on there. A second Escape then cancels the editor.
        editor->setFocus(Qt::OtherFocusReason);
        return;
    }
    Q_EMIT cancelRequested();
}
