#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include "core/ClipTypes.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class PreviewButton;
class QStackedLayout;
class SettingsButton;
class WebPageHelper;

// One web page shown by the page helper: asks it for a view, takes the helper's window in, and gives the
// view back when it goes. When the helper ends under it, the page is replaced by a notice with Open in
// Browser, naming the cause where the person can mend it, and the program goes on.
class LinkPageView : public QWidget {
    Q_OBJECT
public:
    LinkPageView(WebPageHelper& helper, const QUrl& url, QWidget* parent = nullptr);
    ~LinkPageView() override;

    const QUrl& url() const { return address; }
    qint64 view() const { return number; }
    bool isEmbedded() const { return container != nullptr; }
    bool isLost() const { return lost; }
    const QString& title() const { return pageTitle; }
    // The notice's button, shown once the helper is gone.
    QAbstractButton* openInBrowserButton() const;

Q_SIGNALS:
    void loadingChanged(bool loading);
    void openInBrowserAsked();
    void linkClicked(const QUrl& url);
    void titleChanged(const QString& title);

private:
    // The notice's line says why.
    void showLost(const QString& why);

    QPointer<WebPageHelper> helper;
    QUrl address;
    qint64 number = 0;
    QWidget* container = nullptr;
    QWidget* notice = nullptr;
    QStackedLayout* layers = nullptr;
    QString pageTitle;
    bool lost = false;
};

// A link: its row with the title, address, the loading indicator and Open in Browser; under it the page,
// or the notice that loading the page contacts the site with its Load Page button.
class LinkBody : public QWidget {
    Q_OBJECT
public:
    explicit LinkBody(QWidget* parent = nullptr);
    void show(const ClipItem& clip);
    // Open in Browser shows only for an address that can be opened.
    void setOpenable(bool openable);
    // The notice in place of a page; Load Page only where there is a page to load.
    void showNotice(bool canLoad);
    // The page of `url` through the helper. The same identity (clip and address) keeps the page as it is;
    // another one gets a new view with a new private profile.
    LinkPageView* showPage(WebPageHelper& helper, const QUrl& url, const QString& identity);
    void setBusy(bool busy);
    LinkPageView* page() const { return pageView; }
    bool isBusy() const;
    QAbstractButton* loadPageButton() const;
    QAbstractButton* openInBrowserButton() const;

Q_SIGNALS:
    void loadPageAsked();
    void openInBrowserAsked();

private:
    QLabel* tile;
    QLabel* name;
    QLabel* address;
    QWidget* spinner;
    PreviewButton* browser;
    QWidget* area;
    QWidget* noticeBox = nullptr;
    SettingsButton* load = nullptr;
    QPointer<LinkPageView> pageView;
    QString pageIdentity;
};
