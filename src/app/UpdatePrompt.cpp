/*
 * Shows the outcome of an update check in message boxes. They are shown with open(), which returns
 * at once, so each box lives on the heap and deletes itself when closed. Only the box for builds
 * without a feed is remembered, so that asking again does not stack up copies.
 */
#include "app/UpdatePrompt.h"

#include "core/L10n.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

void UpdatePrompt::updateAvailable(const AppcastItem& item, const QString& currentVersion) {
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Sorvanta"),
                                L10n::t(QStringLiteral("A new version of Sorvanta is available.")));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Both values go into one arg() call, so a "%2" inside the first version text would not be
    // taken for the second marker.
    box->setInformativeText(L10n::t(QStringLiteral("Sorvanta %1 is available; you have %2."))
                                .arg(item.displayVersion, currentVersion));
    // Stays null when the page is missing or not https; the box then offers only Later.
    QPushButton* open = nullptr;
    // Only an https page from the feed is ever opened; nothing is downloaded or run.
    if (item.page.isValid() && item.page.scheme() == QLatin1String("https"))
        open = box->addButton(L10n::t(QStringLiteral("Open Download Page")), QMessageBox::AcceptRole);
    box->addButton(L10n::t(QStringLiteral("Later")), QMessageBox::RejectRole);
    // Copied for the click handler, which runs after this method has returned and the caller's
    // item may be gone.
    const QUrl page = item.page;
    QObject::connect(box, &QMessageBox::buttonClicked, box, [open, page](QAbstractButton* clicked) {
        if (open && clicked == open)
            QDesktopServices::openUrl(page);
    });
    box->open();
}

void UpdatePrompt::upToDate(const QString& currentVersion) {
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Sorvanta"),
                                L10n::t(QStringLiteral("You're up to date!")));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(L10n::t(QStringLiteral("Sorvanta %1 is the newest version available.")).arg(currentVersion));
    box->open();
}

void UpdatePrompt::checkFailed(const QString& reason) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Sorvanta"),
                                L10n::t(QStringLiteral("The update check failed.")));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(reason);
    box->open();
}

void UpdatePrompt::checkUnavailable() {
    // The QPointer turns null when the closed box is deleted, so the next request builds a new
    // one.
    if (unavailable) {
        unavailable->raise();
        unavailable->activateWindow();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Sorvanta"),
                                L10n::t(QStringLiteral("This build of Sorvanta does not check for updates.")));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("updatesUnavailableAlert"));
    box->setInformativeText(L10n::t(QStringLiteral(
        "It names no update feed. New versions come from where Sorvanta was installed from, such as your "
        "distribution's packages.")));
    unavailable = box;
    box->open();
}
