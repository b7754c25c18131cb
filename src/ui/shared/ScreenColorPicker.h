#pragma once

#include "platform/ColorSampler.h"

#include <QPointer>

class QWidget;

// Our own picker for the X server: a still of every screen, covered by a window with a magnifier
// under the pointer. A click takes that pixel's colour, Escape (or a right click) cancels.
class ScreenColorPicker : public ColorSampler {
public:
    ~ScreenColorPicker() override;
    void pick(Done done) override;

private:
    QPointer<QWidget> window;
};
