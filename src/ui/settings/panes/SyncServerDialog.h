#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QDialog>

#include "model/settings/SyncServerSource.h"

#include <QHash>
#include <QMap>
#include <functional>

class QComboBox;
class QLineEdit;
class SettingsButton;
class SettingsSection;
class ToneLabel;

// Where the sync server is and how to reach it: host or socket folder, port, database, login and password,
// encryption with the certificates. Test Connection tries the form as typed on a connection of its own; Set
// Up Database is offered when the server lacks the sync tables and the login may create them. Save checks
// every field first and stores nothing while one is wrong; a keychain that refuses keeps the dialog open
// with the fields as typed.
// Where a window of `size` goes to sit centred over `owner`, moved inside `available` (a screen's free
// area; empty: anywhere) where it would reach past an edge.
QPoint centredOver(const QRect& owner, const QSize& size, const QRect& available);

class SyncServerDialog : public QDialog {
    Q_OBJECT
public:
    using Field = SyncServerForm::Field;
    struct Parts {
        SyncServerSource* source = nullptr;
    };

    explicit SyncServerDialog(Parts parts, QWidget* parent = nullptr);
    ~SyncServerDialog() override;

    // Sized for its content and moved so that it opens centred over `owner`'s window, on its screen. Placed by
    // us rather than left to the window manager, which put a second opening at the screen's corner.
    void placeOver(const QWidget* owner);

    SyncServerForm form() const;
    // Shows the form as if typed.
    void edit(const SyncServerForm& form);
    void setPassword(const QString& password);

    void save();
    void testConnection();
    void setUpDatabase();

    // What is on screen, for tests and snapshots.
    bool isLoaded() const { return loaded; }
    bool isBusy() const { return busy; }
    QLineEdit* field(Field field) const;
    QLineEdit* passwordField() const { return password; }
    QComboBox* encryptionPicker() const { return encryption; }
    QComboBox* rootsPicker() const { return roots; }
    // The line under a field saying what is wrong with it; empty when nothing is.
    QString problem(Field field) const;
    QString message() const;
    bool messageIsError() const { return error; }
    SettingsButton* testButton() const { return test; }
    SettingsButton* setUpButton() const { return setUp; }
    SettingsButton* saveButton() const { return saveAction; }

Q_SIGNALS:
    void saved();

protected:
    void reject() override;

private:
    QWidget* buildServerCard();
    QWidget* buildSecurityCard();
    // A row of the Security card below its first, with a divider above it that shows while the row does.
    void addDividedRow(SettingsSection* card, QWidget* row);
    void showRow(QWidget* row, bool shown);
    QWidget* fieldRow(const QString& title, QWidget* control, Field field, QWidget** rowOut = nullptr);
    void formEdited();
    void showProblems(const QList<SyncServerForm::Problem>& problems);
    bool check();
    void showShape();
    void showOutcome(const SyncServerSource::TestOutcome& outcome);
    void setBusy(bool on);
    void setMessage(const QString& text, bool isError);
    std::optional<QString> passwordToUse() const;
    void chooseInto(QLineEdit* edit, const QString& title);

    Parts parts;
    bool loaded = false;
    bool busy = false;
    bool passwordReadable = true;
    bool passwordEdited = false;
    bool error = false;

    QMap<Field, QLineEdit*> fields;
    QMap<Field, ToneLabel*> problemLines;
    QLineEdit* password = nullptr;
    QComboBox* encryption = nullptr;
    QComboBox* roots = nullptr;
    ToneLabel* encryptionText = nullptr;
    QWidget* rootFileRow = nullptr;
    QWidget* rootsRow = nullptr;
    QWidget* peerRow = nullptr;
    QWidget* clientCertRow = nullptr;
    QWidget* clientKeyRow = nullptr;
    QHash<QWidget*, QWidget*> rowDividers;
    ToneLabel* status = nullptr;
    SettingsButton* test = nullptr;
    SettingsButton* setUp = nullptr;
    SettingsButton* saveAction = nullptr;
    SettingsButton* cancelAction = nullptr;
};
