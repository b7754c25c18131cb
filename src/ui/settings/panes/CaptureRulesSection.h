#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QWidget>

#include "model/CaptureRulesEditor.h"

#include <QStringList>
#include <functional>
#include <optional>

class AppIconCache;
class DesktopEntries;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QVBoxLayout;
class SettingsButton;
class SymbolButton;
class ToneLabel;

// "Smart Rules": the capture rules with a switch and a delete button each, and a composer for new ones.
// Every change is saved whole at once; the next copy follows it.
class CaptureRulesSection : public QWidget {
    Q_OBJECT
public:
    // Null `applications`: the application is typed only.
    CaptureRulesSection(CaptureRulesEditor& editor, DesktopEntries* applications, AppIconCache* icons,
                        QWidget* parent = nullptr);

    // Reads the rules and the pinboards again.
    void load();
    // "Add Rule…": reloads the pinboards and opens or closes the composer, keeping what it holds.
    void toggleComposer();
    bool isComposerOpen() const;
    // The composer's "Add Rule".
    void addRule();
    // "Cancel": clears and closes the composer.
    void resetComposer();
    // The composer's "Add": fills the application from the chooser.
    void chooseApplication();

    QLineEdit* nameField() const { return name; }
    QLineEdit* patternField() const { return pattern; }
    QLineEdit* appField() const { return app; }
    QCheckBox* regexBox() const { return regex; }
    QComboBox* actionPicker() const { return action; }
    // The composer's message; empty when hidden.
    QString ruleError() const;
    // The line saying how many stored rules could not be read; empty when hidden.
    QString unreadableNote() const;
    // "No custom rules."; shown only without rules and with the composer closed.
    bool showsEmptyNote() const;

private:
    QWidget* makeComposer();
    void showRules();
    void fillActions();
    void setRuleError(const QString& text);

    CaptureRulesEditor& editor;
    DesktopEntries* applications;
    AppIconCache* icons;
    QWidget* rowsHolder = nullptr;
    QVBoxLayout* rowsLayout = nullptr;
    ToneLabel* empty = nullptr;
    ToneLabel* unreadable = nullptr;
    QWidget* composer = nullptr;
    QLineEdit* name = nullptr;
    QLineEdit* pattern = nullptr;
    QCheckBox* regex = nullptr;
    QLineEdit* app = nullptr;
    SettingsButton* clearApp = nullptr;
    QComboBox* action = nullptr;
    ToneLabel* error = nullptr;
    SymbolButton* addRuleButton = nullptr;
};
