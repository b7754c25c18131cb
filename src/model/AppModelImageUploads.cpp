/*
 * Uploads an image clip to the configured image host, then copies, opens or deletes the resulting
 * link. Progress lives in m_uploadStates, keyed by clip uuid: an upload sets the entry to
 * uploading and later to failed or uploaded, and the link actions work only on an uploaded entry.
 * Upload and deletion both load the settings first and go on in nested callbacks, which stop when
 * the model is gone.
 */
#include "core/ImageHostGateway.h"
#include "core/L10n.h"
#include "core/UserDefaults.h"
#include "model/AppModel.h"
#include "platform/SoundPlayer.h"
#include "platform/Workspace.h"

#include <QPointer>

namespace {
const QString linkSymbol = QStringLiteral("link");
const QString warningSymbol = QStringLiteral("exclamationmark.triangle.fill");
} // namespace

// The clip matters only for the Markdown form, which takes its title; the plain form is the stored
// address unchanged.
QString AppModel::imageLinkText(const UploadRecord& record, const ClipItem& clip, bool markdown) {
    return markdown ? ImageHostLink::markdownImage(clip.displayTitle(), record.publicURL) : record.publicURL;
}

void AppModel::uploadToImageHost(const ClipItem& clip) {
    if (clip.kind != ClipKind::image || !services.imageHost)
        return;
    const auto current = m_uploadStates.constFind(clip.uuid);
    // Two checks cover two phases: uploadsReadingSettings holds the uuid while the settings load,
    // the uploading state holds it during the transfer. A failed or uploaded entry does not block,
    // so a new attempt simply overwrites it.
    if ((current != m_uploadStates.constEnd() && current->kind == UploadState::Kind::uploading) ||
        uploadsReadingSettings.contains(clip.uuid))
        return; // one upload of a clip at a time
    uploadsReadingSettings.insert(clip.uuid);
    QPointer<AppModel> self(this);
    services.imageHost->loadSettings([self, clip](ImageHostGateway::Settings settings) {
        if (!self)
            return;
        // Removed before the settings are judged; otherwise incomplete settings would block this
        // clip from a later attempt.
        self->uploadsReadingSettings.remove(clip.uuid);
        if (!settings.isComplete) {
            if (self->services.panel)
                self->services.panel->hide(false);
            if (self->services.showImageHostSettings)
                self->services.showImageHostSettings();
            return;
        }
        // The map is copied here rather than before the settings were loaded, so entries other
        // clips gained meanwhile are kept.
        QHash<QString, UploadState> states = self->m_uploadStates;
        states.insert(clip.uuid, UploadState::uploading());
        self->setUploadStates(states);
        self->services.imageHost->upload(clip, settings, [self, clip, settings](ImageHostGateway::Outcome outcome) {
            if (!self)
                return;
            // Read afresh after the transfer: writing back the copy made at its start would undo
            // changes from uploads running side by side.
            QHash<QString, UploadState> after = self->m_uploadStates;
            // A success without a record counts as a failure too, because the link is built from
            // the record.
            if (!outcome.succeeded() || !outcome.record) {
                after.insert(clip.uuid, UploadState::failed(outcome.failure));
                self->setUploadStates(after);
                if (self->services.status)
                    self->services.status->showStatus(outcome.failure, warningSymbol, StatusTint::failure,
                                                      statusDurationSeconds);
                return;
            }
            after.insert(clip.uuid, UploadState::uploaded(*outcome.record));
            self->setUploadStates(after);
            // The settings captured at the start decide the link format, even if they were changed
            // during the transfer.
            if (self->services.paste)
                self->services.paste->writeText(imageLinkText(*outcome.record, clip, settings.markdownLinks), false);
            SoundPlayer::play(SoundPlayer::Effect::copied, *self->services.defaults);
            if (self->services.status)
                self->services.status->showStatus(L10n::t(QStringLiteral("Uploaded. Link copied.")), linkSymbol,
                                                  StatusTint::accent, statusDurationSeconds);
        });
    });
}

void AppModel::copyImageLink(const ClipItem& clip, bool markdown) {
    const auto state = m_uploadStates.constFind(clip.uuid);
    if (state == m_uploadStates.constEnd() || state->kind != UploadState::Kind::uploaded)
        return;
    if (services.paste)
        services.paste->writeText(imageLinkText(state->record, clip, markdown), false);
    SoundPlayer::play(SoundPlayer::Effect::copied, *services.defaults);
    if (services.status)
        services.status->showStatus(
            L10n::t(markdown ? QStringLiteral("Markdown link copied") : QStringLiteral("Link copied")), linkSymbol,
            StatusTint::accent, statusDurationSeconds);
}

void AppModel::openImageLink(const ClipItem& clip) {
    const auto state = m_uploadStates.constFind(clip.uuid);
    if (state == m_uploadStates.constEnd() || state->kind != UploadState::Kind::uploaded || !services.workspace)
        return;
    const QUrl url(state->record.publicURL, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A stored link is outside input: only web pages are handed to the desktop.
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        return;
    services.workspace->openWithDefault(url);
}

void AppModel::requestDeleteUpload(const ClipItem& clip) {
    const auto state = m_uploadStates.constFind(clip.uuid);
    // Only marks the clip as pending; the removal itself is done by deleteUpload.
    if (state != m_uploadStates.constEnd() && state->kind == UploadState::Kind::uploaded)
        setPendingUploadDeletion(clip);
}

void AppModel::deleteUpload(const ClipItem& clip) {
    const auto state = m_uploadStates.constFind(clip.uuid);
    if (state == m_uploadStates.constEnd() || state->kind != UploadState::Kind::uploaded || !services.imageHost)
        return;
    // Copied by value: the iterator points into m_uploadStates, which may change before the
    // settings arrive.
    const UploadRecord record = state->record;
    QPointer<AppModel> self(this);
    services.imageHost->loadSettings([self, clip, record](ImageHostGateway::Settings settings) {
        if (!self)
            return;
        auto refuse = [&](const QString& message) {
            if (self->services.status)
                self->services.status->showStatus(L10n::t(message), warningSymbol, StatusTint::refused,
                                                  statusDurationSeconds);
        };
        if (!settings.isComplete)
            return refuse(QStringLiteral("Finish the image hosting settings first."));
        // The removal runs with the current settings, so they must name the same target the record
        // was uploaded to.
        if (settings.target != record.target)
            return refuse(QStringLiteral("That image lives in another bucket. Switch the storage settings to delete it."));
        self->services.imageHost->remove(record, settings, [self, clip](ImageHostGateway::Outcome outcome) {
            if (!self)
                return;
            // On failure the entry stays uploaded, so the link still works in the menu actions and
            // deletion can be tried again.
            if (!outcome.succeeded()) {
                if (self->services.status)
                    self->services.status->showStatus(outcome.failure, warningSymbol, StatusTint::failure,
                                                      statusDurationSeconds);
                return;
            }
            QHash<QString, UploadState> states = self->m_uploadStates;
            // Without an entry the clip counts as not uploaded: the link actions return early and
            // a new upload is accepted.
            states.remove(clip.uuid);
            self->setUploadStates(states);
            if (self->services.status)
                self->services.status->showStatus(L10n::t(QStringLiteral("Deleted from the bucket")),
                                                  QStringLiteral("trash"), StatusTint::neutral, statusDurationSeconds);
        });
    });
}
