#pragma once

#include <QWidget>
#include <functional>

class QKeyEvent;

// An invisible widget that holds the keyboard while the cards should react to keys, and hands every
// key press to its handler. A key the handler leaves goes up to the parent as usual.
class KeyCatcher : public QWidget {
    Q_OBJECT
public:
    using Handler = std::function<bool(QKeyEvent*)>;
    explicit KeyCatcher(QWidget* parent = nullptr);
    void setHandler(Handler handler) { keyHandler = std::move(handler); }

    // Each new token takes the focus once, and only while enabled; a token seen while disabled is used up.
    void offerToken(int token, bool enabled);
    // Takes the focus now, whatever the token says.
    void takeFocus();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Handler keyHandler;
    int lastToken = -1;
};
