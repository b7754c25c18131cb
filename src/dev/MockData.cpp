/*
 * Builds fixed sample data: clips, pinboards, source apps, an upload record and the files some
 * clips point to. clip() fills the fields the samples share and the callers then add or replace
 * what sets each one apart. Times are counted back from the now passed in, so the ages stay the
 * same on every run. writeSampleImage() and moreKinds() write into the store's folders, which must
 * exist by then; the image's bare file name is what the imageBlob parameters expect.
 */
#include "dev/MockData.h"

#include "core/text/RtfWriter.h"
#include "core/text/StyledText.h"

#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace MockData {

namespace {
// Everything that identifies a clip comes from its id, so ids must differ across all the lists: 1
// to 6, 20 to 24, 900 and 901 are taken. Without a pinboard argument the clip belongs to none.
ClipItem clip(qint64 id, ClipKind kind, const QString& text, const QString& bundle, const QString& name, Date at,
              std::optional<qint64> pinboard = std::nullopt) {
    ClipItem c;
    c.id = id;
    c.kind = kind;
    c.text = text;
    c.sourceBundleID = bundle;
    c.sourceAppName = name;
    c.createdAt = at;
    c.pinboardID = pinboard;
    // Hashes the id and not the text, so editing a sample's wording leaves its fingerprint alone.
    // Clip 4 hashes "mock-4".
    c.fingerprint = Fingerprint::text(QStringLiteral("mock-") + QString::number(id));
    c.uuid = QStringLiteral("mock-clip-") + QString::number(id);
    return c;
}
} // namespace

QList<Pinboard> pinboards() {
    // The leading numbers 1 to 3 are the ids that clips() and moreKinds() pass as pinboard, so
    // renumbering here means changing those calls too.
    return {{1, QStringLiteral("Useful Links"), 0, 2, QStringLiteral("mock-useful-links")},
            {2, QStringLiteral("Notes"), 1, 1, QStringLiteral("mock-notes")},
            {3, QStringLiteral("Code Snippets"), 2, 0, QStringLiteral("mock-code-snippets")}};
}

QList<ClipItem> clips(Date now, const QString& imageBlob) {
    // Linux applications stand where the sample names others: desktop-file ids and names.
    QList<ClipItem> list;
    // Ages grow down the list, from 42 seconds to an hour, so it is already newest first.
    list << clip(1, ClipKind::text, QStringLiteral("Outline the next project."), QStringLiteral("org.gnome.Nautilus"),
                 QStringLiteral("Files"), now.addingSeconds(-42));
    list << clip(2, ClipKind::text, QStringLiteral("Design notes for the landing page."), QStringLiteral("firefox-esr"),
                 QStringLiteral("Firefox"), now.addingSeconds(-260));
    list << clip(3, ClipKind::text, QStringLiteral("Weekly review checklist"), QStringLiteral("org.gnome.TextEditor"),
                 QStringLiteral("Text Editor"), now.addingSeconds(-900), 2);
    // An image clip has no text; its content is the blob. The size in meta is a fixed label, not
    // measured from the picture.
    ClipItem image = clip(4, ClipKind::image, QString(), QStringLiteral("org.gnome.eog"), QStringLiteral("Image Viewer"),
                          now.addingSeconds(-1500));
    image.blobPath = imageBlob;
    image.meta = QStringLiteral("1401 × 1094");
    list << image;
    // A file clip carries the path as its text, and nothing here opens that path.
    ClipItem file = clip(5, ClipKind::file, QStringLiteral("/usr/share/applications/org.gnome.Nautilus.desktop"),
                         QStringLiteral("org.gnome.Nautilus"), QStringLiteral("Files"), now.addingSeconds(-2400), 1);
    file.meta = QStringLiteral("applications/");
    list << file;
    list << clip(6, ClipKind::text, QStringLiteral("git log --oneline --graph --decorate -20"),
                 QStringLiteral("org.gnome.Terminal"), QStringLiteral("Terminal"), now.addingSeconds(-3600));
    return list;
}

ClipItem colorClip(Date now) {
    ClipItem c = clip(900, ClipKind::text, QStringLiteral("#E8795A"), QStringLiteral("org.inkscape.Inkscape"),
                      QStringLiteral("Inkscape"), now.addingSeconds(-90));
    // Replaces the id-based fingerprint with that of the colour text itself, so this literal must
    // change together with the one passed to clip().
    c.fingerprint = Fingerprint::text(QStringLiteral("#E8795A"));
    c.meta = QStringLiteral("color");
    c.uuid = QStringLiteral("mock-color");
    return c;
}

ClipItem linkClip(Date now) {
    ClipItem c = clip(901, ClipKind::link, QStringLiteral("https://doc.qt.io/qt-6/qwidget.html"),
                      QStringLiteral("firefox-esr"), QStringLiteral("Firefox"), now.addingSeconds(-300));
    // Set as a plain string here, without going through Fingerprint::text().
    c.fingerprint = QStringLiteral("mock-link");
    c.uuid = QStringLiteral("mock-link");
    c.meta.reset();
    c.title = QStringLiteral("QWidget Class | Qt Widgets 6");
    return c;
}

QList<SourceApp> sourceApps() {
    // Runs from the highest number, 42, to the lowest, 3. Nothing here sorts, so a new entry has
    // to be put in its place by hand.
    return {{QStringLiteral("firefox-esr"), QStringLiteral("Firefox"), 42},
            {QStringLiteral("code"), QStringLiteral("Visual Studio Code"), 31},
            {QStringLiteral("org.gnome.Terminal"), QStringLiteral("Terminal"), 18},
            {QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor"), 9},
            {QStringLiteral("thunderbird"), QStringLiteral("Mail"), 7},
            {QStringLiteral("org.gnome.eog"), QStringLiteral("Image Viewer"), 4},
            {QStringLiteral("org.gnome.Nautilus"), QStringLiteral("Files"), 3}};
}

UploadRecord uploadedImage(const ClipItem& image, Date now) {
    UploadRecord r;
    r.id = 1;
    // The shared fingerprint is what links the record to the image clip passed in.
    r.fingerprint = image.fingerprint;
    r.target = QStringLiteral("https://s3.example.com/sorvanta-shots");
    r.objectKey = QStringLiteral("sorvanta/2026/10/3f9a1c2e.png");
    // Built from objectKey, which therefore has to be set first.
    r.publicURL = QStringLiteral("https://cdn.example.com/") + r.objectKey;
    r.byteSize = 84213;
    r.createdAt = now;
    r.state = UploadObjectState::verified;
    return r;
}

QString writeSampleImage(const Database& store) {
    const QString name = QStringLiteral("mock-snapshot-image.png");
    // A new QImage holds undefined pixels; the gradient fill below covers the whole picture, so it
    // must come before the polygon.
    QImage picture(560, 438, QImage::Format_RGB32);
    QPainter p(&picture);
    QLinearGradient sky(0, 0, 0, picture.height());
    sky.setColorAt(0, QColor(92, 141, 214));
    sky.setColorAt(1, QColor(243, 179, 145));
    p.fillRect(picture.rect(), sky);
    p.setBrush(QColor(58, 74, 92));
    p.setPen(Qt::NoPen);
    // y grows downwards, so the peaks are at (180, 220) and (420, 180), and the shape closes along
    // the bottom edge at 438.
    p.drawPolygon(QPolygon({{0, 438}, {180, 220}, {300, 330}, {420, 180}, {560, 360}, {560, 438}}));
    // Painting has to end before the picture is saved and scaled.
    p.end();
    picture.save(store.blobsPath() + QLatin1Char('/') + name, "PNG");
    // The thumbnail has the same name in another folder. It is exactly half size, 560 to 280 and
    // 438 to 219, which matters because scaled() does not keep proportions by default.
    picture.scaled(280, 219).save(store.thumbsPath() + QLatin1Char('/') + name, "PNG");
    return name;
}

QList<ClipItem> moreKinds(Date now, const Database& store, const QString& imageBlob) {
    QList<ClipItem> list;
    // One styled text feeds both the RTF file and the clip's plain text, so the two cannot drift
    // apart.
    StyledText styled;
    TextAttributes heading;
    heading.font = StyledFont{{}, 15, StyledFont::boldWeight};
    TextAttributes accent;
    accent.foreground = QColor(196, 64, 40);
    accent.font = StyledFont{{}, 13, StyledFont::semiboldWeight, true};
    // The runs join in this order into one text. Those without attributes set no style of their
    // own, which puts styled and unstyled text side by side.
    styled.append(QStringLiteral("Release notes\n"), heading);
    styled.append(QStringLiteral("The panel now shows "));
    styled.append(QStringLiteral("every kind of card"), accent);
    styled.append(QStringLiteral(" with its own body, and rich text keeps its styles on light and dark cards."));
    const QString rtfName = QStringLiteral("mock-release-notes.rtf");
    // The file closes when the function returns, so its bytes are written out before the caller
    // gets the list.
    QFile rtf(store.blobsPath() + QLatin1Char('/') + rtfName);
    if (rtf.open(QIODevice::WriteOnly))
        rtf.write(RtfWriter::write(styled));
    ClipItem rich = clip(20, ClipKind::richText, styled.text(), QStringLiteral("libreoffice-writer"),
                         QStringLiteral("LibreOffice Writer"), now.addingSeconds(-120));
    rich.blobPath = rtfName;
    list << rich;
    // The kind stays plain text although the content is JSON; the line breaks and indents are part
    // of the sample.
    list << clip(21, ClipKind::text,
                 QStringLiteral("{\n  \"name\": \"sorvanta\",\n  \"version\": 3,\n  \"cards\": [\"text\", \"code\"],\n"
                                "  \"dark\": true\n}"),
                 QStringLiteral("code"), QStringLiteral("Visual Studio Code"), now.addingSeconds(-300), 3);
    ClipItem link = clip(22, ClipKind::link, QStringLiteral("https://www.debian.org/releases/bookworm/"),
                         QStringLiteral("firefox-esr"), QStringLiteral("Firefox"), now.addingSeconds(-700));
    link.title = QStringLiteral("Debian 12 \"bookworm\" release information");
    list << link;
    // Unlike clip 22, this link also has a picture, the same blob the image clip in clips() uses
    // when given the same name.
    ClipItem pictured = clip(23, ClipKind::link, QStringLiteral("https://example.org/mountains"),
                             QStringLiteral("firefox-esr"), QStringLiteral("Firefox"), now.addingSeconds(-1300), 1);
    pictured.title = QStringLiteral("Mountains at dusk");
    pictured.blobPath = imageBlob;
    list << pictured;
    // Several files make one clip, with one path per line: three here.
    list << clip(24, ClipKind::file,
                 QStringLiteral("/home/me/Documents/report.pdf\n/home/me/Pictures/holiday.jpg\n/home/me/notes.txt"),
                 QStringLiteral("org.gnome.Nautilus"), QStringLiteral("Files"), now.addingSeconds(-2000));
    return list;
}

} // namespace MockData
