/*
 * Gives the command tests a fixture whose editor, confirmation, paste stack hook and sound output
 * record what the model asks of them. addServices hands the first three to the model, while SetUp
 * redirects the sounds. Tests run a command and compare these records, the rows in the store and
 * the files on disk with what they expect. Further helpers build clips with files, set a selection
 * and make the store refuse writes.
 */
#pragma once

#include "../ModelTestSupport.h"

#include "model/ClipTrash.h"
#include "platform/SoundPlayer.h"
#include "support/RawDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

class FakeEditor : public ClipEditorControl {
public:
    void open(const ClipEditorMode& mode) override { opened.push_back(mode); }
    std::vector<ClipEditorMode> opened;
};

// Answers the clear-history question as told, and can run something while the question is open.
class FakeConfirmation : public ClearHistoryConfirmation {
public:
    bool confirm(const Question& question) override {
        asked.push_back(question);
        // Runs after the question is recorded and before the answer goes back, so a test can
        // change the store at the moment a user would be reading the dialog.
        if (whileAsking)
            whileAsking();
        return answer;
    }
    bool answer = true;
    std::function<void()> whileAsking;
    std::vector<Question> asked;
};

// A model over a temporary store with every neighbour the clip commands use, and the sounds they play.
class CommandTest : public ModelTest {
protected:
    void SetUp() override {
        // The output is replaced before the base set-up, so sounds played while the model is built
        // are caught too. The lambda holds this, which is why TearDown must remove it.
        SoundPlayer::setOutput([this](const SoundPlayer::Sound& s) { sounds << QString::fromLatin1(s.eventId); });
        ModelTest::SetUp();
    }
    void TearDown() override {
        // The base goes first, while the output still points at a live fixture; emptying the
        // output afterwards keeps later sounds from reaching a destroyed list.
        ModelTest::TearDown();
        SoundPlayer::setOutput({});
    }
    void addServices(AppModel::Services& s) override {
        s.editor = &editor;
        // The flag is read when the services are filled in, so a test that changes it has to build
        // a new model afterwards.
        s.clearConfirmation = withConfirmation ? &confirmation : nullptr;
        s.removeFromPasteStack = [this](const QSet<qint64>& ids) { removedFromStack << ids; };
        s.exportedImagesRoot = imagesRoot();
    }

    static QString soundOf(SoundPlayer::Effect effect) {
        return QString::fromLatin1(SoundPlayer::sound(effect).eventId);
    }
    QString imagesRoot() const { return scratch.path() + QStringLiteral("/images"); }

    QString blob(const QString& name) const { return database->blobsPath() + u'/' + name; }
    QString thumb(const QString& name) const { return database->thumbsPath() + u'/' + name; }
    QString trashed(const QString& name) const { return ClipTrash::trashPath(*database) + u'/' + name; }
    // A failed ASSERT leaves only this helper, not the test that called it.
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(bytes);
    }
    static QByteArray readFile(const QString& path) {
        // A missing file and an empty one both read as empty bytes; use QFile::exists where the
        // difference matters.
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A clip with a blob file and its thumbnail in the store's folders.
    ClipItem withBlob(ClipItem clip, ClipKind kind, const QString& name, const QByteArray& bytes) {
        clip.kind = kind;
        clip.blobPath = name;
        writeFile(blob(name), bytes);
        // The prefix makes the thumbnail differ from the blob, so mixing up the two folders shows.
        writeFile(thumb(name), "thumb:" + bytes);
        return clip;
    }
    qint64 add(const ClipItem& clip, bool concealed = false) {
        return store().insertClip(clip, !concealed, concealed).id;
    }
    // A missing row reads as a default ClipItem, so test for a deleted clip with fetchClip
    // instead.
    ClipItem row(qint64 id) { return store().fetchClip(id).value_or(ClipItem{}); }
    // Sets the selected set, its order and the last selected id together so that they agree. For
    // {3, 1} the order is 3, 1 and the last is 1; an empty list leaves no last id.
    void selectIDs(const QList<qint64>& ids) {
        model->setSelectedIDs(QSet<qint64>(ids.cbegin(), ids.cend()));
        model->setSelectionOrder(ids);
        model->setLastSelectedID(ids.isEmpty() ? std::nullopt : std::optional<qint64>(ids.last()));
    }
    QStringList messages() const {
        QStringList list;
        for (const StatusCall& call : status.shown)
            list << call.message;
        return list;
    }
    QStringList undoLabels() const {
        QStringList labels;
        for (const UndoEntry& entry : model->undoStack())
            labels << entry.label;
        return labels;
    }
    // A write that the store refuses with SQLite's own message.
    void refuse(const char* event, const char* table = "clip") {
        // The trigger's name is built from event and table, so refusing UPDATE on clip creates
        // refuse_UPDATE_clip, which a test can drop by that name to let writes through again.
        raw().exec(
            QStringLiteral("CREATE TRIGGER refuse_%1_%2 BEFORE %1 ON %2 BEGIN SELECT RAISE(ABORT, 'disk says no'); END")
                .arg(QLatin1String(event), QLatin1String(table)));
    }

    QTemporaryDir scratch;
    FakeEditor editor;
    FakeConfirmation confirmation;
    bool withConfirmation = true;
    QList<QSet<qint64>> removedFromStack;
    QStringList sounds;
};
