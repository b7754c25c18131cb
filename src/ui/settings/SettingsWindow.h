#pragma once

#include "ui/settings/SettingsPane.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QVBoxLayout;
class OverlayScrollArea;
class SettingsModel;
class SettingsPages;
class SettingsSidebar;

// The settings window: the sidebar, a hairline, and the shown pane under its title. Content is fixed
// at 820 × 632 and a taller pane scrolls; without scrolling (snapshots) the pane takes its natural
// height. Closing only hides it. The pane is built afresh when the model's pane or appear revision
// changes, and everything is built again after a language change.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int contentWidth = 820;
    static constexpr int contentHeight = 632;

    SettingsWindow(SettingsModel& model, SettingsPages& pages, bool scrolls = true, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    SettingsSidebar* sidebar() const { return side; }
    // The shown pane's content as its page made it.
    QWidget* paneContent() const { return content; }
    QLabel* paneTitle() const { return title; }
    // Where the pane scrolls; null without scrolling.
    OverlayScrollArea* scrollArea() const { return scroller; }
    // A line above the pane about the settings file; empty hides it.
    void setNotice(const QString& text);
    QLabel* noticeLabel() const { return notice; }
    // A question or chooser open over the pane.
    bool hasSheet() const;
    // While hidden: lays the window out and draws a part of it once off screen, so fonts, glyphs, symbols and
    // the controls' styles are loaded before anyone waits. After the pane is drawn it is let go: the next show
    // builds it afresh, and nothing the pane started on its own outlives it.
    enum class Part { pane, sidebar };
    void warmUp(Part part);

Q_SIGNALS:
    void closed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    void buildPane();
    void leavePane();

    SettingsModel& model;
    SettingsPages& pages;
    bool scrolls;
    QWidget* root = nullptr;
    SettingsSidebar* side = nullptr;
    OverlayScrollArea* scroller = nullptr;
    QWidget* detail = nullptr;
    QVBoxLayout* detailLayout = nullptr;
    QLabel* title = nullptr;
    QLabel* notice = nullptr;
    QString noticeText;
    QPointer<QWidget> content;
    SettingsPane contentPane = SettingsPane::general;
};
