#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include "core/ClipTypes.h"
#include "core/Scheduler.h"
#include "core/search/FilterSuggestions.h"
#include "core/search/SearchParser.h"
#include "core/search/SourceApp.h"
#include "core/store/Database.h"
#include "core/text/MergeSeparator.h"
#include "core/text/TextTransform.h"
#include "model/CommandNeighbours.h"
#include "model/ModelNeighbours.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <functional>
#include <optional>

class Clock;
class SnapshotWorker;
class ClipDragData;
class ColorSampler;
class QMimeData;
class Workspace;
struct DesktopApplication;
class SyncRequests;
class UserDefaults;

// Names the model defines for the whole application.
namespace Notifications {
inline const QString searchFocusRequested = QStringLiteral("SorvantaSearchFocusRequested");
} // namespace Notifications

namespace ClipDragTypes {
inline const QString clipIDs = QStringLiteral("com.sorvanta.clip-ids");
inline const QString pinboardID = QStringLiteral("com.sorvanta.pinboard-id");
inline const QString pinboard = QStringLiteral("com.sorvanta.pinboard");
} // namespace ClipDragTypes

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

// The one model behind the panel: what it shows, the selection and keyboard focus, the search,
// the undo stack and the commands. Lives on the main thread. Every field announces itself through
// changed() only when its value really changes (clips compare with the clip equality, which
// ignores source application and uuid); the new value is stored either way.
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

    // What the model works with. The store, settings, clock and scheduler are required; a missing
    // neighbour is simply not told anything.
    struct Services {
        Database* database = nullptr;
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

    explicit AppModel(Services services, QObject* parent = nullptr);
    ~AppModel() override;

    // The application's model; AppStartup installs it. Null before that.
    static AppModel* shared();
    static void setShared(AppModel* model);

    Database& database() const { return *services.database; }
    const Services& neighbours() const { return services; }
    // The panel is made after the model it shows; start-up hands it over here.
    void setPanel(PanelControl* panel) { services.panel = panel; }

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
    QSet<qint64> rotatingClipIDs;

    // Whether a write of `b` over `a` announces itself (both absent or equal clips: no).
    static bool shouldNotifyObservers(const std::optional<ClipItem>& a, const std::optional<ClipItem>& b);
    // Position of each id; the first occurrence wins.
    static QHash<qint64, int> buildSelectionOrderIndex(const QList<qint64>& order);

    // ----- Derived -----
    // What the selection commands act on.
    QList<ClipItem> selectedClips() const;
    // The clip with the keyboard focus; absent only when no clip is listed.
    std::optional<ClipItem> focusedClip() const;

    // ----- Snapshot refresh -----
    void refresh(bool keepSelection, double debounceSeconds);
    void apply(Database::PanelDatabaseSnapshot snapshot, bool keepSelection,
               std::function<void()> onPinboardDisappeared = {});
    void reconcileSelection(bool keepSelection);
    void focusClip(const ClipItem& clip);
    // The same clips with their whole texts; reads the store only for preview-cut clips.
    static QList<ClipItem> hydrated(const QList<ClipItem>& clips, Database& database);
    void presentDatabaseWriteFailure(const std::exception& error);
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

    // ----- Paste -----
    void paste(const QList<ClipItem>& clips, bool asPlainText);
    void quickPaste(int index, bool asPlainText);

    // ----- Undo -----
    void registerUndo(const QString& label, std::function<void()> discard, std::function<bool()> undo);
    void undoLast();
    void clearUndoStack();
    // Puts deleted clips back (files first, then rows, then their pinboards); true when any
    // clip was stored again.
    bool restore(const QList<ClipItem>& clips, const QList<QString>& blobs, const QSet<QString>& concealedUUIDs,
                 Database& store);

    // ----- Pinboards -----
    // Steps through the tabs: the history, then every pinboard; wraps at both ends.
    void switchPinboard(int step);
    void selectPinboard(std::optional<qint64> id);
    void createPinboard();
    void renamePinboard(const Pinboard& pinboard, const QString& name);
    void setColor(int colorIndex, const Pinboard& pinboard);
    void deletePinboard(const Pinboard& pinboard);
    // Moves clips onto a pinboard, or back to the history when `target` is absent.
    void move(const QList<qint64>& ids, std::optional<qint64> target, Database& store);
    void reorderPinboard(qint64 draggedID, qint64 targetID);
    void reorderPinnedClip(qint64 draggedID, qint64 targetID);

    // ----- Deleting and clearing -----
    void deleteSelected();
    void clearHistory(bool confirmWhenPanelHidden);
    void removeSelectedFromPinboard(Database& store);
    // After clips were purged outside the model (retention, privacy settings).
    void didPurgeHistory(const Database::DeletedHistoryBatch& batch, bool clearUndo);
    static QString deletionMessage(int count, bool withUndoHint);

    // ----- Editing -----
    // Text, rich text and links; images and files can only be renamed.
    static bool isEditable(const ClipItem& clip);
    void editSelected();
    void openEditor(const ClipEditorMode& mode);
    void applyEdit(const ClipItem& clip, const QString& text, const std::optional<QString>& title,
                   const std::optional<QByteArray>& richText, Database& store);
    void applyRename(const ClipItem& clip, const std::optional<QString>& title);
    // The new clip's id, or nothing when nothing was stored (a blank text, a failed write).
    std::optional<qint64> createTextItem(const QString& text, const std::optional<QString>& title,
                                         std::optional<qint64> pinboardID, Database& store);
    // The trimmed text as an http, https, mailto or tel address; nothing for anything else.
    static std::optional<QUrl> validLinkURL(const QString& text);
    // Writes the RTF (or the plain text as RTF) as "<uuid>-<8 hex>.rtf" in the blobs folder; the
    // new name, or nothing when it cannot be written.
    static std::optional<QString> writeRichTextRevision(const QString& text, const std::optional<QByteArray>& richText,
                                                        const QString& uuid, Database& store);

    // ----- Merging and transforms -----
    // Two or more of the selected clips have a text (as shown; the commands read them whole).
    bool canMergeSelection() const;
    // Join the selected clips' texts in selection order and paste (always as plain text) or copy the
    // result; it is never stored. `pasteService` absent: the model's own.
    void mergeAndPaste(MergeSeparator separator, Database& store, PasteHandOver* pasteService = nullptr);
    void mergeAndCopy(MergeSeparator separator, Database& store, PasteHandOver* pasteService = nullptr);
    // Replaces the clip's text in place with the transformed text (one undoable step), or copies the
    // transformed text. Only text, rich text and links are transformed.
    void applyTransform(TextTransform transform, const ClipItem& clip, bool replaceInHistory, Database& store);

    // ----- Open with and exported images -----
    // What opening the clip hands over: an image's exported file, a file clip's existing files, an
    // http or https link.
    QList<QUrl> openableURLs(const ClipItem& clip) const;
    // With no application each URL goes to its default handler; programs and scripts are then left out.
    void open(const ClipItem& clip, const std::optional<QString>& applicationID);
    // The applications offered for the clip, the default first.
    QList<DesktopApplication> applications(const ClipItem& clip) const;
    // The image's blob copied under exportFileName() into the clip's export folder; reused while its
    // bytes are the same. Nothing when the clip is no image or the file cannot be made.
    static std::optional<QString> exportedImagePath(const ClipItem& clip, Database& store, const QString& imagesRoot);
    static QString exportFileName(const ClipItem& clip);
    static void clearExportedImage(const QString& uuid, const QString& imagesRoot);

    // ----- Image rotation -----
    // Turns the stored image a quarter turn, off the main thread; undoable. A clip already turning is
    // left alone until that rotation has ended.
    void rotateImage(const ClipItem& clip, bool clockwise);
    // The picture turned (clockwise as seen on screen) as 8-bit sRGB with alpha, and its PNG.
    static std::optional<std::pair<QImage, QByteArray>> rotatedPNG(const QImage& image, bool clockwise);

    // ----- Colour picking -----
    // Lets the person pick a colour on screen; it becomes a text clip such as "#FF8000" in the history.
    void pickColor();
    // "#RRGGBB" in sRGB, components clamped to 0...1, alpha dropped; nothing for an invalid colour.
    static std::optional<QString> hexString(const QColor& colour);

    // ----- Drag and drop -----
    // More ids than this in one drop are not taken.
    static constexpr int maxDroppedClips = 100'000;
    // {"ids":[...],"primary":"<uuid>"}: the selection in selection order when the card is selected,
    // else the card alone.
    QString dragPayload(const ClipItem& clip) const;
    // The ids of a payload; nothing unless it is an object whose "ids" are at most maxDroppedClips integers.
    static std::optional<QList<qint64>> parseDragPayload(const QByteArray& payload);
    // The data of a card dragged out of the panel, made as drop targets ask for it; the caller owns it.
    ClipDragData* dragData(const ClipItem& clip, Database& store) const;
    // A drop of cards on a pinboard tab (none: the history). Taken only from a drag of this process;
    // the clips move after the call returns.
    bool handleInternalDrop(const QMimeData* data, std::optional<qint64> pinboardID);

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
    template <class T> void assign(T& member, T value, Field field);
    void observeNotifications();
    void searchTextDidChange();
    void scheduleSearchRefresh();
    void startFetch(const RefreshRequest& request);
    void deliver(quint64 generation, bool keepSelection, Database::PanelDatabaseSnapshot snapshot,
                 QSet<qint64> promoted);
    std::optional<QString> suggestionTargetBundleID() const;
    void syncUploadStates(const QList<UploadRecord>& records);
    void requestScroll(qint64 id);
    void selectSingle(qint64 id);
    ClipItem inFull(const ClipItem& clip) const;
    void incrementFocusToken() { setFocusToken(m_focusToken + 1); }
    bool isSharedStore(const Database& store) const { return &store == services.database; }

    // Clip commands.
    struct MergeInput;
    std::optional<MergeInput> mergeInput(MergeSeparator separator, Database& store) const;
    // What an edit or a transform makes of a clip, before a rich-text revision is written.
    struct ContentPlan {
        QString text;
        ClipKind kind = ClipKind::text;
        std::optional<QString> meta;
        bool blobChanged = false;
        std::optional<QString> blob; // with blobChanged: the new blob, none when it is dropped
    };
    static ContentPlan planContent(const ClipItem& current, const QString& text);
    static std::optional<QString> editedMeta(const ClipItem& clip, const QString& text);
    std::optional<ClipItem> editingTarget() const;
    void deleteSnapshots(const QList<ClipItem>& snapshots, const QList<qint64>& ids, const QString& undoLabel,
                         bool keepSelection);
    // Shows the save-failure message for a failure the store has already recorded.
    void announceRecordedWriteFailure();
    QString exportedImagesRoot() const;
    struct RotateOutcome;
    static RotateOutcome rotateStoredImage(Database& store, qint64 id, bool clockwise, const QString& imagesRoot);
    void applyRotation(const RotateOutcome& outcome);
    void reloadPreviewIfShowing(qint64 id, const std::optional<ClipItem>& fresh);
    SyncRequests& syncEngine() const;
    void registerContentUndo(const QString& label, const ClipItem& before, const QList<QString>& kept, bool blobChanged,
                             const std::optional<QString>& createdBlob, Database& store);

    Services services;
    // Store writes that nothing waits for (paste records); drained before the model goes, so none
    // outlives the store it was handed.
    QThreadPool sideWrites;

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
    Scheduler::Ticket pasteWork = 0;
    quint64 appliedSnapshots = 0;
};
