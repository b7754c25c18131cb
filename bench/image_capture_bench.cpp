// Image capture timings: a 4K screenshot PNG taken in (fingerprint, blob, thumbnail) off the main thread,
// and the longest stall of the main thread's event loop meanwhile.
#include "capture/Thumbnailer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Something like a desktop: panels, gradients and a lot of text, which is what screenshots compress like.
QByteArray screenshotPNG(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient background(0, 0, width, height);
    background.setColorAt(0, QColor(40, 60, 90));
    background.setColorAt(1, QColor(200, 120, 60));
    painter.fillRect(image.rect(), background);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 11));
    for (int window = 0; window < 6; ++window) {
        const QRect frame(80 + window * 520, 100 + window * 180, 1400, 1000);
        painter.fillRect(frame, QColor(250, 250, 250));
        painter.fillRect(frame.adjusted(0, 0, 0, -970), QColor(60, 60, 70));
        painter.setPen(QColor(30, 30, 30));
        for (int line = 0; line < 55; ++line) {
            painter.drawText(frame.left() + 12, frame.top() + 50 + line * 17,
                             QStringLiteral("%1  The quick brown fox jumps over the lazy dog; 0123456789 window %2")
                                 .arg(line)
                                 .arg(window));
        }
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir root;
    const QString blobs = root.filePath(QStringLiteral("blobs"));
    const QString thumbs = root.filePath(QStringLiteral("thumbs"));
    QDir().mkpath(blobs);
    QDir().mkpath(thumbs);

    const QByteArray png = screenshotPNG(3840, 2160);
    std::printf("4K screenshot PNG: %.1f KiB\n", png.size() / 1024.0);
    if (argc > 1) { // keep the picture for a look
        QFile out(QString::fromLocal8Bit(argv[1]));
        if (out.open(QIODevice::WriteOnly))
            out.write(png);
    }

    constexpr int runs = 9;
    std::vector<double> ingestMs;
    double worstStallMs = 0;
    for (int run = 0; run < runs; ++run) {
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        QElapsedTimer sinceTick;
        double stall = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            stall = std::max(stall, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });
        QElapsedTimer clock;
        clock.start();
        sinceTick.start();
        ticker.start();
        auto future = QtConcurrent::run([&] {
            return Thumbnailer::ingestImage(png, uuid, blobs, thumbs, {}, {});
        });
        while (!future.isFinished())
            app.processEvents(QEventLoop::AllEvents, 5);
        const double elapsed = clock.nsecsElapsed() / 1e6;
        ticker.stop();
        if (future.result().outcome != Thumbnailer::ImageIngest::Outcome::stored) {
            std::printf("ingest failed\n");
            return 1;
        }
        ingestMs.push_back(elapsed);
        worstStallMs = std::max(worstStallMs, stall);
    }
    std::printf("ingest 4K PNG (fingerprint + blob + thumbnail), off main: median %.1f ms, max %.1f ms\n",
                median(ingestMs), *std::max_element(ingestMs.begin(), ingestMs.end()));
    std::printf("main thread longest event-loop gap meanwhile: %.1f ms\n", worstStallMs);
    return 0;
}
