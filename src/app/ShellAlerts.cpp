#include "app/ShellAlerts.h"

#include "core/Diagnostics.h"
#include "core/L10n.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace ShellAlerts {

void presentDatabaseFailure(const QString& dataFolder) {
    QMessageBox alert(QMessageBox::Warning, QStringLiteral("Sorvanta"),
                      L10n::t(QStringLiteral("History is temporarily unavailable.")));
    alert.setInformativeText(L10n::t(QStringLiteral(
        "Sorvanta could not open its database, so saved clips were not loaded. Nothing was deleted. Restart the "
        "app, or check that the data folder is readable.")));
    alert.addButton(L10n::t(QStringLiteral("OK")), QMessageBox::AcceptRole);
    QPushButton* show = alert.addButton(L10n::t(QStringLiteral("Show Data Folder")), QMessageBox::ActionRole);
    alert.setObjectName(QStringLiteral("databaseFailureAlert"));
    alert.exec();
    if (alert.clickedButton() == show)
        revealFolder(dataFolder);
}

void revealFolder(const QString& folder) {
    const QString uri = QUrl::fromLocalFile(QDir(folder).absolutePath()).toString(QUrl::FullyEncoded);
    // The freedesktop file-manager interface shows the folder selected in its parent.
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << QStringList{uri} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return;
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        Diagnostics::log(QStringLiteral("Could not show the data folder ") + folder);
}

} // namespace ShellAlerts

void UpdatePrompt::updateAvailable(const AppcastItem& item, const QString& currentVersion) {
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Sorvanta"),
                                L10n::t(QStringLiteral("A new version of Sorvanta is available.")));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(L10n::t(QStringLiteral("Sorvanta %1 is available; you have %2."))
                                .arg(item.displayVersion, currentVersion));
    QPushButton* open = nullptr;
    // Only an https page from the feed is ever opened; nothing is downloaded or run.
    if (item.page.isValid() && item.page.scheme() == QLatin1String("https"))
        open = box->addButton(L10n::t(QStringLiteral("Open Download Page")), QMessageBox::AcceptRole);
    box->addButton(L10n::t(QStringLiteral("Later")), QMessageBox::RejectRole);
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
