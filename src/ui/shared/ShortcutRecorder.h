#pragma once

#include "platform/Shortcut.h"

#include <QAbstractButton>
#include <QUuid>
#include <functional>
#include <optional>

class ShortcutRecorderCoordinator;

// The small button with which a global shortcut is assigned: it shows the current combination; a
// click starts recording; the next key press with a modifier becomes the new shortcut, Escape
// cancels and Delete or Backspace clears. It only hands the result to its owner, which assigns it
// through the hot-key manager. While it listens, every key press that reaches its window is swallowed.
class ShortcutRecorder : public QAbstractButton {
    Q_OBJECT
public:
    using OnChange = std::function<void(const std::optional<ShortcutSpec>&)>;

    // Listens through `coordinator`, which must outlive the recorder.
    explicit ShortcutRecorder(ShortcutRecorderCoordinator& coordinator, QWidget* parent = nullptr);
    ~ShortcutRecorder() override;

    void setSpec(const std::optional<ShortcutSpec>& spec);
    std::optional<ShortcutSpec> spec() const { return current; }
    // Called with the recorded combination, or none when the user cleared it.
    void setOnChange(OnChange onChange) { changed = std::move(onChange); }

    bool isRecording() const { return recording; }
    QUuid recorderID() const { return id; }
    // Stops recording without a change (the accessibility action "Cancel").
    void cancelRecording();

    // What a key press does while recording.
    enum class KeyOutcome { cancel, clear, record, ignore };
    static KeyOutcome outcome(const KeyPress& press);
    // The button's text: "Press…" while recording, else the display (with "Space" translated), else "Not Set".
    static QString label(const std::optional<ShortcutSpec>& spec, bool recording);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend class ShortcutRecorderKeyFilter;
    void toggle();
    void startRecording();
    void setRecording(bool on);
    void followActiveWindow();
    // True when the event was this recorder's to swallow.
    bool handleKey(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeKeysym, const QString& text);
    void refreshAccessibility();

    ShortcutRecorderCoordinator& coordinator;
    QUuid id = QUuid::createUuid();
    std::optional<ShortcutSpec> current;
    OnChange changed;
    bool recording = false;
};
