// The Image Hosting pane over the real image-host service, as a user goes through it against a local S3 that
// checks every signature: the form filled, Test Connection says "Connected", an uploaded image's link reads
// back, and Clean Up… deletes the object from the bucket and its record. Skipped without python3 and botocore.
#include "core/UserDefaults.h"
#include "model/settings/ImageHostPaneSource.h"
#include "platform/fake/MemoryKeychainStore.h"
#include "services/hosting/ImageHostService.h"
#include "services/hosting/ImageHostSettings.h"
#include "services/hosting/NetworkTransport.h"
#include "support/StoreFixture.h"
#include "support/TestApplication.h"
#include "support/Wait.h"
#include "ui/settings/panes/ImageHostPane.h"
#include "ui/shared/Dialogs.h"
#include "support/SourceTree.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Runs the S3 server script as a child process for the length of one test and keeps what the test
// needs to reach it. SetUp starts the script and reads a line of ports and keys into fields; the
// test then builds the service and the pane from the members here. The keychain lives in memory
// and the settings file in a temporary folder, so the user's own settings and logins stay out of
// it.
class ImageHostPaneOverLocalS3 : public TemporaryStoreTest {
protected:
    void SetUp() override {
        makeTestApplication<QApplication>("model_image_host_source_tests");
        QProcess probe;
        probe.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral("import botocore")});
        // GTEST_SKIP returns from SetUp and the test body is not run, but TearDown still is, with
        // a server that was not started.
        if (!probe.waitForFinished(60000) || probe.exitCode() != 0)
            GTEST_SKIP() << "python3 with botocore is not installed";
        server.setStandardErrorFile(QProcess::nullDevice());
        server.start(QStringLiteral("python3"),
                     {SourceTree::path(QStringLiteral("tests/services/hosting/s3_server.py"))});
        ASSERT_TRUE(server.waitForStarted());
        // Importing botocore is slow on a busy machine, and the line may arrive in pieces.
        QDeadlineTimer deadline(60000);
        // Ends at a whole line, at the server's exit or after 60 s. Without a whole line the
        // assertions below fail, instead of the test hanging.
        while (!server.canReadLine() && server.state() == QProcess::Running && !deadline.hasExpired())
            server.waitForReadyRead(1000);
        // The line is "ready" and five values, which the test uses as: 1 the endpoint's port, 2
        // the port of public links, 3 the access key ID, 4 the secret, 5 the bucket.
        fields = QString::fromUtf8(server.readLine()).trimmed().split(u' ');
        ASSERT_EQ(fields.value(0), "ready");
        ASSERT_EQ(fields.size(), 6);
    }
    void TearDown() override {
        // Closes the server's input and gives it 20 s to leave by itself before killing it. The
        // state check covers a skipped or failed SetUp, after which nothing may be running.
        if (server.state() == QProcess::Running) {
            server.closeWriteChannel();
            if (!server.waitForFinished(20000))
                server.kill();
        }
    }
    // Replaces the field's text by key presses, so the form hears the edit as it does from a user.
    // An empty text sends no key and would leave the old content in place.
    static void type(QLineEdit* line, const QString& text) {
        line->selectAll();
        QTest::keyClicks(line, text);
    }

    QProcess server;
    QStringList fields;
    // Declared before defaults, whose initializer asks it for the file's path.
    QTemporaryDir home;
    UserDefaults defaults{home.filePath("settings.json")};
    MemoryKeychainStore keychain;
    NetworkTransport transport;
};

TEST_F(ImageHostPaneOverLocalS3, FilledTestedUploadedAndCleanedUp) {
    ImageHostService service(store(), keychain, defaults, transport);
    ImageHostPaneSource source(&service);
    ImageHostPane pane(ImageHostPane::Parts{&source});
    ImageHostModel& model = pane.model();
    ASSERT_TRUE(waitUntil([&] { return model.isLoaded(); }));
    EXPECT_FALSE(model.isUnavailable());

    model.chooseProvider(ImageHostProvider::custom);
    type(pane.findChild<QLineEdit*>("endpoint"), "http://127.0.0.1:" + fields[1]);
    type(pane.findChild<QLineEdit*>("region"), "us-east-1");
    type(pane.findChild<QLineEdit*>("bucket"), fields[5]);
    type(pane.findChild<QLineEdit*>("accessKeyID"), fields[3]);
    type(pane.findChild<QLineEdit*>("secretAccessKey"), fields[4]);
    type(pane.findChild<QLineEdit*>("publicBaseURL"), "http://127.0.0.1:" + fields[2]);
    // No request has been made yet; the title follows from the filled form.
    ASSERT_EQ(model.headerTitle(), "Ready to upload");

    // A wrong secret: the server's own check refuses the probe and nothing but the typed form changed.
    type(pane.findChild<QLineEdit*>("secretAccessKey"), fields[4] + "x");
    model.testConnection();
    ASSERT_TRUE(waitUntil([&] { return !model.isTesting(); }, 60000));
    EXPECT_TRUE(model.messageIsError()) << model.message().toStdString();
    EXPECT_FALSE(model.message().contains(fields[4])) << "no secret in a message";

    type(pane.findChild<QLineEdit*>("secretAccessKey"), fields[4]);
    model.testConnection();
    ASSERT_TRUE(waitUntil([&] { return !model.isTesting(); }, 60000));
    EXPECT_TRUE(model.message().startsWith("Connected · ↑ ")) << model.message().toStdString();
    EXPECT_FALSE(model.messageIsError());
    // Read afresh from the settings and the keychain rather than from the model, so a form kept in
    // memory alone would fail here.
    EXPECT_EQ(ImageHostSettings::load(defaults, keychain), model.config()) << "the tested form is what is stored";
    QFile settingsFile(home.filePath("settings.json"));
    ASSERT_TRUE(settingsFile.open(QIODevice::ReadOnly));
    EXPECT_FALSE(settingsFile.readAll().contains(fields[4].toUtf8())) << "no secret in settings.json";

    // An image uploaded as a card's Upload does, with the stored configuration.
    const QByteArray png = QByteArray::fromHex("89504E470D0A1A0A") + QByteArray(3000, 'p');
    // Written to the store's blob folder because the clip's blobPath names the file relative to
    // it. The eight signature bytes and 3000 filler bytes make 3008.
    QFile file(store().blobsPath() + "/shot.png");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png);
    // Closed before the upload, so that no bytes are still in the buffer when the file is read.
    file.close();
    ClipItem clip;
    clip.kind = ClipKind::image;
    clip.blobPath = "shot.png";
    clip.fingerprint = "shot";
    std::optional<ImageHostGateway::Settings> stored;
    service.loadSettings([&](const ImageHostGateway::Settings& s) { stored = s; });
    ASSERT_TRUE(waitUntil([&] { return stored.has_value(); }));
    ASSERT_TRUE(stored->isComplete);
    std::optional<ImageHostGateway::Outcome> uploaded;
    service.upload(clip, *stored, [&](const ImageHostGateway::Outcome& o) { uploaded = o; });
    ASSERT_TRUE(waitUntil([&] { return uploaded.has_value(); }, 60000));
    ASSERT_TRUE(uploaded->succeeded()) << uploaded->failure.toStdString();
    // Copied out now, because the clean-up deletes the store's record and the last check still has
    // to name the object.
    const UploadRecord record = *uploaded->record;
    EXPECT_TRUE(record.publicURL.startsWith("http://127.0.0.1:" + fields[2] + "/"));

    model.appear(); // shown again: the counts are read afresh
    ASSERT_TRUE(waitUntil([&] { return model.currentTargetCount() == 1; }));
    DialogAnswers answers;
    // The answer is set before the clean-up asks for it.
    answers.next(true);
    pane.requestCleanup(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return model.message() == "Deleted 1"; }, 60000)) << model.message().toStdString();
    EXPECT_TRUE(store().allUploads().isEmpty());
    // Asks the bucket itself: the empty upload list shows that the record is gone, not that the
    // object is.
    ImageHostUploader check(store(), transport);
    EXPECT_FALSE(check.objectExists(record, model.config())) << "gone from the bucket";
}

} // namespace
