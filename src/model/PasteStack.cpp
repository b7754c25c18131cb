/*
 * Keeps the next queued clip on the clipboard while the user pastes, and moves the queue on after
 * each paste keystroke. begin() fills the queue, installs the key observer or polls until it is
 * available, and writes the first clip. pasteObserved() then schedules advance(), which drops the
 * pasted clip and writes the following one, until the queue runs out and end() resets the state.
 * Captures come in through captured(), which appends the clip and then restores the next one.
 * writeNext() does nothing while no stack is active or the queue is empty, so late timers may call
 * it.
 */
#include "model/PasteStack.h"

#include "capture/CaptureControl.h"
#include "core/Clock.h"
#include "core/Diagnostics.h"
#include "core/L10n.h"
#include "core/NotificationCenter.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "model/ModelNeighbours.h"
#include "model/PasteService.h"
#include "platform/PasteKeyObserver.h"
#include "platform/SoundPlayer.h"

#include <QPointer>

PasteStack::PasteStack(Services s) : services(s) {
    if (services.defaults)
        plainText = Settings::boolValue(*services.defaults, Settings::Keys::pasteStackPlainText);
}

// Only the observer and the poll are stopped here. Delayed advances and paste callbacks hold a
// QPointer and find it null.
PasteStack::~PasteStack() {
    stopFollowing();
}

double PasteStack::advanceDelay(std::optional<double> stored) {
    return Settings::shapedNumber(Settings::Keys::pasteStackDelay, stored);
}

double PasteStack::advanceDelay() const {
    // Read at each use: the setting may change while a stack runs.
    return advanceDelay(services.defaults ? Settings::stored(*services.defaults, Settings::Keys::pasteStackDelay)
                                          : std::nullopt);
}

bool PasteStack::hasTextItems() const {
    for (const ClipItem& clip : items.items) {
        if (!clip.text.isEmpty())
            return true;
    }
    return false;
}

QString PasteStack::blobsPath() const {
    return services.database ? services.database->blobsPath() : QString();
}

QString PasteStack::thumbsPath() const {
    return services.database ? services.database->thumbsPath() : QString();
}

// ownKeystrokeSent() and pasteObserved() compare times taken here, so both must read the same
// clock.
double PasteStack::now() const {
    return (services.clock ? *services.clock : Clock::system()).now().secondsSince1970;
}

// Either switch is enough: turning the stack's own mode off still gives plain text while the
// general setting is on.
bool PasteStack::usePlainText() const {
    return plainText || (services.defaults && Settings::boolValue(*services.defaults, Settings::Keys::alwaysPlainText));
}

void PasteStack::setPlainTextMode(bool on) {
    plainText = on;
    if (services.defaults)
        services.defaults->set(Settings::Keys::pasteStackPlainText, on);
    // The flag is already changed, so the same clip goes out again in its new form; the queue does
    // not move.
    writeNext();
    Q_EMIT changed();
}

void PasteStack::toggleReversed() {
    // Only the reading direction flips, so a second call restores the first order. With clips 1,
    // 2, 3 the next clip changes from 1 to 3.
    items.reversed = !items.reversed;
    writeNext();
    Q_EMIT changed();
}

void PasteStack::start() {
    // A second registration would handle each capture twice. The observer stays while no stack
    // runs; captured() ignores what arrives then.
    if (observingCaptures)
        return;
    observingCaptures = true;
    NotificationCenter::defaultCenter().observe(Notifications::clipboardDidCapture, this, [this](const QVariant& object) {
        bool ok = false;
        const qint64 id = object.toLongLong(&ok);
        if (ok && object.isValid())
            captured(id);
    });
}

void PasteStack::captured(qint64 id) {
    if (!active || !services.database)
        return;
    const std::optional<ClipItem> clip = services.database->fetchClip(id);
    // The clip may have left the store between the notification and this read.
    if (!clip)
        return;
    // A copy of something already queued moves to the end, like any new copy.
    items.append(*clip);
    // The copy just made replaced our next clip on the clipboard; put the next one back, but only once
    // every later copy of a burst was read: our write would replace one that is not.
    if (!services.capture) {
        writeNext();
    } else if (!restorePending) {
        // One callback serves a whole burst: three captures before capture settles ask for a
        // single write.
        restorePending = true;
        services.capture->whenSettled(this, [this] {
            // Cleared first, so that a capture after this write asks for a restore of its own.
            restorePending = false;
            writeNext();
        });
    }
    Q_EMIT changed();
}

void PasteStack::writeNext(PasteService* service) {
    PasteService* writer = serviceOr(service);
    // The clip is only looked at, not taken: it stays in the queue until its paste has been seen
    // or it is skipped or removed.
    const std::optional<ClipItem> next = items.next();
    if (!active || !next || !writer)
        return;
    // The service marks a clip the store holds as concealed, whatever we pass.
    writer->writeToPasteboard({*next}, usePlainText(), false);
}

void PasteStack::begin(const QList<ClipItem>& clips) {
    Diagnostics::log(QStringLiteral("Paste stack started with %1 clips").arg(clips.size()));
    // A fresh queue also clears the reversed flag, so a restarted stack begins in the order given.
    items = PasteStackQueue(clips);
    pendingAdvances = 0;
    ownKeystrokeUntil.reset();
    // On a restart the observer or the poll is already running and is left alone.
    if (!active) {
        active = true;
        followPastes();
    }
    // The application in front now receives the stack's own pastes.
    if (services.paste)
        services.paste->rememberTargetApp();
    if (panel)
        panel->show();
    writeNext();
    Q_EMIT changed();
}

void PasteStack::followPastes() {
    // While this is false the stack still holds its first clip on the clipboard, but no keystroke
    // moves it on.
    following = services.keys && services.keys->isAvailable();
    if (following)
        installKeyObserver();
    else
        scheduleTrustPoll();
}

void PasteStack::scheduleTrustPoll() {
    if (!services.scheduler)
        return;
    // At most one poll is outstanding, because trustPoll can hold only one ticket to cancel later.
    if (trustPoll)
        services.scheduler->cancel(trustPoll);
    trustPoll = services.scheduler->schedule(trustPollSeconds, [self = QPointer<PasteStack>(this)] {
        if (!self)
            return;
        // This ticket has fired; zero keeps stopFollowing() from cancelling it afterwards.
        self->trustPoll = 0;
        if (!self->active)
            return;
        if (self->services.keys && self->services.keys->isAvailable()) {
            self->following = true;
            self->installKeyObserver();
            Q_EMIT self->changed();
        } else {
            self->scheduleTrustPoll();
        }
    });
}

void PasteStack::installKeyObserver() {
    if (!services.keys)
        return;
    services.keys->stop();
    observing = services.keys->start([self = QPointer<PasteStack>(this)] {
        if (self)
            self->pasteObserved();
    });
}

void PasteStack::stopFollowing() {
    // The observer is stopped here only when its last start returned true.
    if (observing && services.keys)
        services.keys->stop();
    observing = false;
    if (trustPoll && services.scheduler)
        services.scheduler->cancel(trustPoll);
    trustPoll = 0;
}

void PasteStack::ownKeystrokeSent() {
    // With a keystroke sent at 100.0, a press seen up to and including 101.0 is taken as ours.
    ownKeystrokeUntil = now() + ownKeystrokeSeconds;
}

void PasteStack::pasteObserved() {
    if (ownKeystrokeUntil) {
        const bool ours = now() <= *ownKeystrokeUntil;
        // Cleared whether or not it matched, so one sent keystroke excuses one press. After
        // sending at 100.0, a press at 100.2 is ignored and another at 100.5 advances the stack.
        ownKeystrokeUntil.reset();
        if (ours)
            return;
    }
    // A stack begun empty stays active and ignores presses until a capture fills it.
    if (!active || items.isEmpty() || !services.scheduler)
        return;
    // Each press adds one to the count and one timer, so two quick presses advance by two clips.
    // The delay leaves the other application time to read the clip before it is replaced.
    ++pendingAdvances;
    services.scheduler->schedule(advanceDelay(), [self = QPointer<PasteStack>(this)] {
        if (self)
            self->advance();
    });
}

void PasteStack::advance() {
    // Zero after end() or begin(): an advance of an earlier stack does nothing.
    if (!active || pendingAdvances <= 0)
        return;
    --pendingAdvances;
    if (services.defaults)
        SoundPlayer::play(SoundPlayer::Effect::stackAdvanced, *services.defaults);
    // The pasted clip is whichever is next now, not the one that was next at the keystroke; a
    // removal or reorder during the delay changes it.
    if (const std::optional<ClipItem> pasted = items.next())
        items.remove(pasted->id);
    if (!items.isEmpty()) {
        writeNext();
        Q_EMIT changed();
    } else {
        end(true, true);
    }
}

// Drops the next clip as advance() does, but at once, without its sound and without using up a
// pending advance. Skipping the last clip finishes the stack.
void PasteStack::skip() {
    if (const std::optional<ClipItem> next = items.next())
        items.remove(next->id);
    if (!items.isEmpty()) {
        writeNext();
        Q_EMIT changed();
    } else {
        end(true, true);
    }
}

void PasteStack::remove(const ClipItem& clip, PasteService* service) {
    // An id that is not queued leaves the size equal, and then neither the clipboard nor the view
    // is touched.
    const qsizetype before = items.size();
    items.remove(clip.id);
    if (items.size() == before)
        return;
    writeNext(service);
    Q_EMIT changed();
}

void PasteStack::remove(const QSet<qint64>& ids, PasteService* service) {
    const qsizetype before = items.size();
    items.remove(ids);
    if (items.size() == before)
        return;
    if (!items.isEmpty())
        writeNext(service);
    Q_EMIT changed();
}

void PasteStack::reorder(qint64 draggedID, qint64 targetID) {
    // The queue does not report whether it moved anything, so the whole value is compared with a
    // copy.
    const PasteStackQueue before = items;
    items.reorderUpcoming(draggedID, targetID);
    if (items == before)
        return;
    writeNext();
    Q_EMIT changed();
}

void PasteStack::pasteItemImmediately(ClipItem clip) {
    PasteService* service = services.paste;
    if (!service)
        return;
    // The stack's window never takes the keyboard, so the application in front is the one to paste into.
    service->rememberTargetApp();
    // The clip leaves the queue before the paste and is not put back if the keystroke is not sent.
    items.remove(clip.id);
    Q_EMIT changed();
    const bool plain = usePlainText();
    if (services.defaults)
        SoundPlayer::play(SoundPlayer::Effect::stackAdvanced, *services.defaults);
    const double delay = advanceDelay();
    service->paste({clip}, plain, false, false, [self = QPointer<PasteStack>(this), delay](bool sent) {
        if (!self || !self->active)
            return;
        if (sent) {
            // Without this mark the observer would count our keystroke as the user's and drop a
            // further clip.
            self->ownKeystrokeSent();
            if (!self->services.scheduler)
                return;
            // The pasted clip has taken the place of the next one on the clipboard; after the
            // delay the next one is written back.
            self->services.scheduler->schedule(delay, [self] {
                if (!self || !self->active)
                    return;
                // Checked again only now, because captures and removals may have changed the queue
                // during the delay.
                if (!self->items.isEmpty()) {
                    self->writeNext();
                    Q_EMIT self->changed();
                } else {
                    self->end(true, true);
                }
            });
        } else if (self->items.isEmpty()) {
            self->end(true, false);
        }
    });
}

void PasteStack::pasteAll(MergeSeparator separator, PasteService* given) {
    PasteService* service = serviceOr(given);
    if (!service || items.isEmpty())
        return;
    QList<ClipItem> used;
    QStringList texts;
    // Texts are joined in the order they would have been pasted, so a reversed queue gives a
    // reversed text.
    for (const ClipItem& clip : items.upcoming()) {
        if (!clip.text.isEmpty()) {
            used << clip;
            texts << clip.text;
        }
    }
    if (used.isEmpty())
        return;
    // Only the general service gets a target application recorded here, and only with it is an
    // emptied stack announced as finished.
    const bool general = service == services.paste;
    if (general)
        service->rememberTargetApp();
    // Asked of the source clips, because the merged clip has no stored record to look up.
    const bool concealed = service->containsConcealedClip(used);

    // A clip that is never stored: the merged text alone.
    ClipItem merged;
    merged.id = 0;
    merged.kind = ClipKind::text;
    merged.text = MergeSeparators::merge(texts, separator);
    merged.createdAt = services.clock ? services.clock->now() : Date::now();

    QSet<qint64> ids;
    for (const ClipItem& clip : used)
        ids.insert(clip.id);
    // Clips without text stay: from text A, image B and text C, A and C are merged and B becomes
    // the next clip.
    items.remove(ids);
    const bool emptied = items.isEmpty();
    if (emptied)
        end(general, false);
    else
        Q_EMIT changed();

    if (!services.scheduler)
        return;
    const double delay = advanceDelay();
    QPointer<PasteStack> self(this);
    // The service is held as a plain pointer, so it must outlive this wait and the paste. The
    // values captured here no longer depend on the queue, which end() may have cleared.
    services.scheduler->schedule(pasteAllHandOverSeconds, [self, service, merged, concealed, emptied, delay] {
        if (!self)
            return;
        service->paste({merged}, true, true, concealed, [self, emptied, delay](bool sent) {
            if (!self)
                return;
            if (sent)
                self->ownKeystrokeSent();
            // An emptied stack has no next clip to restore, and an unsent paste schedules no
            // restore either.
            if (emptied || !sent || !self->services.scheduler)
                return;
            self->services.scheduler->schedule(delay, [self] {
                if (self)
                    self->writeNext();
            });
        });
    });
}

void PasteStack::end(bool finished, bool playFinishSound) {
    // A repeated call returns here, so the sound and the message come at most once for each stack.
    if (!active)
        return;
    Diagnostics::log(QStringLiteral("Paste stack ended"));
    active = false;
    items = PasteStackQueue();
    pendingAdvances = 0;
    ownKeystrokeUntil.reset();
    stopFollowing();
    if (panel)
        panel->orderOut();
    if (finished) {
        if (playFinishSound && services.defaults)
            SoundPlayer::play(SoundPlayer::Effect::copied, *services.defaults);
        if (services.status)
            services.status->showStatus(L10n::t(QStringLiteral("Paste Stack finished")),
                                        QStringLiteral("square.stack.3d.up"), StatusTint::accent,
                                        finishMessageSeconds);
    }
    Q_EMIT changed();
}

void PasteStack::loadForSnapshot(const QList<ClipItem>& clips) {
    items = PasteStackQueue(clips);
    // Makes canFollowPastes() answer true although no observer was installed.
    following = true;
    active = true;
    Q_EMIT changed();
}
