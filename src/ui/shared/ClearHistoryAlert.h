#pragma once

#include "model/CommandNeighbours.h"

#include <functional>

class QMessageBox;

// The warning asked before the clipboard history is cleared while the panel is hidden: a modal alert
// with the destructive button first, shown in front of every other window.
class ClearHistoryAlert : public ClearHistoryConfirmation {
public:
    bool confirm(const Question& question) override;

    // Tests answer the alert while it runs; called once it is shown.
    std::function<void(QMessageBox&)> onShown;

private:
    QMessageBox* open = nullptr; // the question being asked, on the stack of the confirm() that waits
};
