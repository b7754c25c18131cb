#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include "core/search/FilterSuggestions.h"

#include <QList>
#include <QWidget>

class AppModel;

// The floating list of completions under the search pill while a filter token is typed. It never takes
// the keyboard: the arrow keys stay with the search field, and a row is chosen by clicking it.
class SearchSuggestionsView : public QWidget {
    Q_OBJECT
public:
    SearchSuggestionsView(AppModel& model, QWidget* parent = nullptr);
    void setSuggestions(const QList<FilterSuggestion>& list, double width);
    const QList<FilterSuggestion>& suggestions() const { return rows; }
    // The list's own rectangle inside the widget, which is larger by the room its shadow needs.
    QRectF listRect() const;
    QRectF rowRect(int index) const;
    static constexpr double shadowRoom = 26;
    static constexpr double headerHeight = 7 + 14 + 3;
    static constexpr double rowHeight = 5 + 16 + 5;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    AppModel& model;
    QList<FilterSuggestion> rows;
};
