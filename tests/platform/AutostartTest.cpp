/*
 * Runs XdgAutostart against real files in temporary folders, so each check reads what is on disk
 * after the call. Enabling writes a desktop entry, disabling deletes it, and isEnabled looks at
 * the entry's content as well as its presence. setEnabled returns an optional error text, so
 * nullopt means success. The last lines pass a FakeAutostart to LaunchAtLogin::set.
 */
#include "platform/Autostart.h"
#include "platform/fake/FakeAutostart.h"
#include "platform/x11/XdgAutostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// A file that cannot be opened reads as an empty string, so the caller's content checks fail
// instead of the helper.
QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Gives the value of the first Exec line by dropping the five characters of the key and its equals
// sign.
QString execLine(const QString& entry) {
    for (const QString& line : entry.split(u'\n')) {
        if (line.startsWith(QStringLiteral("Exec="))) {
            return line.mid(5);
        }
    }
    return QString();
}
} // namespace

TEST(XdgAutostart, EntryIsWrittenAndRemoved) {
    QTemporaryDir config;
    const QString folder = config.path() + QStringLiteral("/autostart"); // not there yet
    XdgAutostart autostart(QStringLiteral("/usr/bin/sorvanta"), folder);
    EXPECT_FALSE(autostart.isEnabled());
    EXPECT_EQ(autostart.entryPath(), folder + QStringLiteral("/io.sorvanta.Sorvanta.desktop"));

    ASSERT_EQ(autostart.setEnabled(true), std::nullopt);
    EXPECT_TRUE(autostart.isEnabled());
    const QString entry = readAll(autostart.entryPath());
    EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\n"))) << entry.toStdString();
    EXPECT_TRUE(entry.contains(QStringLiteral("\nType=Application\n")));
    EXPECT_EQ(execLine(entry), QStringLiteral("\"/usr/bin/sorvanta\""));

    // Enabling twice keeps one entry; disabling removes it; disabling again is no error.
    ASSERT_EQ(autostart.setEnabled(true), std::nullopt);
    // Hidden files are listed too, so a leftover dot file from writing the entry would fail the
    // comparison.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("io.sorvanta.Sorvanta.desktop")});
    ASSERT_EQ(autostart.setEnabled(false), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(autostart.entryPath()));
    EXPECT_FALSE(autostart.isEnabled());
    EXPECT_EQ(autostart.setEnabled(false), std::nullopt);
}

TEST(XdgAutostart, EntrySwitchedOffByTheDesktopCountsAsDisabled) {
    QTemporaryDir folder;
    XdgAutostart autostart(QStringLiteral("/usr/bin/sorvanta"), folder.path());
    for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        // Opening with WriteOnly truncates, so the second pass tests its own key without the first
        // one's line.
        QFile file(autostart.entryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nExec=sorvanta\n");
        file.write(line);
        file.write("\n");
        file.close();
        EXPECT_FALSE(autostart.isEnabled()) << line;
    }
}

TEST(XdgAutostart, ProgramPathsAreQuotedForTheExecKey) {
    // Two layers of escaping apply. Quoting puts a backslash before a quote, backtick, dollar or
    // backslash, then the file's string format doubles each backslash: a"b becomes a\"b, then
    // a\\"b, and a single backslash ends as four. A percent sign is doubled because it starts a
    // field code.
    const struct {
        const char* path;
        const char* exec; // as it stands in the file
    } cases[] = {
        {"/opt/Sorvanta App/sorvanta", R"("/opt/Sorvanta App/sorvanta")"},
        {R"(/opt/a"b/sorvanta)", R"("/opt/a\\"b/sorvanta")"},
        {"/opt/$HOME/`x`/sorvanta", R"("/opt/\\$HOME/\\`x\\`/sorvanta")"},
        {R"(/opt/back\slash/sorvanta)", R"("/opt/back\\\\slash/sorvanta")"},
        {"/opt/100%/sorvanta", R"("/opt/100%%/sorvanta")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XdgAutostart::execValue(QString::fromUtf8(c.path)), QString::fromUtf8(c.exec)) << c.path;
    }
    // A line break cannot be written; the entry is refused rather than written broken.
    QTemporaryDir folder;
    XdgAutostart broken(QStringLiteral("/opt/two\nlines/sorvanta"), folder.path());
    EXPECT_EQ(XdgAutostart::execValue(QStringLiteral("/opt/two\nlines")), std::nullopt);
    EXPECT_TRUE(broken.setEnabled(true).has_value());
    EXPECT_FALSE(QFileInfo::exists(broken.entryPath()));
}

TEST(XdgAutostart, UnwritableFolderGivesTheReason) {
    QTemporaryDir config;
    // A file where the folder should be.
    const QString blocked = config.path() + QStringLiteral("/autostart");
    // A regular file at this path stops the folder from being created whatever the user's
    // permissions are.
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    XdgAutostart autostart(QStringLiteral("/usr/bin/sorvanta"), blocked);
    const auto error = autostart.setEnabled(true);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->contains(blocked)) << error->toStdString();
    EXPECT_FALSE(autostart.isEnabled());

    FakeAutostart fake;
    LaunchAtLogin::set(fake, true);
    EXPECT_TRUE(fake.isEnabled());
}
