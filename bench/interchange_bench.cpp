// History backup and restore, and pinboard packages: time and peak memory on a sizeable history, and how fast
// hostile packages are refused.
//   interchange_bench [--clips 5000] [--blobs 100] [--blob-kib 1024]
#include "core/store/Database.h"
#include "media/MediaFiles.h"
#include "services/interchange/HistoryArchive.h"
#include "services/interchange/PinboardPackage.h"
#include "support/BenchOptions.h"
#include "support/ClipGenerator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

namespace {

// Peak resident memory since the last reset, in MiB.
double peakMiB() {
    // VmHWM is the kernel's high-water mark of resident memory, given in kB. A line such as
    // "VmHWM:   524288 kB" loses its six-character label and padding, and the first word over 1024
    // gives 512.0. A result of -1 means the file or the line was not there.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// Writing 5 to clear_refs lowers the high-water mark to the present resident size. Where the file
// cannot be opened nothing is reset, and later readings are peaks since the process started.
void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The mark has just been reset, so the "before" figure is roughly what the process already held,
// and the growth above it belongs to the step. A std::exception is printed as a refusal and the
// run goes on; a step that returns normally gets the plain line, even under a "hostile" label.
void measure(const char* what, const std::function<void()>& step) {
    resetPeak();
    const double before = peakMiB();
    QElapsedTimer timer;
    timer.start();
    try {
        step();
        std::printf("%-44s %9.1f ms   peak RSS %7.1f MiB (before %.1f)\n", what, timer.nsecsElapsed() / 1e6,
                    peakMiB(), before);
    } catch (const std::exception& error) {
        std::printf("%-44s %9.1f ms   refused: %s   peak RSS %.1f MiB\n", what, timer.nsecsElapsed() / 1e6,
                    error.what(), peakMiB());
    }
}

// Random pixels barely compress, so the PNG stays near four bytes a pixel: 1300 x 1300 x 4 is
// 6,760,000 bytes. The fixed seed gives the same picture on each run.
QByteArray noisePNG(int side) {
    QImage image(side, side, QImage::Format_ARGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = random.generate();
    }
    return *MediaFiles::encodePNG(image);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int clips = intOption(argc, argv, "--clips", 5000);
    const int blobs = intOption(argc, argv, "--blobs", 100);
    const int blobKiB = intOption(argc, argv, "--blob-kib", 1024);
    // Declared before both stores, so it is destroyed after them and the directory is removed only
    // once they are closed.
    QTemporaryDir folder;
    Database store(folder.filePath(QStringLiteral("store")));
    ClipGenerator::fillThroughStore(store, clips);
    QRandomGenerator random(1);
    for (int i = 0; i < blobs; ++i) {
        QByteArray bytes(qsizetype(blobKiB) * 1024, Qt::Uninitialized);
        // fillRange counts 32-bit words, hence the division by 4: 1024 KiB is 262,144 words. The
        // size is a multiple of 1024, so no byte is left unfilled.
        random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        ClipItem image;
        image.kind = ClipKind::image;
        image.uuid = Database::newUUIDString();
        image.blobPath = image.uuid + QStringLiteral(".png");
        image.fingerprint = Fingerprint::data(bytes);
        image.createdAt = Date::now();
        // blobPath is relative to the store's blob folder. The file is written and closed before
        // the row is inserted, so the row does not name a blob that is still missing.
        QFile file(store.blobsPath() + QLatin1Char('/') + *image.blobPath);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        file.close();
        store.insertClip(image, false, false);
    }
    std::printf("history: %d clips, %d blobs of %d KiB\n", store.totalClipCount(), blobs, blobKiB);

    const QString backup = folder.filePath(QStringLiteral("backup"));
    // Restore reads the folder that this step writes, so the two must stay in this order.
    measure("backup", [&] { HistoryArchive::backup(store, backup); });
    measure("restore into a new data folder", [&] { HistoryArchive::restore(backup, folder.filePath(QStringLiteral("restored"))); });

    // A pinboard near the package's limit: six pictures of about 6.5 MB (Base64 makes them a third larger).
    const QByteArray picture = noisePNG(1300);
    std::printf("picture attachment: %.1f MiB\n", picture.size() / 1048576.0);
    const Pinboard board = *store.createPinboard(QStringLiteral("Big"), 1);
    QList<qint64> ids;
    for (int i = 0; i < 6; ++i) {
        ClipItem image;
        image.kind = ClipKind::image;
        image.uuid = Database::newUUIDString();
        image.blobPath = image.uuid + QStringLiteral(".png");
        // The six files hold identical bytes; the appended index gives each row its own
        // fingerprint.
        image.fingerprint = Fingerprint::data(picture + QByteArray::number(i));
        image.createdAt = Date::now();
        QFile file(store.blobsPath() + QLatin1Char('/') + *image.blobPath);
        file.open(QIODevice::WriteOnly);
        file.write(picture);
        file.close();
        ids << store.insertClip(image, false, false).id;
    }
    // The export is handed only the board and the store, so the clips have to be on the board
    // before it runs.
    store.moveClips(ids, board.id);
    QByteArray package;
    measure("package export, 6 pictures", [&] { package = PinboardPackage::exportPackage(board, store); });
    std::printf("package size: %.1f MiB\n", package.size() / 1048576.0);
    // A second, empty store takes the import, so the clips just exported are not already in it.
    Database other(folder.filePath(QStringLiteral("other")));
    measure("package import, 6 pictures", [&] { PinboardPackage::importPackage(package, other); });

    // The brackets balance, so the text is well-formed JSON and only its depth, 33,554,432 levels,
    // is extreme.
    const QByteArray deep = QByteArray(32 * 1024 * 1024, '[') + QByteArray(32 * 1024 * 1024, ']');
    measure("hostile: 64 MiB of nested brackets", [&] { PinboardPackage::importPackage(deep, other); });
    // Each item costs two bytes and a comma, so two million of them make an array of about 6 MB:
    // many items from little input.
    QByteArray items = "{\"version\":1,\"name\":\"x\",\"colorIndex\":0,\"exportedAt\":\"2024-01-01T00:00:00Z\",\"items\":[";
    for (int i = 0; i < 2'000'000; ++i)
        items += i ? ",{}" : "{}";
    items += "]}";
    measure("hostile: 2,000,000 empty items", [&] { PinboardPackage::importPackage(items, other); });
    QImage tiny(1, 1, QImage::Format_Mono);
    tiny.fill(0);
    QByteArray bombJson = "{\"version\":1,\"name\":\"x\",\"colorIndex\":0,\"exportedAt\":\"2024-01-01T00:00:00Z\",\"items\":[";
    // A PNG declaring 30000 x 30000 pixels: patch the header of a 1 x 1 picture.
    QByteArray bomb = *MediaFiles::encodePNG(tiny);
    // PNG integers are big-endian: 30000 is 0x7530 and is stored as 00 00 75 30.
    const auto put32 = [&](int at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            bomb[at + i] = char((value >> (24 - 8 * i)) & 0xFF);
    };
    // The 8-byte signature, 4-byte length and 4-byte chunk type put the width at offset 16 and the
    // height at 20.
    put32(16, 30000);
    put32(20, 30000);
    // The header chunk's CRC-32 over its type and data, so the reader sees a well-formed header.
    quint32 crc = 0xFFFFFFFFu;
    // Bytes 12 to 28 are the 4 type bytes and 13 data bytes of the header chunk; its CRC follows
    // at 29. This must run after both sizes are patched, since they are part of the sum.
    for (int i = 12; i < 29; ++i) {
        crc ^= quint8(bomb[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    put32(29, crc ^ 0xFFFFFFFFu);
    // Decoded at four bytes a pixel, one such picture would need 3.6 GB, so the peak printed below
    // shows whether the declared size was ever allocated.
    for (int i = 0; i < 8; ++i) {
        bombJson += (i ? "," : "");
        bombJson += "{\"kind\":\"image\",\"text\":\"\",\"createdAt\":\"2024-01-01T00:00:00Z\",\"attachmentBase64\":\"" +
                    bomb.toBase64() + "\"}";
    }
    bombJson += "]}";
    measure("hostile: 8 pictures declaring 30000 x 30000", [&] { PinboardPackage::importPackage(bombJson, other); });
    return 0;
}
