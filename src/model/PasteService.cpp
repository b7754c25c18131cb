/*
 * Turns clips into clipboard items, writes them, and for a paste lets PasteDelivery send the
 * keystroke to the remembered window. Paste and copy share writeToPasteboard(), which builds the
 * items by clip kind, marks concealed ones and then tells capture to skip the change. A paste
 * reaches a window only if rememberTargetApp() recorded one earlier; otherwise the clips are just
 * left on the clipboard. The change count read after the write ties a delivery to that write, and
 * the generation number silences a paste once a newer one has begun.
 */
#include "model/PasteService.h"

#include "core/InputLimits.h"
#include "core/L10n.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "core/store/SafeName.h"
#include "media/MediaFiles.h"
#include "model/TransientMessages.h"
#include "platform/SoundPlayer.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The bytes of a blob file named by a row; absent for an unsafe name, a missing, unreadable, empty or
// oversized file.
std::optional<QByteArray> readBlob(const std::optional<QString>& name, const QString& blobsFolder) {
    if (!name || blobsFolder.isEmpty() || !SafeName::isSafe(*name))
        return std::nullopt;
    QFile file(blobsFolder + QLatin1Char('/') + *name);
    // The size is tested before readAll(), so an oversized file is never loaded into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > InputLimits::maxBlobBytes)
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

PasteboardItem textItem(const QString& text) {
    PasteboardItem item;
    item.set(PasteboardTypes::string, text.toUtf8());
    return item;
}

// Absent when the PNG does not decode or Qt has no handler that writes TIFF.
std::optional<QByteArray> renderTIFF(const QByteArray& png) {
    QImage image;
    if (!image.loadFromData(png, "PNG"))
        return std::nullopt;
    QByteArray tiff;
    QBuffer buffer(&tiff);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    if (!writer.write(image))
        return std::nullopt;
    return tiff;
}

// A blob file held open from the write: its bytes are read when a reader asks, on whatever thread
// asks, and a clip deleted meanwhile still pastes what was chosen.
class OpenBlob {
public:
    // Null for an unsafe or missing name and for anything but a regular, non-empty file within the
    // size limit; imageItems() then offers the clip's text instead.
    static std::shared_ptr<OpenBlob> open(const std::optional<QString>& name, const QString& blobsFolder) {
        if (!name || blobsFolder.isEmpty() || !SafeName::isSafe(*name))
            return nullptr;
        const QByteArray path = QFile::encodeName(blobsFolder + QLatin1Char('/') + *name);
        // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOFOLLOW
        // refuses a symbolic link as the last path component. fstat() below then turns away
        // whatever else is not a regular file.
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0)
            return nullptr;
        // The object owns the descriptor from here on, so the early return below closes it too.
        auto blob = std::shared_ptr<OpenBlob>(new OpenBlob(fd));
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
            info.st_size > InputLimits::maxBlobBytes)
            return nullptr;
        // The length at opening is what readAll() insists on: a file shortened later gives nothing
        // rather than half an image.
        blob->bytes = info.st_size;
        return blob;
    }
    ~OpenBlob() { ::close(fd); }

    // Up to `count` bytes from the start.
    QByteArray head(qint64 count) const { return readAt(std::min(count, bytes)).value_or(QByteArray()); }
    // The whole file; absent when it no longer reads as long as it was.
    std::optional<QByteArray> readAll() const { return readAt(bytes); }

private:
    explicit OpenBlob(int fd) : fd(fd) {}
    // pread() takes its own offset and leaves the descriptor's position alone, so readers on
    // several threads can share one blob. A short read goes on where it stopped: 60 of 100 bytes
    // read means a second call for 40 bytes at offset 60.
    std::optional<QByteArray> readAt(qint64 count) const {
        QByteArray out(count, Qt::Uninitialized);
        qint64 done = 0;
        while (done < count) {
            const ssize_t n = ::pread(fd, out.data() + done, size_t(count - done), done);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero is the end of the file before `count` bytes were reached, and counts as a
            // failure like an error does.
            if (n <= 0)
                return std::nullopt;
            done += n;
        }
        return out;
    }

    int fd;
    qint64 bytes = 0;
};

// Whatever goes wrong before an item is ready, the result is the clip's text, so the list is never
// empty.
QList<PasteboardItem> imageItems(const ClipItem& clip, const QString& blobsFolder) {
    const std::shared_ptr<OpenBlob> blob = OpenBlob::open(clip.blobPath, blobsFolder);
    if (!blob)
        return {textItem(clip.text)};
    PasteboardItem item;
    // Reads just the first 33 bytes. A shorter file gives a shorter head, which the check refuses.
    if (PasteService::isValidPNGData(blob->head(PasteService::pngHeaderBytes))) {
        // A 4K screenshot is megabytes: read when a reader asks, not while the user waits for the paste.
        item.setLazy(PasteboardTypes::png, std::make_shared<LazyData>([blob] { return blob->readAll(); }));
        // Converted only when a reader asks for TIFF. Both closures share the blob, so the
        // descriptor stays open until the last of them is gone.
        item.setLazy(PasteboardTypes::tiff, std::make_shared<LazyData>([blob]() -> std::optional<QByteArray> {
                         const std::optional<QByteArray> png = blob->readAll();
                         return png ? renderTIFF(*png) : std::nullopt;
                     }));
        return {item};
    }
    // Only blobs from elsewhere (a restored backup, sync) are not PNG already.
    std::optional<QByteArray> bytes = blob->readAll();
    if (!bytes)
        return {textItem(clip.text)};
    MediaFiles::configureDecoder();
    QBuffer buffer(&*bytes);
    QImageReader reader(&buffer);
    // Applies the orientation stored in the file to the pixels themselves before they are encoded
    // again.
    reader.setAutoTransform(true);
    // The dimensions are judged before read() decodes the pixels, so an image of unacceptable size
    // is not unpacked.
    if (!MediaFiles::acceptableSize(reader.size()))
        return {textItem(clip.text)};
    const QImage decoded = reader.read();
    std::optional<QByteArray> encoded = decoded.isNull() ? std::nullopt : MediaFiles::encodePNG(decoded);
    if (!encoded)
        return {textItem(clip.text)};
    // This PNG exists already and is set directly; the TIFF closure keeps its own reference to the
    // bytes, independent of the blob.
    const QByteArray png = *encoded;
    item.set(PasteboardTypes::png, png);
    item.setLazy(PasteboardTypes::tiff, std::make_shared<LazyData>([png] { return renderTIFF(png); }));
    return {item};
}

// The link's address for URL readers: only a text that names its scheme ("https://…", "mailto:…"),
// so that a bare word is never offered as a relative link.
std::optional<QByteArray> linkURL(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    // A bare word such as "notes" parses as a valid URL with an empty scheme, so validity alone
    // would let it through.
    if (!url.isValid() || url.scheme().isEmpty() || url.isRelative())
        return std::nullopt;
    return url.toEncoded();
}

} // namespace

// The delivery's operations reach the members through `this`, so the service must stay at one
// address while it lives. With null `keys` they report no permission, no active window, no
// keyboard and nothing sent.
PasteService::PasteService(Pasteboard& pasteboard, UserDefaults& defaults, Database* store, PasteKeystroke* keys,
                           ActiveAppTracker* apps, std::optional<Feedback> general, PasteDelivery::Pause pause,
                           PasteDelivery::Now now)
    : board(pasteboard), settings(defaults), store(store), keys(keys), apps(apps), feedback(std::move(general)),
      delivery(
          PasteDelivery::Operations{
              [this] { return canSendKeys(); },
              [this] { return this->keys ? this->keys->activeWindow() : std::nullopt; },
              [this](const PasteTarget& t) { return this->keys && this->keys->hasKeyboard(t); },
              [this] { return board.changeCount(); },
              [this](const PasteTarget& t) { return this->keys && this->keys->send(t); },
          },
          std::move(pause), std::move(now)) {}

PasteService::~PasteService() {
    pending.cancel();
}

bool PasteService::canSendKeys() const {
    return keys && keys->isTrusted();
}

// Each early return leaves the previous target in place, so a call made while one of our own
// windows is active does not lose the window to paste into.
void PasteService::rememberTargetApp() {
    if (!keys)
        return;
    const std::optional<PasteTarget> window = keys->activeWindow();
    if (!window)
        return;
    std::optional<RunningApp> app = apps ? apps->activeApplication() : std::nullopt;
    if (app && ActiveAppTracker::isOwn(*app))
        return;
    // The application may be absent. A paste needs only the window and still works; the bundle ID
    // and the name are then unknown.
    targetWindow = Target{*window, app};
}

std::optional<QString> PasteService::targetBundleID() const {
    if (!targetWindow || !targetWindow->app)
        return std::nullopt;
    return targetWindow->app->bundleID;
}

std::optional<QString> PasteService::targetAppName() const {
    if (!targetWindow || !targetWindow->app)
        return std::nullopt;
    if (apps ? apps->isTerminated(*targetWindow->app) : !(keys && keys->isAlive(targetWindow->window)))
        return std::nullopt;
    return targetWindow->app->name;
}

QString PasteService::manualPasteMessage() {
    return L10n::t(QStringLiteral("Copied")) + QStringLiteral(" \u2014 ") + L10n::t(QStringLiteral("press")) +
           QStringLiteral(" Ctrl+V ") + L10n::t(QStringLiteral("to paste"));
}

void PasteService::playCopied() {
    if (feedback)
        SoundPlayer::play(SoundPlayer::Effect::copied, settings);
}

void PasteService::confirmCopy(bool playSound) {
    if (!feedback)
        return;
    if (playSound)
        playCopied();
    if (feedback->messages)
        feedback->messages->show(L10n::t(QStringLiteral("Copied to Clipboard")), false);
}

// The clipboard is written for any non-empty list; the checks after that only decide whether a
// keystroke follows. With pasting switched off, or the target missing or gone, the paste is
// confirmed like a copy; when keys may not be sent, the message tells the user to paste by hand.
// All of these answer false at once.
void PasteService::paste(const QList<ClipItem>& clips, bool plainText, bool playSound, bool concealed,
                         std::function<void(bool)> onDelivered) {
    auto answer = [&](bool sent) {
        if (onDelivered)
            onDelivered(sent);
    };
    if (clips.isEmpty()) {
        answer(false);
        return;
    }
    // The cancelled run fails at its next check, and the raised generation makes deliveryEnded()
    // drop that outcome without sound, message or answer.
    pending.cancel();
    const quint64 thisPaste = ++generation;

    // The setting applies to pastes only; copy() takes its flag as given.
    const bool plain = plainText || Settings::boolValue(settings, Settings::Keys::alwaysPlainText);
    writeToPasteboard(clips, plain, concealed);

    if (!Settings::boolValue(settings, Settings::Keys::pasteToActiveApp)) {
        confirmCopy(playSound);
        answer(false);
        return;
    }
    if (!canSendKeys()) {
        if (feedback) {
            if (playSound)
                playCopied();
            if (feedback->messages)
                feedback->messages->show(manualPasteMessage(), true);
        }
        answer(false);
        return;
    }
    if (!targetWindow || !keys->isAlive(targetWindow->window)) {
        confirmCopy(playSound);
        answer(false);
        return;
    }
    // Read after our own write, so that this write does not count as a foreign one: if it brought
    // the count to 8, a later 9 stops the delivery.
    const qint64 expected = board.changeCount();
    const PasteTarget target = targetWindow->window;
    // The outcome may arrive before deliver() returns and `pending` is assigned, so the callback
    // recognises its paste by the captured generation and not by `pending`.
    pending = delivery.deliver(
        target, expected, [this, target] { return keys->activate(target); },
        [this, target] { return keys->isAlive(target); },
        [this, thisPaste, expected, playSound, onDelivered](bool sent) {
            deliveryEnded(thisPaste, expected, playSound, sent, onDelivered);
        });
}

void PasteService::paste(const QList<ClipItem>& clips, bool plainText, bool playSound, bool concealed) {
    paste(clips, plainText, playSound, concealed, {});
}

void PasteService::deliveryEnded(quint64 paste, qint64 expectedRevision, bool playSound, bool sent,
                                 const std::function<void(bool)>& onDelivered) {
    if (paste != generation)
        return; // a newer paste took over: no sound, no message, no answer
    // A sent paste gets at most the sound, since its result shows in the target. A failed one gets
    // the message, because the clips are still there to be pasted by hand.
    if (feedback) {
        if (sent) {
            if (playSound)
                playCopied();
        } else if (board.changeCount() == expectedRevision && feedback->messages) {
            // Only while our write is still what the clipboard holds.
            feedback->messages->show(manualPasteMessage(), false);
        }
    }
    if (onDelivered)
        onDelivered(sent);
}

// A delivery still waiting is not cancelled here. This write moves the change count, so the
// waiting run fails its revision check and shows no message.
void PasteService::copy(const QList<ClipItem>& clips, bool plainText, bool concealed) {
    if (clips.isEmpty())
        return;
    writeToPasteboard(clips, plainText, concealed);
    confirmCopy(true);
}

void PasteService::copyText(const QString& text, bool concealed) {
    writeTextToPasteboard(text, concealed);
    confirmCopy(true);
}

bool PasteService::containsConcealedClip(const QList<ClipItem>& clips) const {
    if (!store)
        return false;
    for (const ClipItem& clip : clips) {
        // A store that cannot answer might be hiding a secret: mark the write rather than leak it.
        if (store->clipConcealment(clip.id) != Database::Concealment::notConcealed)
            return true;
    }
    return false;
}

void PasteService::writeToPasteboard(const QList<ClipItem>& clips, bool plainText, bool concealed) {
    // One concealed clip marks the whole write: of three clips with one concealed, the items of
    // all three carry the mark. The store is not asked when the caller already wants the mark.
    const bool marked = concealed || containsConcealedClip(clips);
    const QString blobsFolder = store ? store->blobsPath() : QString();
    QList<PasteboardItem> items;
    for (const ClipItem& clip : clips)
        items += pasteboardItems(clip, plainText, blobsFolder);
    if (marked) {
        for (PasteboardItem& item : items)
            item.set(PasteboardTypes::concealed, QByteArray());
    }
    // The write comes first, because ignoreOwnChange() refers to the change that was just made.
    board.writeItems(items);
    if (feedback && feedback->ignoreOwnChange)
        feedback->ignoreOwnChange();
}

void PasteService::writeTextToPasteboard(const QString& text, bool concealed) {
    PasteboardItem item = textItem(text);
    if (concealed)
        item.set(PasteboardTypes::concealed, QByteArray());
    board.writeItems({item});
    if (feedback && feedback->ignoreOwnChange)
        feedback->ignoreOwnChange();
}

// Works on fixed offsets: chunk length at 8, type at 12, width at 16, height at 20, the remaining
// header fields at 24 to 28, CRC at 29. Pixel data is not looked at, so a file damaged further on
// still passes.
bool PasteService::isValidPNGData(const QByteArray& data) {
    // The signature and a sound IHDR chunk, read by hand: asking the image readers would load every
    // image plugin on the first paste of an image, on the main thread.
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    // The length test guarantees 33 bytes, which keeps every index below, up to 32, inside the
    // data.
    if (data.size() < pngHeaderBytes || !data.startsWith(signature))
        return false;
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    // PNG stores numbers with the highest byte first: 00 00 07 80 reads as 7 * 256 + 128 = 1920.
    const auto be32 = [bytes](qsizetype at) {
        return quint32(bytes[at]) << 24 | quint32(bytes[at + 1]) << 16 | quint32(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    if (be32(8) != 13 || data.mid(12, 4) != "IHDR")
        return false;
    const quint32 width = be32(16);
    const quint32 height = be32(20);
    // PNG allows sizes from 1 to 2^31 - 1, so a larger value means a broken header.
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
        return false;
    // CRC-32 over the chunk type and data.
    quint32 crc = 0xffffffffu;
    // Covers bytes 12 to 28, the 4 of the type and the 13 of the data; the length field is not
    // part of a PNG checksum.
    for (qsizetype i = 12; i < 12 + 4 + 13; ++i) {
        crc ^= bytes[i];
        // Subtracting the low bit from zero gives a mask of all ones when the bit is 1 and zero
        // when it is 0, so the polynomial is mixed in only for a set bit.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    // CRC-32 ends with an inversion, which has to be undone here before the stored value can
    // match.
    return (crc ^ 0xffffffffu) == be32(29);
}

// Gives one item per clip, except that a file clip gives one per path. `plainText` leaves out the
// RTF and URL forms and joins file paths into one text; an image ignores it.
QList<PasteboardItem> PasteService::pasteboardItems(const ClipItem& clip, bool plainText,
                                                    const QString& blobsFolder) {
    switch (clip.kind) {
    case ClipKind::text:
        return {textItem(clip.text)};
    case ClipKind::richText: {
        PasteboardItem item = textItem(clip.text);
        if (!plainText) {
            // Without a readable blob the item simply keeps its text.
            if (auto rtf = readBlob(clip.blobPath, blobsFolder))
                item.set(PasteboardTypes::rtf, *rtf);
        }
        return {item};
    }
    case ClipKind::image:
        return imageItems(clip, blobsFolder);
    case ClipKind::file: {
        // A file clip without a list of paths is taken to hold its single path in the text.
        QStringList paths = clip.filePaths();
        if (paths.isEmpty())
            paths = {clip.text};
        // Two paths become one item with two lines, not two items.
        if (plainText)
            return {textItem(paths.join(QLatin1Char('\n')))};
        QList<PasteboardItem> items;
        for (const QString& path : paths) {
            PasteboardItem item;
            // An empty path gets no file URL, only its text form.
            if (!path.isEmpty())
                item.set(PasteboardTypes::fileURL, QUrl::fromLocalFile(path).toEncoded());
            item.set(PasteboardTypes::string, path.toUtf8());
            items.append(item);
        }
        return items;
    }
    case ClipKind::link: {
        PasteboardItem item = textItem(clip.text);
        if (!plainText) {
            // Text that does not qualify as a full URL is still offered, as plain text alone.
            if (auto url = linkURL(clip.text))
                item.set(PasteboardTypes::url, *url);
        }
        return {item};
    }
    }
    // Reached only by a kind value that matches none of the cases.
    return {textItem(clip.text)};
}
