#include "model/commands/ImageUploadCommands.h"

#include "core/L10n.h"
#include "core/UserDefaults.h"
#include "model/AppModel.h"
#include "platform/SoundPlayer.h"
#include "platform/Workspace.h"
#include "services/hosting/ImageHostGateway.h"

#include <QPointer>

namespace {
const QString linkSymbol = QStringLiteral("link");
const QString warningSymbol = QStringLiteral("exclamationmark.triangle.fill");
} // namespace

ImageUploadCommands::ImageUploadCommands(AppModel& model, ImageHostGateway* host, std::function<void()> showSettings,
                                         QObject* parent)
    : QObject(parent), model(model), host(host), showSettings(std::move(showSettings)) {}

QString ImageUploadCommands::linkText(const UploadRecord& record, const ClipItem& clip, bool markdown) {
    return markdown ? ImageHostLink::markdownImage(clip.displayTitle(), record.publicURL) : record.publicURL;
}

void ImageUploadCommands::upload(const ClipItem& clip) {
    if (clip.kind != ClipKind::image || !host)
        return;
    const QHash<QString, UploadState>& states = model.uploadStates();
    const auto current = states.constFind(clip.uuid);
    if ((current != states.constEnd() && current->kind == UploadState::Kind::uploading) ||
        readingSettings.contains(clip.uuid))
        return; // one upload of a clip at a time
    readingSettings.insert(clip.uuid);
    QPointer<ImageUploadCommands> self(this);
    host->loadSettings([self, clip](ImageHostGateway::Settings settings) {
        if (!self)
            return;
        self->readingSettings.remove(clip.uuid);
        AppModel& model = self->model;
        const AppModel::Services& neighbours = model.neighbours();
        if (!settings.isComplete) {
            if (neighbours.panel)
                neighbours.panel->hide(false);
            if (self->showSettings)
                self->showSettings();
            return;
        }
        QHash<QString, UploadState> states = model.uploadStates();
        states.insert(clip.uuid, UploadState::uploading());
        model.setUploadStates(states);
        self->host->upload(clip, settings, [self, clip, settings](ImageHostGateway::Outcome outcome) {
            if (!self)
                return;
            AppModel& model = self->model;
            const AppModel::Services& neighbours = model.neighbours();
            QHash<QString, UploadState> after = model.uploadStates();
            if (!outcome.succeeded() || !outcome.record) {
                after.insert(clip.uuid, UploadState::failed(outcome.failure));
                model.setUploadStates(after);
                if (neighbours.status)
                    neighbours.status->showStatus(outcome.failure, warningSymbol, StatusTint::failure,
                                                  AppModel::statusDurationSeconds);
                return;
            }
            after.insert(clip.uuid, UploadState::uploaded(*outcome.record));
            model.setUploadStates(after);
            if (neighbours.paste)
                neighbours.paste->writeText(linkText(*outcome.record, clip, settings.markdownLinks), false);
            SoundPlayer::play(SoundPlayer::Effect::copied, *neighbours.defaults);
            if (neighbours.status)
                neighbours.status->showStatus(L10n::t(QStringLiteral("Uploaded. Link copied.")), linkSymbol,
                                              StatusTint::accent, AppModel::statusDurationSeconds);
        });
    });
}

void ImageUploadCommands::copyLink(const ClipItem& clip, bool markdown) {
    const auto state = model.uploadStates().constFind(clip.uuid);
    if (state == model.uploadStates().constEnd() || state->kind != UploadState::Kind::uploaded)
        return;
    const AppModel::Services& neighbours = model.neighbours();
    if (neighbours.paste)
        neighbours.paste->writeText(linkText(state->record, clip, markdown), false);
    SoundPlayer::play(SoundPlayer::Effect::copied, *neighbours.defaults);
    if (neighbours.status)
        neighbours.status->showStatus(
            L10n::t(markdown ? QStringLiteral("Markdown link copied") : QStringLiteral("Link copied")), linkSymbol,
            StatusTint::accent, AppModel::statusDurationSeconds);
}

void ImageUploadCommands::openLink(const ClipItem& clip) {
    const auto state = model.uploadStates().constFind(clip.uuid);
    Workspace* workspace = model.neighbours().workspace;
    if (state == model.uploadStates().constEnd() || state->kind != UploadState::Kind::uploaded || !workspace)
        return;
    const QUrl url(state->record.publicURL, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A stored link is outside input: only web pages are handed to the desktop.
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        return;
    workspace->openWithDefault(url);
}

void ImageUploadCommands::deleteUpload(const ClipItem& clip) {
    const auto state = model.uploadStates().constFind(clip.uuid);
    if (state == model.uploadStates().constEnd() || state->kind != UploadState::Kind::uploaded || !host)
        return;
    const UploadRecord record = state->record;
    QPointer<ImageUploadCommands> self(this);
    host->loadSettings([self, clip, record](ImageHostGateway::Settings settings) {
        if (!self)
            return;
        StatusPresenter* status = self->model.neighbours().status;
        auto refuse = [status](const QString& message) {
            if (status)
                status->showStatus(L10n::t(message), warningSymbol, StatusTint::refused,
                                   AppModel::statusDurationSeconds);
        };
        if (!settings.isComplete)
            return refuse(QStringLiteral("Finish the image hosting settings first."));
        if (settings.target != record.target)
            return refuse(
                QStringLiteral("That image lives in another bucket. Switch the storage settings to delete it."));
        self->host->remove(record, settings, [self, clip](ImageHostGateway::Outcome outcome) {
            if (!self)
                return;
            AppModel& model = self->model;
            StatusPresenter* status = model.neighbours().status;
            if (!outcome.succeeded()) {
                if (status)
                    status->showStatus(outcome.failure, warningSymbol, StatusTint::failure,
                                       AppModel::statusDurationSeconds);
                return;
            }
            QHash<QString, UploadState> states = model.uploadStates();
            states.remove(clip.uuid);
            model.setUploadStates(states);
            if (status)
                status->showStatus(L10n::t(QStringLiteral("Deleted from the bucket")), QStringLiteral("trash"),
                                   StatusTint::neutral, AppModel::statusDurationSeconds);
        });
    });
}
