#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include "core/ClipTypes.h"
#include "core/Scheduler.h"
#include "core/UploadRecord.h"
#include "core/search/FilterSuggestions.h"
#include "core/search/SearchParser.h"
#include "core/search/SourceApp.h"
#include "model/ClipContent.h"
#include "model/CommandNeighbours.h"
#include "model/ModelNeighbours.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class ColorSampler;
class Database;
class ImageHostGateway;
class ModelCommands;
class SnapshotWorker;
class StoreClipContent;
class SyncRequests;
class UserDefaults;
class Workspace;

// Names the model defines for the whole application.
namespace Notifications {
inline const QString searchFocusRequested = QStringLiteral("SorvantaSearchFocusRequested");
} // namespace Notifications

// One entry of the undo stack. `undo` puts things back and says whether it changed anything;
// `discard` releases what the command set aside when the entry leaves the stack unused.
struct UndoEntry {
    QString label;
    std::function<bool()> undo;
    std::function<void()> discard;
};

// The image-host upload state of one image clip.
struct UploadState {
    enum class Kind { uploaded, failed, uploading };
    Kind kind = Kind::uploading;
    UploadRecord record; // uploaded
    QString failure;     // failed: the message as it was shown

    static UploadState uploaded(const UploadRecord& r) { return {Kind::uploaded, r, {}}; }
    static UploadState failed(const QString& message) { return {Kind::failed, {}, message}; }
    static UploadState uploading() { return {}; }

    bool operator==(const UploadState& o) const {
        if (kind != o.kind)
            return false;
        switch (kind) {
        case Kind::uploaded:
            return record == o.record;
        case Kind::failed:
            return failure == o.failure;
        case Kind::uploading:
            return true;
        }
        return true;
    }
};

// The one model behind the panel: what it shows, the selection and keyboard focus, the search and its
// filter pills, and the undo stack. Lives on the main thread. Every field announces itself through
// changed() only when its value really changes (clips compare with the clip equality, which
// ignores source application and uuid); the new value is stored either way. The clip commands are
// its commands(); what a clip holds beyond its row is read through content().
class AppModel : public QObject {
    Q_OBJECT
public:
    enum class Field {
        clips,
        pinboards,
        suggestedIDs,
        suggestionAppName,
        sourceApps,
        activePinboardID,
        selectedIDs,
        selectionOrder,
        selectionOrderIndex,
        lastSelectedID,
        selectionAnchorID,
        scrollTargetID,
        scrollRequestID,
        isSearching,
        searchFieldFocused,
        undoStack,
        searchText,
        searchTerms,
        isPanelVisible,
        renamingPinboardID,
        previewingClipID,
        focusToken,
        layoutRevision,
        windowGridColumns,
        uploadStates,
        pendingUploadDeletion,
    };
    Q_ENUM(Field)

    // What the model and its commands work with besides the store. The settings, clock and scheduler
    // are required; a missing neighbour is simply not told anything.
    struct Services {
        UserDefaults* defaults = nullptr;
        Clock* clock = nullptr;
        Scheduler* scheduler = nullptr;
        SnapshotWorker* worker = nullptr;
        SyncRequests* sync = nullptr;
        PasteHandOver* paste = nullptr;
        StatusPresenter* status = nullptr;
        PanelControl* panel = nullptr;
        PreviewControl* preview = nullptr;
        PreviewAnchor* previewAnchor = nullptr;
        // Asks text recognition for a pass after the given seconds.
        std::function<void(double)> scheduleTextRecognition;
        // The developer snapshot mode: the model is filled by the renderer and never refreshes.
        bool snapshotMode = false;

        // Used by the clip commands. Without a confirmation the history is never cleared while the
        // panel is hidden.
        ClipEditorControl* editor = nullptr;
        ClearHistoryConfirmation* clearConfirmation = nullptr;
        // Drops deleted clips from an active paste stack.
        std::function<void(const QSet<qint64>&)> removeFromPasteStack;
        // The per-user folder of exported images; ExportedImages::defaultRoot() when empty.
        QString exportedImagesRoot;

        // Opens clips in other applications.
        Workspace* workspace = nullptr;
        // Takes a colour from the screen.
        ColorSampler* colorSampler = nullptr;

        // Uploads image clips to the user's bucket; without it the upload commands do nothing.
        ImageHostGateway* imageHost = nullptr;
        // Opens the settings window on the image-hosting pane.
        std::function<void()> showImageHostSettings;
    };

    // A filter token of the search text shown as a removable pill.
    struct ActiveFilterPill {
        int index = 0; // position among the words of the search text
        QString raw;   // the word as typed, "@" included
        QString label;
        QString symbol;
        QString id() const { return QString::number(index) + u':' + raw; }
        bool operator==(const ActiveFilterPill&) const = default;
    };

    static constexpr double captureDebounceSeconds = 0.15;
    static constexpr double searchDebounceSeconds = 0.12;
    static constexpr int previewTextLimit = 8192;
    static constexpr int undoLimit = 20;
    static constexpr int suggestionLimit = 8;
    static constexpr double statusDurationSeconds = 2.6;
    static constexpr double pasteHandOverSeconds = 0.03;

    // The store is read for the panel's snapshots and written by the commands; nothing else reaches it
    // through the model.
    AppModel(Database& store, Services services, QObject* parent = nullptr);
    ~AppModel() override;

    // The panel is made after the model it shows; start-up hands it over here.
    void setPanel(PanelControl* panel) { services.panel = panel; }
    // And the preview window, made with the panel.
    void setPreview(PreviewControl* preview) { services.preview = preview; }

    ModelCommands& commands() { return *m_commands; }
    const ModelCommands& commands() const { return *m_commands; }
    // Whole texts, files, recognised text and concealment of the clips listed.
    const ClipContent& content() const;
    // The settings the panel is drawn and driven by.
    UserDefaults& settings() const { return *services.defaults; }
    // Where the selected card is on screen, for the preview; none without a preview.
    PreviewAnchor* previewAnchor() const { return services.previewAnchor; }

    // ----- Observable fields -----
    const QList<ClipItem>& clips() const { return m_clips; }
    void setClips(QList<ClipItem> value);
    const QList<Pinboard>& pinboards() const { return m_pinboards; }
    void setPinboards(QList<Pinboard> value);
    const QSet<qint64>& suggestedIDs() const { return m_suggestedIDs; }
    void setSuggestedIDs(QSet<qint64> value);
    const std::optional<QString>& suggestionAppName() const { return m_suggestionAppName; }
    void setSuggestionAppName(std::optional<QString> value);
    const QList<SourceApp>& sourceApps() const { return m_sourceApps; }
    void setSourceApps(QList<SourceApp> value); // always announces
    std::optional<qint64> activePinboardID() const { return m_activePinboardID; }
    void setActivePinboardID(std::optional<qint64> value);
    const QSet<qint64>& selectedIDs() const { return m_selectedIDs; }
    void setSelectedIDs(QSet<qint64> value);
    const QList<qint64>& selectionOrder() const { return m_selectionOrder; }
    void setSelectionOrder(QList<qint64> value); // rebuilds selectionOrderIndex when it differs
    const QHash<qint64, int>& selectionOrderIndex() const { return m_selectionOrderIndex; }
    std::optional<qint64> lastSelectedID() const { return m_lastSelectedID; }
    void setLastSelectedID(std::optional<qint64> value);
    std::optional<qint64> selectionAnchorID() const { return m_selectionAnchorID; }
    void setSelectionAnchorID(std::optional<qint64> value);
    std::optional<qint64> scrollTargetID() const { return m_scrollTargetID; }
    void setScrollTargetID(std::optional<qint64> value);
    int scrollRequestID() const { return m_scrollRequestID; }
    void setScrollRequestID(int value);
    bool isSearching() const { return m_isSearching; }
    void setIsSearching(bool value);
    bool searchFieldFocused() const { return m_searchFieldFocused; }
    void setSearchFieldFocused(bool value);
    const QList<UndoEntry>& undoStack() const { return m_undoStack; }
    void setUndoStack(QList<UndoEntry> value); // closures cannot be compared: always announces
    const QString& searchText() const { return m_searchText; }
    void setSearchText(QString value); // a real change runs the search-text observer
    const QStringList& searchTerms() const { return m_searchTerms; }
    void setSearchTerms(QStringList value);
    bool isPanelVisible() const { return m_isPanelVisible; }
    void setIsPanelVisible(bool value);
    std::optional<qint64> renamingPinboardID() const { return m_renamingPinboardID; }
    void setRenamingPinboardID(std::optional<qint64> value);
    std::optional<qint64> previewingClipID() const { return m_previewingClipID; }
    void setPreviewingClipID(std::optional<qint64> value);
    int focusToken() const { return m_focusToken; }
    void setFocusToken(int value);
    int layoutRevision() const { return m_layoutRevision; }
    void setLayoutRevision(int value);
    int windowGridColumns() const { return m_windowGridColumns; }
    void setWindowGridColumns(int value);
    const QHash<QString, UploadState>& uploadStates() const { return m_uploadStates; }
    void setUploadStates(QHash<QString, UploadState> value);
    const std::optional<ClipItem>& pendingUploadDeletion() const { return m_pendingUploadDeletion; }
    void setPendingUploadDeletion(std::optional<ClipItem> value);

    // Plain fields: no view reads them.
    std::optional<qint64> pendingFocusID;
    std::optional<quint64> lastMetadataVersion;

    // Whether a write of `b` over `a` announces itself (both absent or equal clips: no).
    static bool shouldNotifyObservers(const std::optional<ClipItem>& a, const std::optional<ClipItem>& b);
    // Position of each id; the first occurrence wins.
    static QHash<qint64, int> buildSelectionOrderIndex(const QList<qint64>& order);

    // ----- Derived -----
    // What the selection commands act on.
    QList<ClipItem> selectedClips() const;
    // The clip with the keyboard focus; absent only when no clip is listed.
    std::optional<ClipItem> focusedClip() const;
    // The selected clips with their whole texts, for copies and the paste stack.
    QList<ClipItem> hydratedSelection() const;

    // ----- Snapshot refresh -----
    void refresh(bool keepSelection, double debounceSeconds);
    void reconcileSelection(bool keepSelection);
    void focusClip(const ClipItem& clip);
    quint64 refreshGeneration() const { return m_refreshGeneration; }
    // Snapshots applied so far (tests and the bench wait on it).
    quint64 appliedSnapshotCount() const { return appliedSnapshots; }

    // ----- Selection and focus -----
    void select(const ClipItem& clip, bool extend, bool toggle);
    void selectAll();
    void moveSelection(int delta, bool extend);
    void focusResults();
    void focusSearchField();
    void jumpToHistory();
    void notifyLayoutChanged();
    void panelWillShow();
    void panelDidHide();

    // ----- Search and filter pills -----
    void beginSearch(const std::optional<QString>& text);
    void endSearch();
    void clearSearchTextSilently();
    QList<FilterSuggestion> currentSuggestions() const;
    void applySuggestion(const FilterSuggestion& suggestion);
    QList<ActiveFilterPill> activeFilterPills() const;
    void removeFilterPill(const ActiveFilterPill& pill);
    bool handleEmptySearchBackspace();
    static QStringList parseSearchTerms(const QString& text, Date now);

    // ----- Undo -----
    void registerUndo(const QString& label, std::function<void()> discard, std::function<bool()> undo);
    void undoLast();
    void clearUndoStack();

    // ----- Pinboard tabs -----
    // Steps through the tabs: the history, then every pinboard; wraps at both ends.
    void switchPinboard(int step);
    void selectPinboard(std::optional<qint64> id);

    // ----- Image hosting (the commands are ImageUploadCommands) -----
    // Asks for confirmation before the bucket copy is deleted; the panel's alert answers with
    // ImageUploadCommands::deleteUpload().
    void requestDeleteUpload(const ClipItem& clip);

Q_SIGNALS:
    void changed(AppModel::Field field);
    // A snapshot was applied (after the selection was reconciled).
    void snapshotApplied();

private:
    struct RefreshRequest;
    // Takes fetched snapshots in: it knows the store's snapshot type, this header does not.
    struct SnapshotIntake;
    template <class T> void assign(T& member, T value, Field field);
    void observeNotifications();
    void searchTextDidChange();
    void scheduleSearchRefresh();
    void startFetch(const RefreshRequest& request);
    std::optional<QString> suggestionTargetBundleID() const;
    void syncUploadStates(const QList<UploadRecord>& records);
    void requestScroll(qint64 id);
    void selectSingle(qint64 id);
    void incrementFocusToken() { setFocusToken(m_focusToken + 1); }
    void updatePreview(const ClipItem& clip);

    Database& store;
    Services services;
    std::unique_ptr<StoreClipContent> m_content;
    std::unique_ptr<ModelCommands> m_commands;

    QList<ClipItem> m_clips;
    QList<Pinboard> m_pinboards;
    QSet<qint64> m_suggestedIDs;
    std::optional<QString> m_suggestionAppName;
    QList<SourceApp> m_sourceApps;
    std::optional<qint64> m_activePinboardID;
    QSet<qint64> m_selectedIDs;
    QList<qint64> m_selectionOrder;
    QHash<qint64, int> m_selectionOrderIndex;
    std::optional<qint64> m_lastSelectedID;
    std::optional<qint64> m_selectionAnchorID;
    std::optional<qint64> m_scrollTargetID;
    int m_scrollRequestID = 0;
    bool m_isSearching = false;
    bool m_searchFieldFocused = false;
    QList<UndoEntry> m_undoStack;
    QString m_searchText;
    QStringList m_searchTerms;
    bool m_isPanelVisible = false;
    std::optional<qint64> m_renamingPinboardID;
    std::optional<qint64> m_previewingClipID;
    int m_focusToken = 0;
    int m_layoutRevision = 0;
    int m_windowGridColumns = 1;
    QHash<QString, UploadState> m_uploadStates;
    std::optional<ClipItem> m_pendingUploadDeletion;

    Scheduler::Ticket searchWork = 0;
    Scheduler::Ticket refreshWork = 0;
    quint64 m_refreshGeneration = 0;
    bool suppressSearchRefresh = false;
    QList<UploadRecord> cachedUploads;
    QList<QMetaObject::Connection> notificationObservers;
    quint64 appliedSnapshots = 0;
};
