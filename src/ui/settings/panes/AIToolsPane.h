#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QWidget>

#include "core/ClipTypes.h"
#include "model/settings/AIToolsSource.h"

#include <QPointer>
#include <QSet>
#include <QStringList>
#include <functional>

class QCheckBox;
class QVBoxLayout;
class SettingsRow;
class SettingsToggle;
class SymbolButton;
class ToneLabel;
class UserDefaults;

namespace AIToolsTexts {
// The status row's value; the switch is on.
QString status(const AIToolsSource::Status& status);
// The set after ticking or unticking one pinboard, written sorted by character code.
QStringList ticked(const QStringList& stored, const QString& uuid, bool on);
} // namespace AIToolsTexts

// The loopback tool server: its switch and status, what tools may see and change, the connected apps
// with their keys, and the newest tool calls.
class AIToolsPane : public QWidget {
    Q_OBJECT
public:
    static constexpr int shownActivity = 12;

    // What the pane acts through, handed in by app.
    struct Parts {
        UserDefaults* defaults = nullptr;
        AIToolsSource* source = nullptr;
        // All pinboards in their order.
        std::function<QList<Pinboard>()> pinboards;
    };

    explicit AIToolsPane(Parts parts, QWidget* parent = nullptr);

    // Reads the pinboards and the ticked set again.
    void reload();
    void add(int kind);
    void copy(const QString& clientID);
    // Asks first; revokes when confirmed.
    void requestRevoke(const QString& clientID);
    void tick(const QString& uuid, bool on);
    void clearActivity();

    // What is on screen, for tests and snapshots.
    bool statusShown() const;
    QString statusText() const;
    bool statusIsError() const;
    QString message() const;
    QStringList clientNames() const;
    QStringList activityTools() const;
    bool clearShown() const;
    bool pinboardListShown() const;
    QStringList pinboardNames() const;
    bool emptyPinboardsShown() const;
    SymbolButton* addButton() const { return addApp; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void showStatus();
    void showClients();
    void showActivity();
    void showPinboards();
    void setMessage(const QString& text);

    Parts services;
    SettingsToggle* enabled = nullptr;
    QWidget* statusDivider = nullptr;
    SettingsRow* statusRow = nullptr;
    ToneLabel* statusValue = nullptr;
    SettingsToggle* limit = nullptr;
    QWidget* pinboardDivider = nullptr;
    QWidget* pinboardBox = nullptr;
    QVBoxLayout* pinboardRows = nullptr;
    QList<Pinboard> pinboards;
    QSet<QString> allowed;
    QWidget* clientBox = nullptr;
    QVBoxLayout* clientRows = nullptr;
    SymbolButton* addApp = nullptr;
    ToneLabel* feedback = nullptr;
    QWidget* activityBox = nullptr;
    QVBoxLayout* activityRows = nullptr;
    QStringList shownClients;
    QStringList shownTools;
    bool clearVisible = false;
};
