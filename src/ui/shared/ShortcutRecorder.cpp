#include "ui/shared/ShortcutRecorder.h"

#include "core/L10n.h"
#include "core/Theme.h"
#include "platform/KeyTable.h"
#include "ui/shared/Look.h"
#include "ui/shared/ShortcutRecorderCoordinator.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace {

constexpr int minimumTextWidth = 86;
constexpr int horizontalInset = 10;
constexpr int verticalInset = 5;
constexpr qreal cornerRadius = 7;
constexpr int fontPixels = 12;

} // namespace

// The recorder's key monitor: sees every key event of the application while its recorder listens, and takes
// those that come while the recorder's window is the active one.
class ShortcutRecorderKeyFilter : public QObject {
public:
    explicit ShortcutRecorderKeyFilter(ShortcutRecorder* recorder) : recorder(recorder) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!recorder || !recorder->isRecording() || !recorder->isActiveWindow()) {
            return false;
        }
        if (event->type() == QEvent::ShortcutOverride) {
            // Accepted here, no menu or window shortcut runs and the key press comes to us.
            if (recorder->coordinator.activeID() == recorder->recorderID()) {
                event->accept();
                return true;
            }
            return false;
        }
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        auto* key = static_cast<QKeyEvent*>(event);
        return recorder->handleKey(key->key(), key->modifiers(), key->nativeVirtualKey(), key->text());
    }

private:
    QPointer<ShortcutRecorder> recorder;
};

ShortcutRecorder::ShortcutRecorder(ShortcutRecorderCoordinator& coordinator, QWidget* parent)
    : QAbstractButton(parent), coordinator(coordinator) {
    QFont f = font();
    f.setPixelSize(fontPixels);
    f.setWeight(QFont::Medium);
    setFont(f);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(L10n::t(QStringLiteral("Shortcut")));
    setAccessibleDescription(L10n::t(QStringLiteral("Press Esc to cancel. Press Delete to clear the shortcut.")));
    connect(this, &QAbstractButton::clicked, this, &ShortcutRecorder::toggle);
    refreshAccessibility();
}

ShortcutRecorder::~ShortcutRecorder() {
    recording = false;
    coordinator.stop(id, true);
}

void ShortcutRecorder::setSpec(const std::optional<ShortcutSpec>& spec) {
    current = spec;
    refreshAccessibility();
    updateGeometry();
    update();
}

QString ShortcutRecorder::label(const std::optional<ShortcutSpec>& spec, bool recording) {
    if (recording) {
        return L10n::t(QStringLiteral("Press")) + QChar(0x2026);
    }
    if (!spec) {
        return L10n::t(QStringLiteral("Not Set"));
    }
    if (spec->keyCode == KeyTable::Code::space) {
        QString text = spec->display;
        return text.replace(QStringLiteral("Space"), L10n::t(QStringLiteral("Space")));
    }
    return spec->display;
}

ShortcutRecorder::KeyOutcome ShortcutRecorder::outcome(const KeyPress& press) {
    using namespace ModifierMask;
    if (press.keyCode == KeyTable::Code::escape) {
        return KeyOutcome::cancel; // with any modifiers
    }
    if ((press.keyCode == KeyTable::Code::backspace || press.keyCode == KeyTable::Code::forwardDelete) &&
        (press.modifiers & (command | option | control)) == 0) {
        return KeyOutcome::clear; // Shift may be held
    }
    return shortcutFromKeyPress(press) ? KeyOutcome::record : KeyOutcome::ignore;
}

void ShortcutRecorder::cancelRecording() {
    if (recording) {
        setRecording(false);
        coordinator.stop(id, true);
    }
}

void ShortcutRecorder::toggle() {
    if (recording) {
        setRecording(false);
        coordinator.stop(id, true);
    } else {
        startRecording();
    }
}

void ShortcutRecorder::startRecording() {
    if (recording) {
        return;
    }
    setRecording(true);
    coordinator.start(
        id,
        [this] {
            auto* filter = new ShortcutRecorderKeyFilter(this);
            QCoreApplication::instance()->installEventFilter(filter);
            return filter;
        },
        [self = QPointer<ShortcutRecorder>(this)] {
            if (self) {
                self->setRecording(false);
            }
        });
}

void ShortcutRecorder::setRecording(bool on) {
    if (recording == on) {
        return;
    }
    recording = on;
    followActiveWindow();
    refreshAccessibility();
    updateGeometry();
    update();
}

// While it listens and its window is the active one, the recorder holds the keyboard: a combination another
// program has grabbed comes here as well, so that it can be named instead of leaving the recorder waiting for a
// key that never arrives. Once another window is active the keyboard is let go, so that what is typed there
// stays there; recording goes on and the keyboard is taken again when the window is back.
void ShortcutRecorder::followActiveWindow() {
    const bool hold = recording && isVisible() && isActiveWindow();
    if (hold && QWidget::keyboardGrabber() != this) {
        grabKeyboard();
    } else if (!hold && QWidget::keyboardGrabber() == this) {
        releaseKeyboard();
    }
}

bool ShortcutRecorder::handleKey(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeKeysym,
                                 const QString& text) {
    if (coordinator.activeID() != id) {
        return false;
    }
    const KeyPress press = KeyPress::fromQt(qtKey, modifiers, nativeKeysym, text);
    switch (outcome(press)) {
    case KeyOutcome::ignore:
        return true; // a modifier alone, or no modifier: keep listening
    case KeyOutcome::cancel:
        setRecording(false);
        coordinator.stop(id, true);
        return true;
    case KeyOutcome::clear:
        setRecording(false);
        coordinator.stop(id, true);
        if (changed) {
            changed(std::nullopt);
        }
        return true;
    case KeyOutcome::record: {
        const auto spec = shortcutFromKeyPress(press);
        setRecording(false);
        // The hot keys come back before the owner assigns the new combination.
        coordinator.stop(id, true);
        if (changed) {
            changed(spec);
        }
        return true;
    }
    }
    return true;
}

void ShortcutRecorder::refreshAccessibility() {
    setText(label(current, recording));
    setAccessibleDescription(recording
                                 ? L10n::t(QStringLiteral("Recording…"))
                                 : L10n::t(QStringLiteral("Press Esc to cancel. Press Delete to clear the shortcut.")));
}

QSize ShortcutRecorder::sizeHint() const {
    const QFontMetrics metrics(font());
    const int width = std::max(minimumTextWidth, metrics.horizontalAdvance(text())) + 2 * horizontalInset;
    return QSize(width, metrics.height() + 2 * verticalInset);
}

bool ShortcutRecorder::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) {
        followActiveWindow();
    }
    return QAbstractButton::event(event);
}

void ShortcutRecorder::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor primary = palette().color(QPalette::WindowText);
    const QColor accent = Theme::brandAccent(Theme::appearanceOf(palette()));

    // The border is drawn inside the edge.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(shape, cornerRadius, cornerRadius);
    p.fillPath(path, recording ? Look::withAlpha(accent, 0.18) : Look::withAlpha(primary, 0.06));
    p.setPen(QPen(recording ? Look::withAlpha(accent, 0.60) : Look::withAlpha(primary, 0.10), 1));
    p.drawPath(path);

    p.setPen(primary);
    p.setFont(font());
    p.drawText(rect().adjusted(horizontalInset, verticalInset, -horizontalInset, -verticalInset), Qt::AlignCenter,
               text());
}

void ShortcutRecorder::hideEvent(QHideEvent* event) {
    // Leaving the screen ends recording and brings the hot keys back.
    setRecording(false);
    coordinator.stop(id, true);
    QAbstractButton::hideEvent(event);
}
