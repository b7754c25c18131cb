#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include <QWidget>
#include <functional>

class AppModel;
class NotificationCenter;
class PreviewView;
class QKeyEvent;

// The preview's borderless top-level window, above the panel. It holds the keyboard while open: bare
// Escape, Ctrl+O and Ctrl+arrows go to its key handler before a focused child sees them; bare arrows,
// Space and Return reach the handler only when no child took them.
class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    // `translucent` only where a compositor blends the rounded corners.
    PreviewWindow(AppModel& model, NotificationCenter& notifications, bool translucent);
    ~PreviewWindow() override;

    PreviewView* view() const { return content; }
    bool isTranslucent() const { return translucent; }
    // True when the key was used.
    void setKeyHandler(std::function<bool(QKeyEvent*)> handler) { onKey = std::move(handler); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool isInside(QObject* object) const;

    PreviewView* content;
    bool translucent;
    std::function<bool(QKeyEvent*)> onKey;
};
