#include "ui/shared/ClearHistoryAlert.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

bool ClearHistoryAlert::confirm(const Question& question) {
    // Asked again while the question is open (its hot key pressed again, from inside the wait): the open
    // one is brought forward and stays the only answer; a second would clear a second time.
    if (open) {
        open->raise();
        open->activateWindow();
        return false;
    }
    QMessageBox box(QMessageBox::Warning, question.message, question.message);
    box.setInformativeText(question.informativeText);
    QPushButton* clear = box.addButton(question.confirmTitle, QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(question.cancelTitle, QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    // Called from a global shortcut while another application is in front: the question must not
    // open behind it.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    QTimer::singleShot(0, &box, [&box, this] {
        box.raise();
        box.activateWindow();
        if (onShown)
            onShown(box);
    });
    open = &box;
    box.exec();
    open = nullptr;
    return box.clickedButton() == clear;
}
