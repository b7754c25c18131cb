#pragma once

#include "model/TransientMessages.h"

#include <QStringList>

// A message window that keeps the texts it was asked to show, in order.
class ShownMessages : public TransientMessages {
public:
    void show(const QString& message, bool) override { shown << message; }
    void showStatus(const QString& message, const QString&, const QColor&, double, const std::optional<QString>&,
                    std::function<void()>) override {
        shown << message;
    }
    void hide() override {}
    QStringList shown;
};
