#pragma once

#include <QObject>

#include <QKeySequence>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class QAction;
class QWidget;

// The application's menu commands without a menu bar to show them: one set of actions with their
// shortcuts (Ctrl standing for Command), attached to every ordinary window of ours as it appears, so
// Ctrl+Q, Ctrl+W and the editing keys work wherever one of our windows has the keyboard.
class MainMenu : public QObject {
    Q_OBJECT
public:
    enum class Command { quit, close, undo, redo, cut, copy, paste, selectAll };

    struct Entry {
        QString menu;  // "Sorvanta", "File" or "Edit"
        QString title; // the English text, the key of its translation
        Command command;
        QKeySequence shortcut;
    };
    // In menu order; the application menu's title is the product name and is never translated.
    static const QList<Entry>& entries();

    // `quit` ends the application (the program passes QApplication::quit).
    explicit MainMenu(std::function<void()> quit, QObject* parent = nullptr);
    ~MainMenu() override;

    // Makes the actions, or gives them the current language's titles when they exist.
    void install();
    QAction* action(Command command) const;
    const QList<QAction*>& actions() const { return list; }

    // Windows that take the menu: ordinary windows and dialogs, not popups, tool tips or the floating
    // panels, whose keys are their own.
    static bool takesMenu(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void run(Command command);

    std::function<void()> quit;
    QList<QAction*> list;
    // The key being handed to the focus widget: its shortcut pass is refused, so the menu's own action
    // does not take it again and the widget's key handling gets it.
    std::optional<QKeyCombination> resending;
};
