#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include "core/ClipTypes.h"
#include "core/Theme.h"
#include "model/AppModel.h"

#include <QPainterPath>
#include <QPointer>
#include <QPixmap>
#include <QWidget>
#include <functional>

class AppIconCache;
class ClipCollectionView;
class EmptyStateView;
class KeyCatcher;
class NotificationCenter;
class PanelToolbar;
class QMessageBox;
class SearchField;
class SearchSuggestionsView;
struct PanelMenuCommands;

// Everything inside the panel window: the rounded chrome inset by the transparent margin, the
// toolbar, the cards (strip, list or grid) or the empty state, and the key catcher that feeds the
// panel's key table. It reads the application model and sends it the user's commands.
class PanelRootView : public QWidget {
    Q_OBJECT
public:
    // Takes focus and language changes from `notifications`, the centre the model tells them to; `icons` gives
    // the cards the applications' icons and colours.
    PanelRootView(AppModel& model, NotificationCenter& notifications, AppIconCache* icons = nullptr,
                  QWidget* parent = nullptr);

    void setArrangement(PanelPosition position, CardDensity density);
    PanelPosition position() const { return currentPosition; }
    CardDensity density() const { return currentDensity; }
    // Opaque grey instead of a translucent slab: snapshots, and desktops without a compositor.
    void setOpaqueChrome(bool opaque);
    void setKeyHandler(std::function<bool(QKeyEvent*)> handler);
    // Deletes an uploaded copy once the user confirmed it.
    void setUploadDeletion(std::function<void(const ClipItem&)> action) { deleteUpload = std::move(action); }
    // What the overflow menu and the tab menu reach beyond the model.
    void setMenuCommands(const PanelMenuCommands& commands);

    // The chrome's rectangle inside this view, and its rounded outline.
    QRectF chromeRect() const;
    static QPainterPath chromePath(const QRectF& chrome);

    KeyCatcher* keyCatcher() const { return catcher; }
    SearchField* searchField() const;
    ClipCollectionView* collection() const { return cards; }
    EmptyStateView* emptyState() const { return empty; }
    PanelToolbar* toolbar() const { return bar; }
    SearchSuggestionsView* suggestionsView() const { return suggestions; }

    // Fill colours of the chrome.
    static QColor opaqueBase(Appearance appearance);
    static QColor borderColour(Appearance appearance);

Q_SIGNALS:
    // The user pressed on the chrome's background (the free window moves with it).
    void backgroundPressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void arrange();
    void modelChanged(AppModel::Field field);
    void syncEmptyState();
    void syncClips();
    void syncSuggestions();
    void showUploadAlert();

    AppModel& model;
    PanelPosition currentPosition = PanelPosition::bottom;
    CardDensity currentDensity = CardDensity::regular;
    bool opaque = true;
    // The chrome as last painted: every frame of a scroll repaints the part behind the cards.
    struct ChromeLook {
        QSize size;
        Appearance appearance = Appearance::light;
        bool opaque = true;
        bool rightToLeft = false;
        qreal ratio = 1;
        bool operator==(const ChromeLook&) const = default;
    };
    ChromeLook chromeLook;
    QPixmap chromePicture;
    void paintChrome(QPainter& p) const;
    PanelToolbar* bar;
    ClipCollectionView* cards;
    EmptyStateView* empty;
    KeyCatcher* catcher;
    SearchSuggestionsView* suggestions;
    std::function<void(const ClipItem&)> deleteUpload;
    QPointer<QMessageBox> uploadAlert;
};
