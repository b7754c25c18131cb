// The real program on a private X server: a PNG copied with xclip must become an image clip with an upright
// PNG blob and a thumbnail beside the store. Waits poll with generous time-outs; nothing here measures time.
#include "platform/x11/X11ActiveAppTracker.h"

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
#include <sqlite3.h>

namespace {

constexpr int waitMs = 30'000;
const QString editorID = QStringLiteral("org.example.E2EPainter");

bool waitUntil(const std::function<bool()>& done, int timeoutMs = waitMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(50);
    }
    return true;
}

void writeFile(const QString& path, const QByteArray& body) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(body);
}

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
        const QString runtimeDir = root.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtimeDir);
        QFile::setPermissions(runtimeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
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
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->start(program, args);
        if (!p->waitForStarted(10'000)) {
            return nullptr;
        }
        processes.push_back(std::move(p));
        return processes.back().get();
    }

    QString logText() const {
        QFile f(dataHome + QStringLiteral("/Sorvanta/logs/sorvanta.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    std::optional<ImageRow> imageRow() const {
        const QByteArray path = QFile::encodeName(dataHome + QStringLiteral("/Sorvanta/sorvanta.sqlite"));
        if (!QFile::exists(QString::fromUtf8(path))) {
            return std::nullopt;
        }
        sqlite3* db = nullptr;
        std::optional<ImageRow> found;
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 2000);
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT kind, blobPath, meta, sourceBundleID FROM clip WHERE kind = 'image'", -1,
                                   &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW) {
                auto column = [&](int i) {
                    const unsigned char* v = sqlite3_column_text(st, i);
                    return v ? QString::fromUtf8(reinterpret_cast<const char*>(v)) : QString();
                };
                found = ImageRow{column(0), column(1), column(2), column(3)};
            }
            sqlite3_finalize(st);
        }
        sqlite3_close_v2(db);
        return found;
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
    // Asks the window manager to activate the window, again now and then, until it is the active one.
    X11ActiveAppTracker tracker;
    QDeadlineTimer nextRequest(0);
    ASSERT_TRUE(waitUntil([&] {
        auto active = tracker.activeApplication();
        if (active && active->bundleID == editorID) {
            return true;
        }
        if (nextRequest.hasExpired()) {
            QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), windowID});
            nextRequest.setRemainingTime(2000);
        }
        return false;
    })) << "the window never became active";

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

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("no X display: run through run-e2e.sh");
        return 77;
    }
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
