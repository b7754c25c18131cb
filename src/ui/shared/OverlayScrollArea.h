#pragma once

#include <QScrollArea>

class OverlayScrollBarHandle;

// A scroll area whose only scroll bar is the thin overlay bar, drawn over its content's right edge on a strip
// of its own above the content's widgets (which would otherwise cover a bar painted on the viewport). The
// content keeps a margin wider than the strip, so the strip never hides a control.
class OverlayScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit OverlayScrollArea(QWidget* parent = nullptr);

    OverlayScrollBarHandle* overlayBar() const { return handle; }
    // The strip the bar is drawn on and takes the pointer in.
    QWidget* barStrip() const { return strip; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void placeStrip();

    OverlayScrollBarHandle* handle = nullptr;
    QWidget* strip = nullptr;
};
