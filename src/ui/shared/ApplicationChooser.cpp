/*
 * Shows a searchable list of applications in a dialog and hands back the ids of the selected ones.
 * Rows flow from a fixed list model through a filter proxy into the view, and typing in the field
 * changes only the proxy. The selection decides whether Add is enabled and whether Return accepts,
 * and chosenIDs() reads it once the dialog has been accepted. choose() wraps construction, the
 * modal run and the reading of the result in one call.
 */
#include "ui/shared/ApplicationChooser.h"

#include "core/L10n.h"
#include "ui/shared/AppIconCache.h"
#include "ui/shared/Controls.h"
#include "ui/shared/Look.h"
#include "ui/shared/Symbols.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QVBoxLayout>

namespace {

constexpr int iconSide = 22;

// A flat, read-only model. Its list is set at construction and does not change, so it sends no
// change signals. The icon cache is borrowed, must outlive the model and may be null.
class ApplicationList : public QAbstractListModel {
public:
    static constexpr int idRole = Qt::UserRole + 1;

    ApplicationList(QList<DesktopEntries::Application> applications, AppIconCache* icons, QObject* parent)
        : QAbstractListModel(parent), applications(std::move(applications)), icons(icons) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        // A valid parent is a row, and rows of a flat list have no children.
        return parent.isValid() ? 0 : static_cast<int>(applications.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= applications.size())
            return {};
        const DesktopEntries::Application& app = applications[index.row()];
        switch (role) {
        case Qt::DisplayRole:
            return app.name;
        case Qt::ToolTipRole:
        case idRole:
            return app.id;
        case Qt::DecorationRole: {
            // Asked only for rows the view draws: a list of hundreds loads a screenful of icons.
            QIcon icon = icons ? icons->icon(app.id) : QIcon();
            // No cache, or no icon for this id: a grey symbol keeps the row from standing without
            // a picture.
            if (icon.isNull())
                icon = QIcon(Symbols::pixmap(QStringLiteral("app.fill"), iconSide, QColor(128, 128, 128), 2.0));
            return icon;
        }
        default:
            return {};
        }
    }

private:
    QList<DesktopEntries::Application> applications;
    AppIconCache* icons;
};

// Matches the name or the id, so "firefox" finds "Firefox Web Browser" and "org.mozilla.firefox" alike.
class ApplicationFilter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setText(const QString& value) {
        // Spaces around the text are ignored, so a field holding only blanks filters nothing.
        // invalidateFilter() then runs filterAcceptsRow() over the rows again.
        text = value.trimmed();
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        if (text.isEmpty())
            return true;
        const QModelIndex index = sourceModel()->index(row, 0, parent);
        return index.data(Qt::DisplayRole).toString().contains(text, Qt::CaseInsensitive) ||
               index.data(ApplicationList::idRole).toString().contains(text, Qt::CaseInsensitive);
    }

private:
    QString text;
};

} // namespace

ApplicationChooser::ApplicationChooser(QList<DesktopEntries::Application> applications, AppIconCache* icons,
                                       bool several, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("applicationChooser"));
    setWindowTitle(L10n::t(QStringLiteral("Choose Applications")));
    resize(420, 460);
    auto* column = new QVBoxLayout(this);
    filter = new QLineEdit(this);
    filter->setObjectName(QStringLiteral("applicationFilter"));
    filter->setPlaceholderText(L10n::t(QStringLiteral("Search")));
    filter->setClearButtonEnabled(true);
    column->addWidget(filter);

    auto* source = new ApplicationList(std::move(applications), icons, this);
    auto* filtered = new ApplicationFilter(this);
    filtered->setSourceModel(source);
    shown = filtered;
    list = new QListView(this);
    list->setObjectName(QStringLiteral("applicationList"));
    // Must come before the selection model is connected below, because setModel() gives the view a
    // new one.
    list->setModel(shown);
    list->setUniformItemSizes(true);
    list->setIconSize({iconSide, iconSide});
    list->setSelectionMode(several ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    column->addWidget(list, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new SettingsButton(L10n::t(QStringLiteral("Cancel")), SettingsButton::Style::standard, this);
    auto* add = new SettingsButton(L10n::t(QStringLiteral("Add")), SettingsButton::Style::prominent, this);
    add->setObjectName(QStringLiteral("chooserAdd"));
    add->setEnabled(false);
    buttons->addWidget(cancel);
    buttons->addWidget(add);
    column->addLayout(buttons);

    connect(filter, &QLineEdit::textChanged, this, [this, filtered](const QString& text) {
        // The filter is applied first, since the row count read next has to be the one after this
        // keystroke.
        filtered->setText(text);
        // The one row left is the one meant: Return takes it.
        if (shown->rowCount() == 1)
            list->setCurrentIndex(shown->index(0, 0));
    });
    // Add starts disabled and follows the selection from here on, including a selection made by
    // the filter handler above.
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this, add] { add->setEnabled(list->selectionModel()->hasSelection()); });
    connect(list, &QListView::doubleClicked, this, &QDialog::accept);
    connect(filter, &QLineEdit::returnPressed, this, [this] {
        // With several rows left and none selected, Return in the field does nothing.
        if (list->selectionModel()->hasSelection())
            accept();
    });
    connect(cancel, &SettingsButton::clicked, this, &QDialog::reject);
    connect(add, &SettingsButton::clicked, this, &QDialog::accept);
    filter->setFocus();
}

int ApplicationChooser::shownCount() const {
    return shown->rowCount();
}

QStringList ApplicationChooser::chosenIDs() const {
    // A cancelled or still open dialog yields nothing, even with rows selected.
    if (result() != QDialog::Accepted)
        return {};
    QModelIndexList rows = list->selectionModel()->selectedRows();
    // selectedRows() promises no order. Rows picked as 5, then 2, are returned as 2, 5. The
    // numbers are those of the filtered list; rows the filter hides have left the selection.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList ids;
    for (const QModelIndex& row : rows)
        ids << row.data(ApplicationList::idRole).toString();
    return ids;
}

std::optional<QStringList> ApplicationChooser::choose(QWidget* parent, DesktopEntries& entries, AppIconCache* icons,
                                                      bool several) {
    ApplicationChooser chooser(entries.applications(), icons, several, parent);
    // exec() returns only when the dialog closes. Cancelling gives an absent value, which callers
    // can tell from a list.
    if (chooser.exec() != QDialog::Accepted)
        return std::nullopt;
    return chooser.chosenIDs();
}
