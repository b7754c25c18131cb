#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

class AppIconCache;
class DesktopEntries;
class QWidget;

// The questions and choosers a pane puts to the person, in one place: each opens the desktop's dialog over
// `parent` and waits for it. While a DialogAnswers lives (tests), none opens: each takes the next answer
// queued there instead and is recorded.
namespace Dialogs {
// A warning with Cancel (the default, so Return does not destroy) and a destructive `action` button; `detail`,
// when given, is the smaller text under `text`. True when `action` was pressed.
bool confirm(QWidget* parent, const QString& title, const QString& text, const QString& action,
             const QString& detail = QString());
// A question with Cancel and `action` as the default button; true when `action` was pressed.
bool ask(QWidget* parent, const QString& title, const QString& text, const QString& action);

// A file to save: proposed in the home folder under `proposedName`; empty when cancelled.
struct SaveFile {
    QString title;
    QString proposedName;
    QString filter;
    QString acceptLabel;
    // Added to a name typed without one; empty: none.
    QString defaultSuffix;
    // The proposed name is also put in the name field (not only in the path the dialog opens on).
    bool selectProposed = false;
};
QString chooseSaveFile(QWidget* parent, const SaveFile& file);
// An existing file to open; empty when cancelled.
QString chooseOpenFile(QWidget* parent, const QString& title);
// A folder, asked with `message` and the accept button's `prompt`; empty when cancelled.
QString chooseFolder(QWidget* parent, const QString& message, const QString& prompt);
// Installed applications by desktop-file id; absent when cancelled.
std::optional<QStringList> chooseApplications(QWidget* parent, DesktopEntries& entries, AppIconCache* icons,
                                              bool several);
} // namespace Dialogs

// Answers the dialogs for as long as it lives, so no dialog opens (tests). An answer is taken by the next
// question of its kind in the order queued: a bool by confirm and ask, a text by the file and folder
// choosers (empty: cancelled), a list by the application chooser (absent: cancelled). A question with no
// answer of its kind queued is answered as cancelled. Main thread; a newer one answers until it goes.
class DialogAnswers {
public:
    using Answer = std::variant<bool, QString, std::optional<QStringList>>;
    // What was asked: the title (or the folder's message) and the text (or the proposed name).
    struct Asked {
        QString title;
        QString text;
    };

    DialogAnswers();
    ~DialogAnswers();
    DialogAnswers(const DialogAnswers&) = delete;
    DialogAnswers& operator=(const DialogAnswers&) = delete;

    void next(bool answer) { queued << Answer(answer); }
    void next(const QString& answer) { queued << Answer(answer); }
    void next(const char* answer) { queued << Answer(QString::fromUtf8(answer)); }
    void next(std::optional<QStringList> answer) { queued << Answer(std::move(answer)); }
    // Runs inside the next question, as if while the dialog was open.
    void duringNext(std::function<void()> action) { during = std::move(action); }
    const QList<Asked>& asked() const { return questions; }
    int unanswered() const { return int(queued.size()); }

    // The current answers; null outside tests.
    static DialogAnswers* current();
    template <typename T> T take(const QString& title, const QString& text, T cancelled);

private:
    DialogAnswers* previous = nullptr;
    QList<Answer> queued;
    QList<Asked> questions;
    std::function<void()> during;
};

template <typename T> T DialogAnswers::take(const QString& title, const QString& text, T cancelled) {
    questions << Asked{title, text};
    if (during)
        std::exchange(during, {})();
    for (qsizetype i = 0; i < queued.size(); ++i) {
        if (const T* answer = std::get_if<T>(&queued[i])) {
            T out = *answer;
            queued.removeAt(i);
            return out;
        }
    }
    return cancelled;
}
