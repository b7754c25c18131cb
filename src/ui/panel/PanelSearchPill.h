#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include "model/AppModel.h"

#include <QList>
#include <QRectF>
#include <QWidget>

class SearchField;

// The search control at the head of the panel. Outside a search it is a magnifying-glass button; in a
// search it is a capsule with the glass, up to two filter pills, the search field and a Clear button.
// The field shows the search text without the shown pills' words and writes edits back in front of them.
class PanelSearchPill : public QWidget {
    Q_OBJECT
public:
    PanelSearchPill(AppModel& model, QWidget* parent = nullptr);

    SearchField* field() const { return searchField; }
    // The sidebar's narrow capsule, or the wide toolbar's.
    void setCompact(bool compact);
    bool isExpanded() const { return expanded; }
    // The width the pill wants now (30 while collapsed); the height is always 30.
    double preferredWidth() const;
    static constexpr double height = 30;

    // Where the shown pills' remove buttons and the Clear button are, in this widget (tests click them).
    QList<QRectF> removeButtonRects() const;
    std::optional<QRectF> clearButtonRect() const;
    const QList<AppModel::ActiveFilterPill>& shownPills() const { return shown; }

Q_SIGNALS:
    // The preferred width changed; the toolbar lays itself out again.
    void preferredWidthChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct PillBox {
        QRectF box;
        QRectF remove;
    };
    void sync();
    void layoutParts();
    double pillWidth(const AppModel::ActiveFilterPill& pill) const;
    double fieldIdealWidth() const;
    bool showsClear() const { return !model.searchText().isEmpty(); }

    AppModel& model;
    SearchField* searchField;
    bool compact = false;
    bool expanded = false;
    QList<AppModel::ActiveFilterPill> shown;
    QList<PillBox> pillBoxes;
    QRectF clearBox;
    double lastPreferred = -1;
};
