/*
 * Shows a modal file dialog for saving or opening one pinboard file and returns the chosen path,
 * or nothing if the user cancels. Each public method sets up its own mode and labels, then run()
 * adds the shared filters and waits for the answer.
 */
#include "ui/shared/PackageDialogs.h"

#include "core/L10n.h"

#include <QDir>
#include <QFileDialog>

namespace {

QStringList filters() {
    // Only the description is translated; the pattern is joined on afterwards so that no
    // translation can change it.
    return {L10n::t(QStringLiteral("Sorvanta Pinboard")) + QStringLiteral(" (*.sorvantaboard)"),
            QStringLiteral("JSON (*.json)")};
}

std::optional<QString> run(QFileDialog& dialog) {
    dialog.setNameFilters(filters());
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

} // namespace

std::optional<QString> PackageDialogs::chooseExportFile(const QString& proposedName) {
    QFileDialog dialog(nullptr, L10n::t(QStringLiteral("Export Pinboard…")));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDirectory(QDir::homePath());
    // Given after the folder, so that a bare name is placed in the home folder.
    dialog.selectFile(proposedName);
    dialog.setLabelText(QFileDialog::Accept, L10n::t(QStringLiteral("Export")));
    return run(dialog);
}

std::optional<QString> PackageDialogs::chooseImportFile() {
    QFileDialog dialog(nullptr, L10n::t(QStringLiteral("Import Pinboard…")));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Import accepts only a file that exists, while export also takes a new name.
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDirectory(QDir::homePath());
    dialog.setLabelText(QFileDialog::Accept, L10n::t(QStringLiteral("Import")));
    return run(dialog);
}
