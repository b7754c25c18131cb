#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QDialog>

#include "platform/DesktopEntries.h"

#include <QStringList>
#include <optional>

class AppIconCache;
class QLineEdit;
class QListView;
class QSortFilterProxyModel;

// Picks installed applications by name, the way capture knows them: by desktop-file id. A filter narrows the
// list as it is typed; icons are read only for the rows drawn.
class ApplicationChooser : public QDialog {
    Q_OBJECT
public:
    ApplicationChooser(QList<DesktopEntries::Application> applications, AppIconCache* icons, bool several,
                       QWidget* parent = nullptr);

    // The ids chosen, in list order; empty until the dialog is accepted.
    QStringList chosenIDs() const;
    QLineEdit* filterField() const { return filter; }
    QListView* listView() const { return list; }
    // Rows shown after the filter.
    int shownCount() const;

    // Runs the dialog modally; absent when the user cancelled.
    static std::optional<QStringList> choose(QWidget* parent, DesktopEntries& entries, AppIconCache* icons,
                                             bool several);

private:
    QLineEdit* filter = nullptr;
    QListView* list = nullptr;
    QSortFilterProxyModel* shown = nullptr;
};
