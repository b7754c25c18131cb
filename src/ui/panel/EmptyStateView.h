#pragma once

#include <QString>
#include <QWidget>

// What fills the card area when there is nothing to show: a symbol, a title and one line of advice,
// centred. The texts arrive translated.
class EmptyStateView : public QWidget {
    Q_OBJECT
public:
    explicit EmptyStateView(QWidget* parent = nullptr);
    void setContent(const QString& title, const QString& subtitle, const QString& symbol);
    const QString& title() const { return titleText; }
    const QString& subtitle() const { return subtitleText; }
    const QString& symbol() const { return symbolName; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString titleText;
    QString subtitleText;
    QString symbolName;
};

// Which of the three empty states applies.
struct EmptyStateContent {
    QString title;
    QString subtitle;
    QString symbol;
    bool operator==(const EmptyStateContent&) const = default;
};
namespace EmptyState {
// Title and subtitle follow the search when it is on or text is left; the symbol only while it is on.
EmptyStateContent forModel(bool isSearching, const QString& searchText, bool pinboardActive);
} // namespace EmptyState
