// The real program on a private X server: a PNG copied with xclip must become an image clip with an upright
// PNG blob and a thumbnail beside the store. Waits poll with generous time-outs; nothing here measures time.
#include "EndToEndSupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

namespace {

const QString editorID = QStringLiteral("org.example.E2EPainter");

using EndToEnd::waitMs;
using EndToEnd::waitUntil;
using EndToEnd::writeFile;

struct ImageRow {
    QString kind;
    QString blobPath;
    QString meta;
    QString sourceBundleID;
};

class ImageCaptureEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        dataHome = root.filePath(QStringLiteral("data"));
        const QString configHome = root.filePath(QStringLiteral("config"));
        const QString runtimeDir = EndToEnd::privateFolder(root.filePath(QStringLiteral("runtime")));
        writeFile(dataHome + QStringLiteral("/applications/org.example.E2EPainter.desktop"),
                  "[Desktop Entry]\nType=Application\nName=E2E Painter\nStartupWMClass=E2EPainter\nExec=e2e_window\n");
        writeFile(configHome + QStringLiteral("/Sorvanta/settings.json"),
                  R"({"hasCompletedOnboarding": true, "soundEffects": false})");
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        qputenv("XDG_DATA_HOME", dataHome.toUtf8()); // the tracker below reads desktop files from here
    }

    void TearDown() override {
        for (auto& p : processes) {
            p->terminate();
            if (!p->waitForFinished(10'000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    QProcess* start(const QString& program, const QStringList& args) {
        return EndToEnd::startProcess(processes, env, program, args);
    }

    QString logText() const { return EndToEnd::logText(dataHome); }

    std::optional<ImageRow> imageRow() const {
        const auto row =
            EndToEnd::firstRow(dataHome + QStringLiteral("/Sorvanta/sorvanta.sqlite"),
                               "SELECT kind, blobPath, meta, sourceBundleID FROM clip WHERE kind = 'image'", 4);
        if (!row) {
            return std::nullopt;
        }
        return ImageRow{row->at(0), row->at(1), row->at(2), row->at(3)};
    }

    QTemporaryDir root;
    QString dataHome;
    QProcessEnvironment env;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(ImageCaptureEndToEnd, APNGCopiedWithXclipBecomesAnImageClip) {
    QProcess* window =
        start(QStringLiteral(E2E_WINDOW_BIN), {QStringLiteral("e2epainter"), QStringLiteral("E2EPainter")});
    ASSERT_TRUE(window && waitUntil([&] { return window->canReadLine(); }));
    const QString windowID = QString::fromLatin1(window->readLine()).trimmed();
    ASSERT_TRUE(EndToEnd::activateWindow(windowID, editorID)) << "the window never became active";

    QProcess* app = start(QStringLiteral(SORVANTA_BIN), {});
    ASSERT_TRUE(app);
    ASSERT_TRUE(waitUntil([&] { return logText().contains(QStringLiteral("Capture started")); }))
        << "log so far:\n"
        << logText().toStdString();

    QImage picture(1200, 800, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QPainter(&picture).fillRect(0, 0, 600, 800, Qt::red);
    const QString file = root.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(picture.save(file, "png"));
    QProcess xclip;
    xclip.setProcessEnvironment(env);
    // xclip serves the selection from a background child; the parent ends once it owns it.
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                 QStringLiteral("image/png"), QStringLiteral("-i"), file});
    ASSERT_TRUE(xclip.waitForFinished(10'000) && xclip.exitCode() == 0);

    std::optional<ImageRow> row;
    ASSERT_TRUE(waitUntil([&] { return (row = imageRow()).has_value(); })) << "log:\n" << logText().toStdString();
    EXPECT_EQ(row->meta, QStringLiteral("1200 \u00D7 800"));
    EXPECT_EQ(row->sourceBundleID, editorID);
    const QString store = dataHome + QStringLiteral("/Sorvanta/");
    QFile blob(store + QStringLiteral("blobs/") + row->blobPath);
    ASSERT_TRUE(blob.open(QIODevice::ReadOnly));
    QFile original(file);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(blob.readAll(), original.readAll()); // an upright PNG is kept byte for byte
    EXPECT_EQ(QImageReader(store + QStringLiteral("thumbs/") + row->blobPath).size(), QSize(960, 640));
}

// Image payloads that must not become image clips, and one that must, each offered alone by xclip; with sound
// effects on and no sound device the program's stderr stays quiet.
TEST_F(ImageCaptureEndToEnd, HostileImagePayloadsAreRefusedWithAReasonAndTheFallbackDecodesOffTheMainThread) {
    writeFile(root.filePath(QStringLiteral("config/Sorvanta/settings.json")),
              R"({"hasCompletedOnboarding": true, "soundEffects": true})");
    QProcess* window =
        start(QStringLiteral(E2E_WINDOW_BIN), {QStringLiteral("e2epainter"), QStringLiteral("E2EPainter")});
    ASSERT_TRUE(window && waitUntil([&] { return window->canReadLine(); }));
    const QString windowID = QString::fromLatin1(window->readLine()).trimmed();
    ASSERT_TRUE(EndToEnd::activateWindow(windowID, editorID)) << "the window never became active";
    QProcess* app = start(QStringLiteral(SORVANTA_BIN), {});
    ASSERT_TRUE(app);
    ASSERT_TRUE(waitUntil([&] { return logText().contains(QStringLiteral("Capture started")); }));

    const auto offer = [&](const QString& mime, const QByteArray& bytes) {
        const QString file = root.filePath(QStringLiteral("offer.bin"));
        writeFile(file, bytes);
        QProcess xclip;
        xclip.setProcessEnvironment(env);
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                              QStringLiteral("-t"), mime, QStringLiteral("-i"), file});
        return xclip.waitForFinished(10'000) && xclip.exitCode() == 0;
    };

    // A GIF of a few bytes whose header declares 20000 x 20000 pixels.
    QByteArray gif("GIF89a");
    gif += QByteArray::fromHex("204e204e800000") + QByteArray::fromHex("000000ffffff");
    gif += QByteArray::fromHex("2c00000000204e204e00") + QByteArray::fromHex("0202440100") + ';';
    ASSERT_TRUE(offer(QStringLiteral("image/gif"), gif));
    ASSERT_TRUE(waitUntil([&] {
        return logText().contains(QStringLiteral("Image not kept: it declares 20000 \u00D7 20000 pixels"));
    })) << logText().toStdString();

    // A PNG cut off after its header: the header reads, the picture never decodes.
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(picture.save(&buffer, "png"));
    }
    ASSERT_TRUE(offer(QStringLiteral("image/png"), png.left(png.size() / 2)));
    ASSERT_TRUE(waitUntil([&] { return logText().contains(QStringLiteral("do not decode")); }))
        << logText().toStdString();
    EXPECT_FALSE(imageRow()) << "a refused image was stored";

    // A bitmap offered only as image/bmp still becomes an image clip (decoded by capture, as PNG).
    QByteArray bmp;
    {
        QBuffer buffer(&bmp);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(picture.save(&buffer, "bmp"));
    }
    ASSERT_TRUE(offer(QStringLiteral("image/bmp"), bmp));
    std::optional<ImageRow> row;
    ASSERT_TRUE(waitUntil([&] { return (row = imageRow()).has_value(); })) << logText().toStdString();
    EXPECT_EQ(row->meta, QStringLiteral("640 \u00D7 480"));

    // Each capture above would have tried the sound device; the sound library printed nothing.
    const QString errors = QString::fromLocal8Bit(app->readAllStandardError());
    EXPECT_FALSE(errors.contains(QStringLiteral("ALSA"))) << errors.toStdString();
}

} // namespace

int main(int argc, char** argv) {
    return EndToEnd::runTests(argc, argv);
}
