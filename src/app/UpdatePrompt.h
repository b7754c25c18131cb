#pragma once

#include "services/update/UpdateManager.h"

#include <QPointer>
#include <QString>

class QMessageBox;

// Tells the person about a newer version and opens its page on request; nothing is downloaded.
class UpdatePrompt : public UpdatePresenter {
public:
    void updateAvailable(const AppcastItem& item, const QString& currentVersion) override;
    void upToDate(const QString& currentVersion) override;
    void checkFailed(const QString& reason) override;
    void checkUnavailable() override;

private:
    // Deleted on close; asked again while open, the same one comes forward.
    QPointer<QMessageBox> unavailable;
};
