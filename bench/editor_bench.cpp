// The clip editor opening and saving (without $DISPLAY it starts its own Xvfb, or runs offscreen with
// QT_QPA_PLATFORM=offscreen, where the pasteboard is the fake one and only the widgets' share is measured):
//   - opening a 1 MB plain text until the window is shown and the caret sits at the end of the text, in the
//     plain-text widget the editor uses and, for comparison, in a rich-text widget holding plain text;
//   - opening a 200 KB RTF clip the same way;
//   - Ctrl+Return in an edited 1 MB text until the editor has handed the text over and asked for the panel;
//   - Ctrl+V of a 20 MB text, refused for its length, until the editor says so, and of a 3.9 MB text until it
//     is in, both from the program's own clipboard;
//   - Ctrl+V of a 5 MB and a 20 MB text that xclip holds, refused, until the editor says so, and of a 3.9 MB
//     text of one line until it is in; the longest the main thread went without a turn meanwhile;
//   - opening a 3.9 MB text of one line (minified JSON, base64) until editable, and a key typed at its end
//     until the window has painted it;
//   - the same text in the preview's large-text view to its first frame, and its card painted.
// Pastes read the pasteboard as the program does (X11Pasteboard on an X server). The model's part (reading
// the clip, writing it) is not in these figures.
//   editor_bench [--rounds N]      (default 15)
#include "core/text/RtfWriter.h"
#include "core/text/StyledText.h"
#include "model/AppModel.h"
#include "platform/fake/FakePasteboard.h"
#include "platform/x11/X11Pasteboard.h"
#include "support/BenchProbes.h"
#include "support/PrivateXServer.h"
#include "ui/cards/CardPainter.h"
#include "ui/editor/ClipEditorController.h"
#include "ui/editor/ClipEditorDocument.h"
#include "ui/editor/ClipEditorView.h"
#include "ui/preview/PreviewBodies.h"
#include "ui/preview/PreviewContent.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFont>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

class BenchHost : public ClipEditorHost {
public:
    std::optional<QByteArray> richTextData(const ClipItem&) override { return rtf; }
    EditOutcome applyEdit(const ClipItem&, const QString& text, const std::optional<QString>&,
                          const std::optional<QByteArray>&) override {
        handed = text.size();
        return EditOutcome::stored;
    }
    EditOutcome applyRename(const ClipItem&, const std::optional<QString>&) override { return EditOutcome::stored; }
    std::optional<qint64> createTextItem(const QString&, const std::optional<QString>&, std::optional<qint64>) override {
        return 1;
    }
    void showPanel(std::optional<qint64>) override { panelAsked = true; }
    void beep() override {}
    Pasteboard* pasteboard() override { return board; }

    Pasteboard* board = nullptr;
    std::optional<QByteArray> rtf;
    qsizetype handed = 0;
    bool panelAsked = false;
};

QString lines(qsizetype bytes) {
    QString text;
    text.reserve(bytes);
    int n = 0;
    while (text.size() < bytes)
        text += QStringLiteral("Line %1 of the sample text, long enough to look like prose.\n").arg(n++);
    text.truncate(bytes);
    return text;
}

QByteArray richSample(qsizetype bytes) {
    StyledText styled;
    int n = 0;
    while (true) {
        TextAttributes attributes;
        attributes.font = StyledFont{QStringLiteral("Helvetica"), 12,
                                     n % 3 == 0 ? StyledFont::boldWeight : StyledFont::regularWeight, n % 5 == 0};
        if (n % 7 == 0)
            attributes.foreground = QColor(200, 30, 30);
        styled.append(QStringLiteral("Paragraph %1 with some styled words in it.\n").arg(n++), attributes);
        if (n % 50 == 0 && RtfWriter::write(styled).size() >= bytes)
            break;
    }
    return RtfWriter::write(styled);
}

// One line of `units` characters: minified JSON, or base64 (no place to break a line at).
QString oneLine(qsizetype units, bool base64) {
    const QString piece = base64 ? QStringLiteral("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0NTY3ODkr")
                                 : QStringLiteral("{\"id\":12345,\"name\":\"sample\",\"tags\":[\"a\",\"b\"],\"ok\":true},");
    QString text = piece.repeated(units / piece.size() + 1);
    text.truncate(units);
    return text;
}

double ms(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

void report(const char* name, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const double p50 = samples[samples.size() / 2];
    const double p90 = samples[std::min(samples.size() - 1, samples.size() * 9 / 10)];
    std::printf("%-58s p50 %8.1f ms   p90 %8.1f ms   (%zu rounds)\n", name, p50, p90, samples.size());
}

// Until the window is up and the caret is at the end (the editor places it one turn after showing).
bool waitEditable(ClipEditorController& editor) {
    QAbstractScrollArea* text = editor.view()->textEditor();
    for (int i = 0; i < 2000; ++i) {
        QCoreApplication::processEvents();
        if (!editor.window()->isVisible())
            continue;
        if (auto* plain = qobject_cast<QPlainTextEdit*>(text); plain && plain->textCursor().atEnd())
            return true;
        if (auto* rich = qobject_cast<QTextEdit*>(text); rich && rich->textCursor().atEnd())
            return true;
    }
    return false;
}

// The longest the main thread goes without a turn of its event loop, sampled by a 5 ms timer.
class StallProbe {
public:
    StallProbe() {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            longest = std::max(longest, ms(since));
            since.restart();
        });
    }
    void start() {
        longest = 0;
        since.start();
        timer.start();
    }
    double stop() {
        timer.stop();
        return std::max(longest, ms(since));
    }

private:
    QTimer timer;
    QElapsedTimer since;
    double longest = 0;
};

// Another program's copy: xclip on the X server, or the fake pasteboard's other owner.
class OtherOwner {
public:
    OtherOwner(Pasteboard& board, FakePasteboard* fake) : board(board), fake(fake) {}
    ~OtherOwner() { release(); }
    bool copy(const QString& text) {
        release();
        if (fake) {
            fake->setText(text);
            return true;
        }
        const qint64 before = board.changeCount();
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                              QStringLiteral("-quiet")});
        if (!xclip.waitForStarted())
            return false;
        xclip.write(text.toUtf8());
        xclip.closeWriteChannel();
        // Until xclip holds it: the end of the copy it replaces moves the count too.
        return waitUntil([&] {
            const qint64 now = board.changeCount();
            return now != before && !board.isOwnerGone(now);
        });
    }
    void release() {
        if (xclip.state() != QProcess::NotRunning) {
            xclip.kill();
            xclip.waitForFinished();
        }
    }
    static bool waitUntil(const std::function<bool()>& done, int timeoutMs = 60'000) {
        return waitFor(done, timeoutMs);
    }

private:
    Pasteboard& board;
    FakePasteboard* fake;
    QProcess xclip;
};

} // namespace

int main(int argc, char** argv) {
    QProcess xvfb;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qgetenv("QT_QPA_PLATFORM") != "offscreen") {
        const QString display = startPrivateXServer(xvfb, "editor_bench");
        if (display.isEmpty()) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        } else {
            qputenv("DISPLAY", display.toUtf8());
            qputenv("QT_QPA_PLATFORM", "xcb");
        }
    }
    QApplication app(argc, argv);
    int rounds = 15;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--rounds")
            rounds = std::max(1, QByteArray(argv[i + 1]).toInt());
    }
    const QString big = lines(1'000'000);
    ClipItem plainClip;
    plainClip.id = 1;
    plainClip.kind = ClipKind::text;
    plainClip.text = big;
    BenchHost host;
    host.rtf = richSample(200'000);
    std::unique_ptr<Pasteboard> board;
    FakePasteboard* fake = nullptr;
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        auto x11 = std::make_unique<X11Pasteboard>();
        if (x11->isValid())
            board = std::move(x11);
    }
    if (!board) {
        auto made = std::make_unique<FakePasteboard>();
        fake = made.get();
        board = std::move(made);
    }
    host.board = board.get();
    OtherOwner other(*board, fake);
    // The program's own copy, as Ctrl+C in one of its windows makes it.
    auto ownCopy = [&](const QString& text) {
        if (fake)
            fake->setText(text);
        else
            QGuiApplication::clipboard()->setText(text);
    };
    std::printf("pasteboard: %s\n", fake ? "the fake (offscreen)" : "X11, other copies held by xclip");
    ClipItem richClip;
    richClip.id = 2;
    richClip.kind = ClipKind::richText;
    richClip.text = QStringLiteral("rich");
    richClip.blobPath = QStringLiteral("sample.rtf");
    std::printf("1 MB text: %lld characters; RTF: %lld bytes\n", (long long)big.size(), (long long)host.rtf->size());

    const QString hugePaste = lines(20'000'000);
    const QString largePaste = lines(3'900'000);
    const QString fivePaste = lines(5'000'000);
    const QString lineJson = oneLine(3'900'000, false);
    ClipItem lineJsonClip = plainClip;
    lineJsonClip.id = 3;
    lineJsonClip.text = lineJson;
    ClipItem lineBase64Clip = plainClip;
    lineBase64Clip.id = 4;
    lineBase64Clip.text = oneLine(3'900'000, true);
    StallProbe stall;
    int otherLineMissed = 0;
    std::vector<double> openPlain, openRich, openRtf, save, refusedPaste, acceptedPaste;
    std::vector<double> otherRefused5, otherRefused20, otherLine, pasteStalls, openJson, openBase64, typed,
        previewLine, cardLine;
    for (int round = 0; round < rounds; ++round) {
        {
            ClipEditorController editor(host);
            QElapsedTimer timer;
            timer.start();
            editor.open(ClipEditorMode::edit(plainClip));
            if (!waitEditable(editor))
                return std::fprintf(stderr, "the plain editor never became editable\n"), 1;
            openPlain.push_back(ms(timer));

            editor.view()->textEditor()->setFocus();
            qobject_cast<QPlainTextEdit*>(editor.view()->textEditor())->insertPlainText(QStringLiteral("x"));
            host.panelAsked = false;
            timer.restart();
            QTest::keyClick(editor.view()->textEditor(), Qt::Key_Return, Qt::ControlModifier);
            while (!host.panelAsked)
                QCoreApplication::processEvents();
            save.push_back(ms(timer));
            if (host.handed != big.size() + 1)
                return std::fprintf(stderr, "the saved text is not the edited one\n"), 1;
        }
        {
            // The same text in a rich-text widget, for the choice of widget.
            QTextEdit rich;
            rich.resize(600, 440);
            QElapsedTimer timer;
            timer.start();
            rich.setAcceptRichText(false);
            rich.setPlainText(big);
            rich.show();
            rich.moveCursor(QTextCursor::End);
            rich.ensureCursorVisible();
            QCoreApplication::processEvents();
            openRich.push_back(ms(timer));
        }
        {
            ClipEditorController editor(host);
            QElapsedTimer timer;
            timer.start();
            editor.open(ClipEditorMode::edit(richClip));
            if (!editor.document()->isRich() || !waitEditable(editor))
                return std::fprintf(stderr, "the RTF editor never became editable\n"), 1;
            openRtf.push_back(ms(timer));
        }
        {
            ClipEditorController editor(host);
            editor.open(ClipEditorMode::edit(plainClip));
            if (!waitEditable(editor))
                return std::fprintf(stderr, "the plain editor never became editable\n"), 1;
            auto* text = qobject_cast<QPlainTextEdit*>(editor.view()->textEditor());
            auto* problem = editor.view()->findChild<QLabel*>(QStringLiteral("problem"));
            ownCopy(hugePaste);
            QElapsedTimer timer;
            timer.start();
            QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier);
            if (!OtherOwner::waitUntil([&] { return !problem->isHidden(); }))
                return std::fprintf(stderr, "the 20 MB paste was never refused\n"), 1;
            refusedPaste.push_back(ms(timer));
            if (text->document()->characterCount() - 1 != big.size())
                return std::fprintf(stderr, "the refused paste changed the text\n"), 1;
            text->selectAll();
            ownCopy(largePaste);
            timer.restart();
            QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier);
            if (!OtherOwner::waitUntil([&] { return text->document()->characterCount() - 1 == largePaste.size(); }))
                return std::fprintf(stderr, "the paste within the bound did not go in\n"), 1;
            acceptedPaste.push_back(ms(timer));
            editor.cancel();
        }
        {
            // Other programs' copies: refused over the bound, a long line within it goes in.
            ClipEditorController editor(host);
            editor.open(ClipEditorMode::edit(plainClip));
            if (!waitEditable(editor))
                return std::fprintf(stderr, "the plain editor never became editable\n"), 1;
            auto* text = qobject_cast<QPlainTextEdit*>(editor.view()->textEditor());
            auto* problem = editor.view()->findChild<QLabel*>(QStringLiteral("problem"));
            for (auto* refused : {&otherRefused5, &otherRefused20}) {
                if (!other.copy(refused == &otherRefused5 ? fivePaste : hugePaste))
                    return std::fprintf(stderr, "xclip did not take the clipboard\n"), 1;
                text->moveCursor(QTextCursor::End);
                problem->hide();
                QElapsedTimer timer;
                timer.start();
                stall.start();
                QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier);
                if (!OtherOwner::waitUntil([&] { return !problem->isHidden(); }))
                    return std::fprintf(stderr, "another program's paste over the bound was never refused\n"), 1;
                refused->push_back(ms(timer));
                pasteStalls.push_back(stall.stop());
                if (text->document()->characterCount() - 1 != big.size())
                    return std::fprintf(stderr, "the refused paste changed the text\n"), 1;
            }
            if (!other.copy(lineJson))
                return std::fprintf(stderr, "xclip did not take the clipboard\n"), 1;
            text->selectAll();
            QElapsedTimer timer;
            timer.start();
            stall.start();
            QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier);
            // The pasteboard gives a transfer up after its own time bound: then nothing comes.
            if (OtherOwner::waitUntil([&] { return editor.document()->text().size() == lineJson.size(); }, 15'000)) {
                text->grab();
                otherLine.push_back(ms(timer));
                if (editor.document()->text() != lineJson)
                    return std::fprintf(stderr, "the pasted line is not the copied one\n"), 1;
            } else {
                ++otherLineMissed;
            }
            pasteStalls.push_back(stall.stop());
            other.release();
            editor.cancel();
        }
        for (const bool base64 : {false, true}) {
            const ClipItem& clip = base64 ? lineBase64Clip : lineJsonClip;
            ClipEditorController editor(host);
            QElapsedTimer timer;
            timer.start();
            editor.open(ClipEditorMode::edit(clip));
            if (!waitEditable(editor))
                return std::fprintf(stderr, "the one-line text never became editable\n"), 1;
            editor.view()->textEditor()->grab();
            (base64 ? openBase64 : openJson).push_back(ms(timer));
            timer.restart();
            QTest::keyClick(editor.view()->textEditor(), Qt::Key_X);
            editor.view()->textEditor()->grab();
            typed.push_back(ms(timer));
            if (editor.document()->text() != clip.text + u'x')
                return std::fprintf(stderr, "the typed key is not where it was typed\n"), 1;
            host.panelAsked = false;
            editor.cancel();
        }
        {
            LargeTextBody body;
            body.resize(560, 420);
            body.show();
            QElapsedTimer timer;
            timer.start();
            body.apply(round, QStringLiteral("line-%1").arg(round), lineJson,
                       PreviewContent::isMonospacedLargeText(lineJson));
            body.rewind();
            body.grab();
            previewLine.push_back(ms(timer));

            QImage canvas(300, 300, QImage::Format_ARGB32_Premultiplied);
            canvas.fill(Qt::transparent);
            QPainter painter(&canvas);
            timer.restart();
            CardPainter::paint(painter, QRectF(0, 0, 300, 300), lineJsonClip, CardState{}, CardScene{});
            cardLine.push_back(ms(timer));
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    report("open 1 MB text, plain-text widget (the editor's)", openPlain);
    report("open 1 MB text, rich-text widget in plain mode", openRich);
    report("open 200 KB RTF", openRtf);
    report("Ctrl+Return in an edited 1 MB text to the panel asked", save);
    report("Ctrl+V of 20 MB, refused, to the refusal shown", refusedPaste);
    report("Ctrl+V of 3.9 MB over the whole text, to the text in", acceptedPaste);
    report("Ctrl+V of 5 MB another program holds, to the refusal", otherRefused5);
    report("Ctrl+V of 20 MB another program holds, to the refusal", otherRefused20);
    if (!otherLine.empty())
        report("Ctrl+V of a 3.9 MB line another program holds, to it in", otherLine);
    std::printf("  that paste gave nothing (the read timed out) in %d of %d rounds\n", otherLineMissed, rounds);
    report("  longest main-thread stall during those pastes", pasteStalls);
    report("open a 3.9 MB one-line JSON text, to editable", openJson);
    report("open a 3.9 MB one-line base64 text, to editable", openBase64);
    report("a key typed at the end of such a line, to painted", typed);
    report("preview's large-text view of the JSON line, first frame", previewLine);
    report("card of the JSON line painted", cardLine);
    return 0;
}
