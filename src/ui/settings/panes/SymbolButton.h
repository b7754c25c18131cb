#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QAbstractButton>

// A borderless button of one symbol, with an optional text after it: the list buttons ("plus", "minus",
// "trash") and "Add Rule…". Secondary ink, or the deep accent; drawn at 45 % while disabled. `named` makes
// the small square kind beside a value (the data folder's refresh and reveal): the name is its tooltip and
// what a screen reader says.
class SymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Ink { secondary, accentDeep };
    SymbolButton(const QString& symbol, const QString& text, double pixels, Ink ink = Ink::secondary,
                 QWidget* parent = nullptr);
    static SymbolButton* named(const QString& symbol, const QString& name, double pixels, int side,
                               QWidget* parent = nullptr);
    QString symbol() const { return name; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name;
    double pixels;
    Ink ink;
    // The square of a named button; 0: sized by the text, at least the list buttons' side.
    int square = 0;
};
