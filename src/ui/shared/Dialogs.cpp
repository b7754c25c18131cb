/*
 * Turns each question put to the person into a plain value, where a cancelled dialog gives false,
 * an empty string or an absent list. Each function in Dialogs first looks at one file-wide pointer
 * to the newest DialogAnswers: when it is set, the answer comes from that object's queue through
 * take() and no dialog is built. The DialogAnswers objects form a stack linked by `previous`, so
 * they must be destroyed in the reverse order of their construction.
 */
#include "ui/shared/Dialogs.h"

#include "core/L10n.h"
#include "ui/shared/ApplicationChooser.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {
DialogAnswers* answers = nullptr;
} // namespace

// `previous` is initialised before the body runs, so it still gets the older object; a nested one
// thus hands the pointer back when it goes.
DialogAnswers::DialogAnswers() : previous(answers) {
    answers = this;
}

DialogAnswers::~DialogAnswers() {
    if (answers == this)
        answers = previous;
}

DialogAnswers* DialogAnswers::current() {
    return answers;
}

namespace Dialogs {

bool confirm(QWidget* parent, const QString& title, const QString& text, const QString& action,
             const QString& detail) {
    if (answers)
        return answers->take<bool>(title, text, false);
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    box.setInformativeText(detail);
    QPushButton* cancel = box.addButton(L10n::t("Cancel"), QMessageBox::RejectRole);
    QPushButton* yes = box.addButton(action, QMessageBox::DestructiveRole);
    // Return and Escape both land on Cancel, so only a deliberate press of the action button can
    // give true.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // With added buttons the result of exec() does not identify the choice, so the pressed button
    // is compared by pointer.
    return box.clickedButton() == yes;
}

bool ask(QWidget* parent, const QString& title, const QString& text, const QString& action) {
    if (answers)
        return answers->take<bool>(title, text, false);
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Cancel, parent);
    QPushButton* proceed = box.addButton(action, QMessageBox::AcceptRole);
    box.setDefaultButton(proceed);
    box.exec();
    return box.clickedButton() == proceed;
}

QString chooseSaveFile(QWidget* parent, const SaveFile& file) {
    if (answers)
        return answers->take<QString>(file.title, file.proposedName, QString());
    QFileDialog dialog(parent, file.title, QDir::homePath() + u'/' + file.proposedName, file.filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setLabelText(QFileDialog::Accept, file.acceptLabel);
    if (!file.defaultSuffix.isEmpty())
        dialog.setDefaultSuffix(file.defaultSuffix);
    if (file.selectProposed)
        dialog.selectFile(file.proposedName);
    // The list is checked as well as the result, since constFirst() needs at least one element.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QString chooseOpenFile(QWidget* parent, const QString& title) {
    if (answers)
        return answers->take<QString>(title, QString(), QString());
    return QFileDialog::getOpenFileName(parent, title);
}

QString chooseFolder(QWidget* parent, const QString& message, const QString& prompt) {
    if (answers)
        return answers->take<QString>(message, prompt, QString());
    QFileDialog dialog(parent, message);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, prompt);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

std::optional<QStringList> chooseApplications(QWidget* parent, DesktopEntries& entries, AppIconCache* icons,
                                              bool several) {
    // There is no title to record here; the text tells a multiple choice ("several") from a single
    // one (empty).
    if (answers)
        return answers->take<std::optional<QStringList>>(QString(), several ? QStringLiteral("several") : QString(),
                                                         std::nullopt);
    return ApplicationChooser::choose(parent, entries, icons, several);
}

} // namespace Dialogs
