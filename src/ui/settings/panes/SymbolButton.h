#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QAbstractButton>

// A borderless button of one symbol, with an optional text after it: the list buttons ("plus", "minus",
// "trash") and "Add Rule…". Secondary ink, or the deep accent; drawn at 45 % while disabled.
class SymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Ink { secondary, accentDeep };
    SymbolButton(const QString& symbol, const QString& text, double pixels, Ink ink = Ink::secondary,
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
};
