/*
 * Moves a clip's hosted image through uploading, uploaded and failed states, kept by clip uuid in
 * a map on the model. Uploading and deleting each take two asynchronous steps, first loading the
 * settings and then calling the host, while copying or opening a link works at once from the
 * stored record. To change a state, the code copies the model's map, edits the copy and sets it
 * back. The callbacks hold a guarded pointer to this object and stop when it is gone.
 */
#include "model/commands/ImageUploadCommands.h"

#include "core/L10n.h"
#include "core/UserDefaults.h"
#include "model/commands/CommandContext.h"
#include "platform/SoundPlayer.h"
#include "platform/Workspace.h"
#include "services/hosting/ImageHostGateway.h"

#include <QPointer>

namespace {
const QString linkSymbol = QStringLiteral("link");
const QString warningSymbol = QStringLiteral("exclamationmark.triangle.fill");
} // namespace

ImageUploadCommands::ImageUploadCommands(CommandContext& context, ImageHostGateway* host,
                                         std::function<void()> showSettings)
    : context(context), host(host), showSettings(std::move(showSettings)) {}

// The clip's title matters only for Markdown; the plain form is the record's public URL unchanged.
QString ImageUploadCommands::linkText(const UploadRecord& record, const ClipItem& clip, bool markdown) {
    return markdown ? ImageHostLink::markdownImage(clip.displayTitle(), record.publicURL) : record.publicURL;
}

void ImageUploadCommands::upload(const ClipItem& clip) {
    if (clip.kind != ClipKind::image || !host)
        return;
    const QHash<QString, UploadState>& states = context.model.uploadStates();
    // Only an upload under way blocks a new one: a clip whose state is failed or uploaded can be
    // uploaded again.
    const auto current = states.constFind(clip.uuid);
    if ((current != states.constEnd() && current->kind == UploadState::Kind::uploading) ||
        readingSettings.contains(clip.uuid))
        return; // one upload of a clip at a time
    // Marked before the settings are asked for, because the model's state turns to uploading only
    // after they arrive. Without the mark, a second call in that gap would start a second upload.
    readingSettings.insert(clip.uuid);
    QPointer<ImageUploadCommands> self(this);
    host->loadSettings([self, clip](ImageHostGateway::Settings settings) {
        if (!self)
            return;
        // Cleared before the settings are judged, so a clip turned away for incomplete settings
        // can be tried again. With complete settings the uploading state set below takes over as
        // the guard.
        self->readingSettings.remove(clip.uuid);
        const CommandContext& context = self->context;
        if (!settings.isComplete) {
            context.hidePanel();
            if (self->showSettings)
                self->showSettings();
            return;
        }
        // Read afresh, not taken from before the settings were loaded, so that changes made to
        // other clips meanwhile are kept.
        QHash<QString, UploadState> states = context.model.uploadStates();
        states.insert(clip.uuid, UploadState::uploading());
        context.model.setUploadStates(states);
        self->host->upload(clip, settings, [self, clip, settings](ImageHostGateway::Outcome outcome) {
            if (!self)
                return;
            const CommandContext& context = self->context;
            // The map is fetched again because other uploads may have ended during this one;
            // setting the earlier copy back would undo their states.
            QHash<QString, UploadState> after = context.model.uploadStates();
            // A success that brings no record is handled as a failure, since both the uploaded
            // state and the link need the record.
            if (!outcome.succeeded() || !outcome.record) {
                after.insert(clip.uuid, UploadState::failed(outcome.failure));
                context.model.setUploadStates(after);
                context.showStatus(outcome.failure, warningSymbol, StatusTint::failure);
                return;
            }
            after.insert(clip.uuid, UploadState::uploaded(*outcome.record));
            context.model.setUploadStates(after);
            // The link's form follows the settings loaded when this upload began, so a change made
            // during the upload does not affect it.
            if (PasteHandOver* paste = context.services.paste)
                paste->writeText(linkText(*outcome.record, clip, settings.markdownLinks), false);
            SoundPlayer::play(SoundPlayer::Effect::copied, *context.services.defaults);
            context.showStatus(L10n::t(QStringLiteral("Uploaded. Link copied.")), linkSymbol, StatusTint::accent);
        });
    });
}

void ImageUploadCommands::copyLink(const ClipItem& clip, bool markdown) {
    const QHash<QString, UploadState>& states = context.model.uploadStates();
    const auto state = states.constFind(clip.uuid);
    // The end check must come first, as an end iterator may not be dereferenced.
    if (state == states.constEnd() || state->kind != UploadState::Kind::uploaded)
        return;
    if (PasteHandOver* paste = context.services.paste)
        paste->writeText(linkText(state->record, clip, markdown), false);
    SoundPlayer::play(SoundPlayer::Effect::copied, *context.services.defaults);
    context.showStatus(L10n::t(markdown ? QStringLiteral("Markdown link copied") : QStringLiteral("Link copied")),
                       linkSymbol, StatusTint::accent);
}

void ImageUploadCommands::openLink(const ClipItem& clip) {
    const QHash<QString, UploadState>& states = context.model.uploadStates();
    const auto state = states.constFind(clip.uuid);
    Workspace* workspace = context.services.workspace;
    if (state == states.constEnd() || state->kind != UploadState::Kind::uploaded || !workspace)
        return;
    // Strict parsing rejects a malformed address instead of repairing it. The host check below
    // also turns down an address that has a web scheme but names no host.
    const QUrl url(state->record.publicURL, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A stored link is outside input: only web pages are handed to the desktop.
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        return;
    workspace->openWithDefault(url);
}

void ImageUploadCommands::deleteUpload(const ClipItem& clip) {
    const QHash<QString, UploadState>& states = context.model.uploadStates();
    const auto state = states.constFind(clip.uuid);
    if (state == states.constEnd() || state->kind != UploadState::Kind::uploaded || !host)
        return;
    // Copied, because the iterator points into the model's map, which may change before the
    // settings arrive.
    const UploadRecord record = state->record;
    QPointer<ImageUploadCommands> self(this);
    host->loadSettings([self, clip, record](ImageHostGateway::Settings settings) {
        if (!self)
            return;
        const CommandContext& context = self->context;
        // Takes the untranslated message and translates it here. It holds the context by reference
        // and is used only within this callback, not kept for the later answer.
        auto refuse = [&context](const QString& message) {
            context.showStatus(L10n::t(message), warningSymbol, StatusTint::refused);
        };
        if (!settings.isComplete)
            return refuse(QStringLiteral("Finish the image hosting settings first."));
        // The record remembers where the image was stored. Deleting with settings for another
        // target would address the wrong bucket, so the request stops here.
        if (settings.target != record.target)
            return refuse(
                QStringLiteral("That image lives in another bucket. Switch the storage settings to delete it."));
        self->host->remove(record, settings, [self, clip](ImageHostGateway::Outcome outcome) {
            if (!self)
                return;
            const CommandContext& context = self->context;
            // On failure the uploaded state stays, so the link can still be copied and the
            // deletion tried again.
            if (!outcome.succeeded()) {
                context.showStatus(outcome.failure, warningSymbol, StatusTint::failure);
                return;
            }
            QHash<QString, UploadState> states = context.model.uploadStates();
            // Dropping the entry, not storing another state, makes copying, opening and deleting
            // do nothing for this clip until it is uploaded again.
            states.remove(clip.uuid);
            context.model.setUploadStates(states);
            context.showStatus(L10n::t(QStringLiteral("Deleted from the bucket")), QStringLiteral("trash"),
                               StatusTint::neutral);
        });
    });
}
