/*
 * Shows the shell's failure messages and opens the data folder, trying the desktop's own D-Bus
 * service or notification first and falling back to Qt. The calls block: dialogs run until closed,
 * and the file-manager call waits for an answer or its time limit.
 */
#include "app/ShellAlerts.h"

#include "core/Diagnostics.h"
#include "core/L10n.h"
#include "services/interchange/DesktopNotifier.h"

#include <QApplication>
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
    // Either button closes the dialog, so the folder is shown after it has gone. Closing it in
    // another way does nothing more.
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
    // Waits at most two seconds. A missing file manager service, an error or a timeout gives a
    // reply of another type, and the code goes on to the fallback.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return;
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        Diagnostics::log(QStringLiteral("Could not show the data folder ") + folder);
}

void presentActionFailure(const QString& failure) {
    const QString title = L10n::t(QStringLiteral("Sorvanta could not run the action."));
    // A notification needs no widgets, so this also works in a process that has no full
    // application object.
    if (DesktopNotifier::showAndWait(title, failure))
        return;
    // QMessageBox needs a QApplication. The cast gives null for a plain QCoreApplication and when
    // there is no application at all, and then nothing more is shown.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    QMessageBox alert(QMessageBox::Warning, QStringLiteral("Sorvanta"), title);
    alert.setInformativeText(failure);
    alert.addButton(L10n::t(QStringLiteral("OK")), QMessageBox::AcceptRole);
    alert.setObjectName(QStringLiteral("actionFailureAlert"));
    alert.exec();
}

} // namespace ShellAlerts
