#pragma once

// Before anything that reaches <concepts>, which moc cannot read otherwise.
#include <QObject>

#include "core/ClipTypes.h"
#include "core/Scheduler.h"
#include "core/text/MergeSeparator.h"
#include "model/PasteStackQueue.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <optional>

class CaptureControl;
class Clock;
class Database;
class PasteKeyObserver;
class PasteService;
class StatusPresenter;
class UserDefaults;

// The floating window that shows an active stack. It follows changed() for its content and size.
class PasteStackPanelControl {
public:
    virtual ~PasteStackPanelControl() = default;
    // Places the window and brings it to the front without taking the keyboard.
    virtual void show() = 0;
    virtual void orderOut() = 0;
};

// The paste stack: clips pasted one after another with the user's own paste keystroke. The next clip
// waits on the clipboard; a moment after each paste keystroke seen in another application the following
// one takes its place. While a stack is active, every captured clip joins the end of the queue.
//
// The stack never sends a keystroke in the ordinary flow; only pasting a row now and pasting all go
// through the paste service's own keystroke. The paste-key observer is installed only while a stack is
// active. Main thread only.
class PasteStack : public QObject {
    Q_OBJECT
public:
    struct Services {
        PasteService* paste = nullptr; // the general service; null: nothing is written
        Database* database = nullptr;  // captured clips are read from it
        UserDefaults* defaults = nullptr;
        Scheduler* scheduler = nullptr;
        Clock* clock = nullptr;
        StatusPresenter* status = nullptr;
        PasteKeyObserver* keys = nullptr; // null: presses are never seen
        CaptureControl* capture = nullptr; // null: the next clip is put back at once after a capture
    };

    explicit PasteStack(Services services);
    ~PasteStack() override;

    void setPanel(PasteStackPanelControl* control) { panel = control; }

    static constexpr double trustPollSeconds = 1.5;
    static constexpr double pasteAllHandOverSeconds = 0.03;
    static constexpr double finishMessageSeconds = 2.6;
    // Our own paste keystroke reaches the observer like the user's; the one press it causes is not an
    // advance when it arrives within this time after delivery.
    static constexpr double ownKeystrokeSeconds = 1.0;

    // The delay for a stored value, by the setting's row: above 2 gives 2, above 0 itself, anything else 0.25 s.
    static double advanceDelay(std::optional<double> stored);
    double advanceDelay() const;

    bool isActive() const { return active; }
    const PasteStackQueue& queue() const { return items; }
    bool canFollowPastes() const { return following; }
    bool plainTextMode() const { return plainText; }
    // Some queued clip has text (what "Paste All" pastes).
    bool hasTextItems() const;
    // Where image rows find their pictures.
    QString blobsPath() const;
    QString thumbsPath() const;

    // Stores the setting and writes the next clip again in the new form.
    void setPlainTextMode(bool on);
    // Reverses the upcoming order and writes the new next clip.
    void toggleReversed();

    // Observes captures for the life of the stack object.
    void start();
    // Starts (or restarts) a stack with these clips; an empty list is allowed.
    void begin(const QList<ClipItem>& clips);
    // `finished`: the stack ran out of clips, which is announced (with the copy sound when asked).
    void end(bool finished, bool playFinishSound);
    void skip();
    // A row's remove button; never ends the stack. A null service means the general one.
    void remove(const ClipItem& clip, PasteService* service = nullptr);
    // Clips deleted from the history; never ends the stack.
    void remove(const QSet<qint64>& ids, PasteService* service = nullptr);
    void reorder(qint64 draggedID, qint64 targetID);
    // Pastes one queued clip now into the application in front. Taken by value: callers pass the row they
    // drew or a queued item, and both go away with the change this announces before the paste.
    void pasteItemImmediately(ClipItem clip);
    // Pastes every queued clip with text as one plain text, joined by the separator; others stay queued.
    void pasteAll(MergeSeparator separator, PasteService* service = nullptr);
    // Snapshot mode: active with these clips, with no window, observer, timer or clipboard write.
    void loadForSnapshot(const QList<ClipItem>& clips);

    // A clip stored by capture (the notification's id).
    void captured(qint64 id);
    // The paste keystroke was seen in another application.
    void pasteObserved();

Q_SIGNALS:
    void changed();

private:
    void writeNext(PasteService* service = nullptr);
    void followPastes();
    void installKeyObserver();
    void scheduleTrustPoll();
    void stopFollowing();
    void advance();
    bool usePlainText() const;
    void ownKeystrokeSent();
    double now() const;
    PasteService* serviceOr(PasteService* service) const { return service ? service : services.paste; }

    Services services;
    PasteStackPanelControl* panel = nullptr;
    bool active = false;
    PasteStackQueue items;
    bool following = false;
    bool plainText = false;
    bool observing = false;
    bool observingCaptures = false;
    bool restorePending = false; // the next clip goes back once capture has settled
    Scheduler::Ticket trustPoll = 0;
    int pendingAdvances = 0;
    // Our own keystroke expected at the observer until this time.
    std::optional<double> ownKeystrokeUntil;
};
