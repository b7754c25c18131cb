// The preview window over a history of 100,000 clips (run it through tests/e2e/run-e2e.sh for an X
// server; without one it draws offscreen):
//   - Space to the first painted frame: a 64 KB text, an image whose thumbnail is cached;
//   - a 1 MB text to its first frame; a 4K and a 20-megapixel image until they are sharp;
//   - an arrow to the next clip's preview painted;
//   - a PDF's first page drawn;
//   - resident memory added by 200 images previewed one after another;
//   - a 500 KB page from a local server, Space to its heading on the screen, with the page helper cold
//     (started for it) and warm, and the longest stall of the main thread meanwhile (needs an X server).
//   preview_bench [--clips N] [--rounds N]      (default: 100000 clips, 15 rounds)
#include "support/BenchOptions.h"
#include "support/BenchProbes.h"
#include "support/ClipGenerator.h"

#include "core/Clock.h"
#include "core/NotificationCenter.h"
#include "core/Scheduler.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "media/ThumbnailCache.h"
#include "model/AppModel.h"
#include "model/SnapshotWorker.h"
#include "ui/preview/PreviewController.h"
#include "ui/preview/PreviewView.h"
#include "ui/preview/PreviewWindow.h"
#include "ui/preview/QRCode.h"
#include "ui/preview/WebPageHelper.h"
#include "ui/shared/OpenWithMenu.h"
#include "platform/fake/FakeWorkspace.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QLinearGradient>
#include <QPainter>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sqlite3.h>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// Takes the samples by value, so sorting leaves the caller's list as it was. Only the median is
// held against the limit; p95 and max are printed for information, and "MISSED" does not change
// the exit code.
void report(const char* what, std::vector<double> values, double limit) {
    if (values.empty()) {
        std::printf("  %-46s no samples\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    // Nearest-rank percentile: the 0.5 rounds to the closest index and `std::min` keeps it inside
    // the list. With 15 samples the median is index 7 (0.5 * 14 + 0.5 = 7.5), and p95 is index 13
    // (13.8), the second largest value. The empty check above must stay first, since `size() - 1`
    // would wrap round on an empty list.
    auto at = [&](double p) { return values[std::min(values.size() - 1, size_t(p * (values.size() - 1) + 0.5))]; };
    std::printf("  %-46s p50 %7.2f ms  p95 %7.2f ms  max %7.2f ms  n=%zu  (limit p50 %.0f ms: %s)\n", what, at(0.5),
                at(0.95), values.back(), values.size(), limit, at(0.5) <= limit ? "met" : "MISSED");
}



// Counts the paints of a widget and its children.
class PaintCounter : public QObject {
public:
    // Sees the event before the watched widget does, and passes on the base class's answer, which
    // lets the paint go ahead. The count is therefore of paint events delivered, not of frames
    // finished.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
    int paints = 0;
};

// A photograph-like picture: gradients and shapes, so PNG cannot shrink it to nothing.
QImage picture(int width, int height, int seed) {
    // A QImage made from a size starts with undefined pixels; the gradient fill below covers the
    // whole rectangle before anything else is drawn.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, width, height);
    // Seeds are clip ids from about 10,000,000 up, so `seed * 53` is near 530 million and fits an
    // int; ids beyond about 40 million would overflow it.
    sky.setColorAt(0, QColor::fromHsv((seed * 37) % 360, 160, 230));
    sky.setColorAt(1, QColor::fromHsv((seed * 53 + 120) % 360, 120, 120));
    p.fillRect(image.rect(), sky);
    for (int i = 0; i < 40; ++i) {
        p.setBrush(QColor::fromHsv((seed + i * 29) % 360, 200, 200, 160));
        p.setPen(Qt::NoPen);
        // The two large multipliers scatter the centres, and the seed shifts them from image to
        // image. For seed 10,000,002 at 1600 x 1200, ellipse 1 is centred on (1521, 731) with
        // radii of about 133 and 100.
        p.drawEllipse(QPointF((i * 7919 + seed) % width, (i * 104729 + seed) % height), width / 12.0, height / 12.0);
    }
    return image;
}

// Fingerprint and uuid both come from the id, so clips with different ids do not share them. A
// caller that passes the same id twice has to set its own, as the link clips do.
ClipItem clip(qint64 id, ClipKind kind, const QString& text) {
    ClipItem c;
    c.id = id;
    c.kind = kind;
    c.text = text;
    c.fingerprint = QStringLiteral("bench-%1").arg(id);
    c.uuid = c.fingerprint;
    c.createdAt = Date::now();
    return c;
}

// Writes a real PNG into the store's blob folder and returns a clip that names it by file name
// alone. Nothing is inserted into the database; the clip reaches the preview through
// `model.setClips`.
ClipItem imageClip(Database& store, qint64 id, QSize size, bool withThumbnail) {
    ClipItem c = clip(id, ClipKind::image, QStringLiteral("Image"));
    const QString name = QStringLiteral("bench-%1.png").arg(id);
    const QImage image = picture(size.width(), size.height(), int(id));
    image.save(store.blobsPath() + u'/' + name, "PNG");
    // The thumbnail carries the same file name as the blob, in the thumbnail folder. It fits
    // within 960 x 960 with its shape kept: 3840 x 2160 becomes 960 x 540.
    if (withThumbnail)
        image.scaled(960, 960, Qt::KeepAspectRatio).save(store.thumbsPath() + u'/' + name, "PNG");
    c.blobPath = name;
    return c;
}

// A one-page PDF with a few hundred shapes on the page.
QByteArray pdfPage() {
    // Each shape is a fill colour followed by a filled rectangle, laid out in 20 columns 30 points
    // apart and rows 40 points apart. Shape 45 has red 135/255 and sits at x 150, y 80.
    QByteArray content;
    for (int i = 0; i < 400; ++i)
        content += QByteArray::number((i * 37) % 255 / 255.0) + " 0.4 0.6 rg " + QByteArray::number(i % 20 * 30) + ' ' +
                   QByteArray::number(i / 20 * 40) + " 25 35 re f\n";
    // Position in this list is the object number: the first entry is written as object 1, and
    // references such as "4 0 R" rely on it. Reordering or inserting entries means renumbering the
    // references.
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, because the cross-reference table needs the byte
        // where "N 0 obj" begins. The first object follows the 9-byte header, so its offset is 9.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The 5 counts the four objects plus the reserved free entry 0, and has to agree with /Size in
    // the trailer.
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    // Table entries have a fixed length of 20 bytes, so the ten-digit padding and the space before
    // the line break are both part of the format.
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// Builds repeatable text by stepping seven words at a time through the vocabulary from a start set
// by the seed, with a line break after each 14th word. Length is counted in QString characters and
// cut exactly, possibly in the middle of a word; the UTF-8 form is longer if a word has letters
// outside ASCII.
QString textOf(int bytes, int seed) {
    QString text;
    text.reserve(bytes);
    const QStringList& words = ClipGenerator::vocabulary();
    for (int i = 0; text.size() < bytes; ++i) {
        text += words.at((i * 7 + seed) % words.size());
        text += (i % 14 == 13) ? u'\n' : u' ';
    }
    text.truncate(bytes);
    return text;
}

// Serves "/page…" as a 500 KB HTML page whose red heading comes first, to any number of requests.
class PageServer : public QObject {
public:
    // Builds the whole response once, then sends the same bytes for whatever path is asked. The
    // sockets live on the thread that made the server, so a request is answered only while that
    // thread handles events, which here is the main thread being measured.
    PageServer() {
        QByteArray body = "<!doctype html><html><head><title>Bench Page</title></head><body style=\"margin:0\">"
                          "<h1 style=\"background:#ff0000;color:#fff;margin:0;height:160px\">Heading</h1>";
        for (int i = 0; body.size() < 500 * 1024; ++i)
            body += "<p>Paragraph " + QByteArray::number(i) +
                    " of a long page, with enough words in it to be a real paragraph of text.</p>\n";
        body += "</body></html>";
        // Content-Length is computed after the closing tags are added, so it covers the full body.
        // "no-store" keeps a page from being answered out of an HTTP cache, and "Connection:
        // close" matches the disconnect after the write.
        response = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                   "Connection: close\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\n\r\n" + body;
        // No port is given, so the system picks a free one and `url` reads it back from the
        // server.
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, hence the loop until none is
            // left.
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request may arrive in pieces; they are gathered per socket until the blank
                    // line that ends the headers.
                    request[socket] += socket->readAll();
                    if (!request[socket].contains("\r\n\r\n"))
                        return;
                    request.remove(socket);
                    socket->write(response);
                    // Closes only after the queued response has been written out, so the large
                    // page is not cut short.
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    // The number makes the addresses differ, so no two link clips share a URL, though the server
    // ignores it.
    QString url(int n) const { return QStringLiteral("http://127.0.0.1:%1/page%2").arg(server.serverPort()).arg(n); }

private:
    QTcpServer server;
    QByteArray response;
    QHash<QTcpSocket*, QByteArray> request;
};

// Pure red pixels inside the area: the page's heading is on the screen.
bool headingShown(const QRect& area) {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Window 0 is the whole screen, so the area is in screen coordinates and the shot shows what
    // is really displayed, including anything that covers the preview.
    const QImage shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    const QImage rgb = shot.convertToFormat(QImage::Format_RGB32);
    int red = 0;
    for (int y = 0; y < rgb.height(); y += 4) {
        const QRgb* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        // Looks at one pixel in 16 (each fourth column of each fourth row) and wants more than 100
        // hits, about 1,600 pixels of exact red. The mask drops the unused top byte of the pixel.
        for (int x = 0; x < rgb.width(); x += 4)
            red += (row[x] & 0xffffff) == 0xff0000;
    }
    return red > 100;
}

} // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication is made, which reads the variable to choose its platform.
    // A platform set by the caller is left alone.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int clips = intOption(argc, argv, "--clips", 100'000);
    const int rounds = intOption(argc, argv, "--rounds", 15);
    // Declared before the store and the model, so it is destroyed after them and the folder is
    // removed once they are gone.
    QTemporaryDir root;
    const QString storeRoot = root.filePath(QStringLiteral("store"));
    // The bulk fill uses its own connection, closed before the Database opens the same folder.
    if (sqlite3* raw = ClipGenerator::createStoreConnection(storeRoot)) {
        ClipGenerator::fillThroughSql(raw, clips);
        sqlite3_close(raw);
    }
    Database store(storeRoot);
    UserDefaults defaults(root.filePath(QStringLiteral("settings.json")));
    TimerScheduler scheduler;
    PreviewAnchor anchor;
    // Holds plain pointers to locals of this function. They are declared before the model, so they
    // outlive it.
    AppModel::Services services;
    services.defaults = &defaults;
    services.clock = &Clock::system();
    services.scheduler = &scheduler;
    services.worker = &SnapshotWorker::pooled();
    services.snapshotMode = true;
    services.previewAnchor = &anchor;
    FakeWorkspace workspace;
    services.workspace = &workspace;
    AppModel model(store, services);
    NotificationCenter centre;
    PreviewController controller(model, centre, {});
    model.setPreview(&controller);
    std::printf("preview_bench: %d clips in the store, %d rounds\n", clips, rounds);

    // The QR code of the longest text that gets one, made as the card opens.
    {
        QString text = textOf(2048, 7);
        // `textOf` counts characters, while the size wanted here is in UTF-8 bytes; letters
        // outside ASCII would push it over.
        while (text.toUtf8().size() > 2048)
            text.chop(1);
        std::vector<double> times;
        for (int i = 0; i < rounds; ++i) {
            const auto start = Steady::now();
            const QImage code = QRCode::makeImage(text, 180);
            times.push_back(msSince(start));
            if (code.isNull())
                std::printf("  QR code not made\n");
        }
        report("QR code of 2,048 bytes", times, 30);
    }
    // Open With over 15 applications, filled into a menu as it opens.
    {
        const QString path = root.filePath(QStringLiteral("document.txt"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.close();
        QList<DesktopApplication> apps;
        for (int i = 0; i < 15; ++i)
            apps.append({QStringLiteral("app%1.desktop").arg(i), QStringLiteral("Application %1").arg(i),
                         QStringLiteral("text-x-generic")});
        workspace.applications[QUrl::fromLocalFile(path).toString()] = apps;
        // This id lies just below the range handed out by `nextID`, so it cannot clash with a
        // previewed clip.
        const ClipItem c = clip(9'999'999, ClipKind::file, path);
        std::vector<double> times;
        for (int i = 0; i < rounds; ++i) {
            // A fresh menu each round, made before the clock starts, so that only the filling is
            // timed.
            QMenu menu;
            const auto start = Steady::now();
            OpenWithMenu::fill(&menu, model, c);
            times.push_back(msSince(start));
        }
        report("Open With built, 15 applications", times, 50);
    }

    // What is previewed, every clip new to every cache.
    qint64 nextID = 10'000'000;
    QList<ClipItem> shown;
    // Puts the clip in the model's list and hands it back for the timing list, so both hold the
    // same clip.
    auto add = [&](const ClipItem& c) {
        shown << c;
        return c;
    };
    std::vector<ClipItem> texts, largeTexts, cachedImages, images4k, images20mp;
    for (int i = 0; i < rounds; ++i) {
        texts.push_back(add(clip(nextID++, ClipKind::text, textOf(64'000, i))));
        largeTexts.push_back(add(clip(nextID++, ClipKind::text, textOf(1'048'576, i))));
        ClipItem cached = add(imageClip(store, nextID++, QSize(1600, 1200), true));
        // Called for its effect, not its result: the thumbnail is requested before any timing,
        // which is what "cached" means in the report. The 4K and 20-megapixel images get a
        // thumbnail file but not this call.
        ThumbnailCache::thumbnailImage(cached, ThumbnailCache::displaySide, store.blobsPath(), store.thumbsPath());
        cachedImages.push_back(cached);
        images4k.push_back(add(imageClip(store, nextID++, QSize(3840, 2160), true)));
        images20mp.push_back(add(imageClip(store, nextID++, QSize(5472, 3648), true)));
    }
    const QString pdfPath = root.filePath(QStringLiteral("page.pdf"));
    {
        QFile pdf(pdfPath);
        pdf.open(QIODevice::WriteOnly);
        pdf.write(pdfPage());
    }
    std::vector<ClipItem> pdfs;
    for (int i = 0; i < rounds; ++i) {
        ClipItem c = clip(nextID++, ClipKind::file, pdfPath);
        c.fingerprint += QStringLiteral("-pdf");
        pdfs.push_back(add(c));
    }
    model.setClips(shown);

    PaintCounter paints;
    // Looked up anew on each use, since there may be no window yet; callers have to cope with
    // null.
    auto view = [&] { return controller.window() ? controller.window()->view() : nullptr; };
    // Paint events go to each widget separately, so a filter on the view alone would miss its
    // children. Children created later are not covered until this runs again.
    auto watch = [&] {
        if (PreviewView* v = view()) {
            v->removeEventFilter(&paints);
            v->installEventFilter(&paints);
            for (QWidget* child : v->findChildren<QWidget*>()) {
                child->removeEventFilter(&paints);
                child->installEventFilter(&paints);
            }
        }
    };
    auto settled = [&] { return view() && view()->pendingLoads() == 0; };

    // Space on a card, timed to the first paint of the preview; `sharp` waits for the loads as well.
    auto space = [&](const ClipItem& c, bool sharp) {
        // Closing, handling the events that follow and selecting the clip all happen before the
        // clock starts, so the time covers only the opening.
        controller.close();
        QCoreApplication::processEvents();
        model.select(c, false, false);
        bool painted = false;
        // Connected before `showFocused`, so a frame painted during that call is not missed. The
        // lambda refers to a local, which is why it is disconnected before returning.
        const auto connection =
            QObject::connect(&controller, &PreviewController::firstFramePainted, [&] { painted = true; });
        const Steady::time_point start = Steady::now();
        controller.showFocused();
        const bool done = waitFor([&] { return painted && (!sharp || settled()); });
        QObject::disconnect(connection);
        // -1 marks a wait that ran out. `timeAll` drops such runs, so a timeout shows up as a
        // smaller n in the report, not as a slow sample.
        return done ? msSince(start) : -1.0;
    };
    auto timeAll = [&](const std::vector<ClipItem>& list, bool sharp) {
        std::vector<double> times;
        for (const ClipItem& c : list) {
            const double ms = space(c, sharp);
            if (ms >= 0)
                times.push_back(ms);
        }
        return times;
    };

    report("Space to first frame, text of 64 KB", timeAll(texts, false), 80);
    report("Space to first frame, image with cached thumbnail", timeAll(cachedImages, false), 80);
    report("Space to first frame, text of 1 MB", timeAll(largeTexts, false), 150);
    report("Space to sharp, 4K image", timeAll(images4k, true), 250);
    report("Space to sharp, 20-megapixel image", timeAll(images20mp, true), 250);
    report("Space to first page drawn, PDF", timeAll(pdfs, true), 400);

    // An arrow while the preview is open: the selection moves and the next clip's preview is painted.
    {
        std::vector<double> times;
        space(texts.front(), false);
        for (int i = 0; i < rounds; ++i) {
            watch();
            // Read before the selection moves, so a paint that happens inside `processEvents`
            // counts too.
            const int before = paints.paints;
            const Steady::time_point start = Steady::now();
            model.moveSelection(1, false);
            QApplication::processEvents();
            // The move may have brought in new child widgets, which need the filter before the
            // wait begins.
            watch();
            if (waitFor([&] { return paints.paints > before; }))
                times.push_back(msSince(start));
        }
        report("arrow to the next preview painted", times, 50);
    }

    // Memory: 200 images previewed one after another, each until sharp.
    {
        // Decoded at 32 bits per pixel, one 3000 x 2000 image takes 24 million bytes, so the 60 MB
        // limit has room for fewer than three of them: a preview that held on to its images would
        // miss it at once.
        std::vector<ClipItem> many;
        for (int i = 0; i < 200; ++i)
            many.push_back(imageClip(store, nextID++, QSize(3000, 2000), false));
        model.setClips(QList<ClipItem>(many.begin(), many.end()));
        // The first image is shown before the baseline is read, so the cost of opening the window
        // is not charged to the images.
        space(many.front(), true);
        const double before = residentMB();
        for (const ClipItem& c : many) {
            model.select(c, false, false);
            waitFor(settled);
        }
        const double added = residentMB() - before;
        std::printf("  %-46s %7.1f MB  (limit 60 MB: %s)\n", "resident memory added by 200 images", added,
                    added <= 60 ? "met" : "MISSED");
    }
    controller.close();

    // Link pages through the page helper: only with an X server, where the helper's window is drawn.
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        std::printf("  %-46s skipped: no X server\n", "page of 500 KB painted");
        return 0;
    }
    PageServer pageServer;
    QList<ClipItem> links;
    // Two separate sets of links: cold runs start at index 0 and warm runs at index `rounds`. With
    // 15 rounds those are 0 to 4 and 15 to 29, so a warm run opens an address not loaded before.
    for (int i = 0; i < rounds * 2; ++i) {
        ClipItem link = clip(0, ClipKind::link, pageServer.url(i));
        // All links start with id 0 and would share the fingerprint "bench-0"; the real id comes
        // from the insert below.
        link.fingerprint = QStringLiteral("bench-link-%1").arg(i);
        link.uuid = link.fingerprint;
        // Stored, so that the store can say the link is not concealed and its page loads.
        link.id = store.insertClip(link, false, false).id;
        links << link;
    }
    model.setClips(links);
    std::unique_ptr<WebPageHelper> helper;
    // Space on a link card until the page's heading is on the screen; the longest stall of the main
    // thread meanwhile, seen by a timer that should fire every millisecond.
    double longestStall = 0;
    // Returns the time to the heading, or -1 if it did not appear. The stall is kept outside, as
    // one maximum over cold and warm runs together.
    auto page = [&](const ClipItem& link) -> double {
        controller.close();
        QCoreApplication::processEvents();
        model.select(link, false, false);
        Steady::time_point last = Steady::now();
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            // Measures the gap between two ticks, so even an idle thread shows about 1 ms. The
            // screen grabs made by `headingShown` run on this thread as well and are part of the
            // figure.
            longestStall = std::max(longestStall, msSince(last));
            last = Steady::now();
        });
        ticks.start(1);
        // The view is given a plain pointer, while `helper` keeps ownership. Each cold round makes
        // a new helper, so the pointer has to be handed over again before the preview opens.
        if (view())
            view()->setWebPages(helper.get());
        const Steady::time_point start = Steady::now();
        controller.showFocused();
        const bool shown = waitFor(
            [&] {
                PreviewWindow* w = controller.window();
                return w && w->isVisible() && headingShown(w->geometry());
            },
            30'000);
        return shown ? msSince(start) : -1.0;
    };
    std::vector<double> cold, warm;
    for (int i = 0; i < std::max(3, rounds / 3); ++i) {
        // The preview is closed first because the assignment below destroys the previous helper,
        // to which the view was given a pointer.
        controller.close();
        helper = std::make_unique<WebPageHelper>(QStringLiteral(WEBVIEW_BIN));
        if (const double ms = page(links.at(i)); ms >= 0)
            cold.push_back(ms);
    }
    // No new helper is made here: these runs reuse the one left by the last cold round, which is
    // what makes them warm.
    for (int i = 0; i < rounds; ++i) {
        if (const double ms = page(links.at(rounds + i)); ms >= 0)
            warm.push_back(ms);
    }
    // Same order as in the cold runs: close the preview, then destroy the helper it was using.
    controller.close();
    helper.reset();
    report("page of 500 KB painted, helper cold", cold, 1500);
    report("page of 500 KB painted, helper warm", warm, 400);
    std::printf("  %-46s %7.2f ms  (limit 16 ms: %s)\n", "longest main-thread stall meanwhile", longestStall,
                longestStall <= 16 ? "met" : "MISSED");
    return 0;
}
