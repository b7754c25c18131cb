#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include <QString>

// Pausing capture as the windows see it: app implements it over the capture service, so a window can show
// and flip the pause without reaching capture. `changed` tells of every change of either value, wherever it
// was made (the tray, a hot key, a failed write of the store).
class CaptureSwitch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isPaused() const = 0;
    // Nothing happens when the value is unchanged.
    virtual void setPaused(bool paused) = 0;
    // "Capturing Clipboard", "Capture Paused", "Capture Not Started", or the store's failure line.
    virtual QString statusText() const = 0;

Q_SIGNALS:
    void changed();
};
