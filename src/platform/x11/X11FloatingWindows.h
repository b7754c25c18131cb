/*
 * Declares the X11 form of FloatingWindows; XcbConnection is only forward-declared, so the
 * destructor must be defined where that type is complete.
 */
#pragma once

#include "platform/FloatingWindows.h"

#include <memory>

class XcbConnection;

class X11FloatingWindows : public FloatingWindows {
public:
    X11FloatingWindows();
    ~X11FloatingWindows() override;

    bool isValid() const;
    bool isCompositing() override;
    void makeFloating(quint64 window) override;
    void activate(quint64 window) override;
    quint64 activeWindow() override;

private:
    bool hasWindowManager();
    std::unique_ptr<XcbConnection> x;
};
