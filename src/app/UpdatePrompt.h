#pragma once

#include "services/update/UpdateManager.h"

#include <QString>

// Tells the person about a newer version and opens its page on request; nothing is downloaded.
class UpdatePrompt : public UpdatePresenter {
public:
    void updateAvailable(const AppcastItem& item, const QString& currentVersion) override;
    void upToDate(const QString& currentVersion) override;
    void checkFailed(const QString& reason) override;
    void checkUnavailable() override;
};
