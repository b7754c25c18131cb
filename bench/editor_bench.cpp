// The clip editor opening and saving (run it on an X server, e.g. through tests/e2e/run-e2e.sh, or with
// QT_QPA_PLATFORM=offscreen for the widgets' own share):
//   - opening a 1 MB plain text until the window is shown and the caret sits at the end of the text, in the
//     plain-text widget the editor uses and, for comparison, in a rich-text widget holding plain text;
//   - opening a 200 KB RTF clip the same way;
//   - Ctrl+Return in an edited 1 MB text until the editor has handed the text over and asked for the panel;
//   - Ctrl+V of a 20 MB text, refused for its length, until the editor says so, and of a 3.9 MB text until it
//     is in, both from the program's own clipboard (a copy from another program adds its transfer over X).
// The model's part (reading the clip, writing it) is not in these figures.
//   editor_bench [--rounds N]      (default 15)
#include "core/text/RtfWriter.h"
#include "core/text/StyledText.h"
#include "ui/editor/ClipEditorController.h"
#include "ui/editor/ClipEditorDocument.h"
#include "ui/editor/ClipEditorView.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFont>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <algorithm>
#include <cstdio>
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

} // namespace

int main(int argc, char** argv) {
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
    ClipItem richClip;
    richClip.id = 2;
    richClip.kind = ClipKind::richText;
    richClip.text = QStringLiteral("rich");
    richClip.blobPath = QStringLiteral("sample.rtf");
    std::printf("1 MB text: %lld characters; RTF: %lld bytes\n", (long long)big.size(), (long long)host.rtf->size());

    const QString hugePaste = lines(20'000'000);
    const QString largePaste = lines(3'900'000);
    std::vector<double> openPlain, openRich, openRtf, save, refusedPaste, acceptedPaste;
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
            QGuiApplication::clipboard()->setText(hugePaste);
            QElapsedTimer timer;
            timer.start();
            QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier);
            while (problem->isHidden())
                QCoreApplication::processEvents();
            refusedPaste.push_back(ms(timer));
            if (text->document()->characterCount() - 1 != big.size())
                return std::fprintf(stderr, "the refused paste changed the text\n"), 1;
            text->selectAll();
            QGuiApplication::clipboard()->setText(largePaste);
            timer.restart();
            QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier);
            QCoreApplication::processEvents();
            acceptedPaste.push_back(ms(timer));
            if (text->document()->characterCount() - 1 != largePaste.size())
                return std::fprintf(stderr, "the paste within the bound did not go in\n"), 1;
            editor.cancel();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    report("open 1 MB text, plain-text widget (the editor's)", openPlain);
    report("open 1 MB text, rich-text widget in plain mode", openRich);
    report("open 200 KB RTF", openRtf);
    report("Ctrl+Return in an edited 1 MB text to the panel asked", save);
    report("Ctrl+V of 20 MB, refused, to the refusal shown", refusedPaste);
    report("Ctrl+V of 3.9 MB over the whole text, to the text in", acceptedPaste);
    return 0;
}
