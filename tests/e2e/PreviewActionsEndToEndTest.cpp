// The preview's buttons on a private X server, clicked where the program's widget report places them: Copy in the header puts the
// clip on the clipboard (read back with xclip), and Open With under a file lists the file type's default
// application first, marked "(default)", and starts it with the file. The applications are stand-ins in the
// test's own data folder that write down what they were given. Run once per window manager.
// Waits poll with generous time-outs; nothing here measures time.
#include "EndToEndSupport.h"
#include "core/store/Database.h"
#include "platform/x11/X11PasteKeystroke.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using EndToEnd::waitUntil;
using EndToEnd::xdotool;
using EndToEnd::xdotoolOutput;
using EndToEnd::visibleWindow;

bool clickAt(int x, int y) {
    return xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y), QStringLiteral("click"),
                    QStringLiteral("1")});
}

QString clipboardText() {
    QProcess p;
    p.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    if (!p.waitForFinished(5000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

class PreviewActionsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dataHome = root.filePath(QStringLiteral("data"));
        const QString config = root.filePath(QStringLiteral("config"));
        const QString runtimeDir = EndToEnd::privateFolder(root.filePath(QStringLiteral("runtime")));
        EndToEnd::writeFile(config + QStringLiteral("/Sorvanta/settings.json"), R"({"hasCompletedOnboarding": true})");
        // Two applications for plain text, each writing down its arguments; the one named later
        // alphabetically is the default, so only the default rule puts it first.
        for (const auto& [id, name] : {std::pair{"fake-editor", "Fake Editor"}, {"another-fake", "Another Fake"}}) {
            const QString script = root.filePath(QString::fromLatin1(id) + QStringLiteral(".sh"));
            EndToEnd::writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" +
                                            root.filePath(QString::fromLatin1(id) + QStringLiteral(".args")).toUtf8() +
                                            "'\n");
            QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            EndToEnd::writeFile(dataHome + QStringLiteral("/applications/%1.desktop").arg(QString::fromLatin1(id)),
                                "[Desktop Entry]\nType=Application\nName=" + QByteArray(name) + "\nExec=" +
                                    script.toUtf8() + " %f\nMimeType=text/plain;\n");
        }
        const QByteArray defaults = "[Default Applications]\ntext/plain=fake-editor.desktop\n";
        EndToEnd::writeFile(config + QStringLiteral("/mimeapps.list"), defaults);
        EndToEnd::writeFile(dataHome + QStringLiteral("/applications/mimeapps.list"), defaults);
        document = root.filePath(QStringLiteral("notes.txt"));
        EndToEnd::writeFile(document, "Notes for the preview's Open With.\n");
        {
            Database store(dataHome + QStringLiteral("/Sorvanta"));
            // Newest first on the panel: the text, then the file.
            ClipItem file;
            file.kind = ClipKind::file;
            file.text = document;
            file.createdAt = Date::now();
            file.fingerprint = Fingerprint::text(file.text);
            file.uuid = file.fingerprint.left(12);
            store.insertClip(file, false, false);
            ClipItem text;
            text.text = QStringLiteral("copied from the preview");
            text.createdAt = file.createdAt.addingSeconds(1);
            text.fingerprint = Fingerprint::text(text.text);
            text.uuid = text.fingerprint.left(12);
            store.insertClip(text, false, false);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("SORVANTA_WIDGET_REPORT"), root.filePath(QStringLiteral("widgets.txt")));
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(SORVANTA_BIN), {});
        ASSERT_TRUE(app.waitForStarted(10'000));
        ASSERT_TRUE(waitUntil([&] { return EndToEnd::logText(dataHome).contains(QStringLiteral("Capture started")); }))
            << qPrintable(EndToEnd::logText(dataHome));
    }
    void TearDown() override {
        EndToEnd::endProgram(app, HasFailure());
    }
    bool key(const char* name) { return xdotool({QStringLiteral("key"), QString::fromLatin1(name)}); }
    bool isActive(quint32 window) { return keys.activeWindow() == std::optional<PasteTarget>(PasteTarget{window}); }
    EndToEnd::WidgetReport report() const { return EndToEnd::WidgetReport(root.filePath(QStringLiteral("widgets.txt"))); }
    // The panel opened with the hot key, then the preview of the card `rightOfFirst` places along, which shows
    // `card`; true once the preview has the keyboard.
    bool openPreview(int rightOfFirst, const QString& card) {
        if (!EndToEnd::pressPanelKey(dataHome))
            return false;
        if (!waitUntil([&] {
                return EndToEnd::hasKeyboard(visibleWindow(QStringLiteral("^Sorvanta$")));
            }))
            return false;
        for (int i = 0; i < rightOfFirst; ++i)
            key("Right");
        const bool selected = report().waitFor([&](const EndToEnd::Shown& s) {
            return s.is(QStringLiteral("card")) && s.has(QStringLiteral("checked")) && s.text == card;
        }).has_value();
        if (!selected) {
            std::printf("the card was never selected:\n%s\n", qPrintable(report().text()));
            return false;
        }
        key("space");
        return waitUntil([&] {
            const quint32 preview = visibleWindow(QStringLiteral("^Sorvanta Preview$"));
            return preview != 0 && isActive(preview);
        });
    }
    // A button of the preview, once the program places the preview where the X server has it (placed and laid
    // out: the button is where it is drawn).
    std::optional<EndToEnd::Shown> previewButton(const QString& text) {
        std::optional<EndToEnd::Shown> button;
        const bool found = waitUntil([&] {
            const EndToEnd::WidgetReport now = report();
            const std::optional<EndToEnd::Shown> window = now.find([](const EndToEnd::Shown& s) {
                return s.kind == QStringLiteral("window") && s.path == QStringLiteral("SorvantaPreview");
            });
            button = now.find([&](const EndToEnd::Shown& s) {
                return s.kind == QStringLiteral("widget") && s.text == text && !s.has(QStringLiteral("hidden")) &&
                       window && window->rect.contains(s.rect);
            });
            return button && EndToEnd::shownWithFrame(QStringLiteral("^Sorvanta Preview$"), window->rect);
        });
        if (!found)
            std::printf("no button %s in the placed preview:\n%s\n", qPrintable(text), qPrintable(report().text()));
        return found ? button : std::nullopt;
    }

    QTemporaryDir root;
    QString dataHome;
    QString document;
    X11PasteKeystroke keys{false};
    QProcess app;
};

} // namespace

TEST_F(PreviewActionsEndToEnd, CopyInTheHeaderPutsTheClipOnTheClipboard) {
    ASSERT_TRUE(openPreview(0, QStringLiteral("copied from the preview"))) << qPrintable(EndToEnd::logText(dataHome));
    const std::optional<EndToEnd::Shown> copy = previewButton(QStringLiteral("Copy"));
    ASSERT_TRUE(copy);
    ASSERT_TRUE(clickAt(copy->rect.center().x(), copy->rect.center().y()));
    EXPECT_TRUE(waitUntil([&] { return clipboardText() == QStringLiteral("copied from the preview"); }))
        << clipboardText().toStdString();
    EXPECT_NE(visibleWindow(QStringLiteral("^Sorvanta Preview$")), 0u) << "the preview stays open";
}

TEST_F(PreviewActionsEndToEnd, OpenWithListsTheDefaultFirstAndStartsItWithTheFile) {
    ASSERT_TRUE(openPreview(1, document.left(80))) << qPrintable(EndToEnd::logText(dataHome));
    // The row under the file: Open, Open With, Show in File Manager. The Open beside it would start the default
    // application without a menu.
    const std::optional<EndToEnd::Shown> openWith = previewButton(QStringLiteral("Open With"));
    ASSERT_TRUE(openWith);
    ASSERT_TRUE(clickAt(openWith->rect.center().x(), openWith->rect.center().y()));
    // The button opens a menu (a window of its own), which takes the keyboard; its first entry is the default
    // application.
    const auto entries = [&] {
        QStringList texts;
        for (const EndToEnd::Shown& s : report().shown())
            if (s.kind == QStringLiteral("row") && s.is(QStringLiteral("action")))
                texts << s.text;
        return texts;
    };
    ASSERT_TRUE(waitUntil([&] { return entries().size() >= 2; })) << "the menu opens\n" << report().text().toStdString();
    EXPECT_TRUE(entries().first().contains(QStringLiteral("Fake Editor"))) << entries().join(u'|').toStdString();
    ASSERT_TRUE(key("Down"));
    ASSERT_TRUE(key("Return"));
    const QString started = root.filePath(QStringLiteral("fake-editor.args"));
    EXPECT_TRUE(waitUntil([&] { return contents(started) == document; }))
        << "default started with: " << contents(started).toStdString()
        << "; other started with: " << contents(root.filePath(QStringLiteral("another-fake.args"))).toStdString();
    EXPECT_TRUE(contents(root.filePath(QStringLiteral("another-fake.args"))).isEmpty());
    EXPECT_EQ(app.state(), QProcess::Running);
}

int main(int argc, char** argv) {
    return EndToEnd::runTests<QGuiApplication>(argc, argv);
}
