/*
 * Checks the resources that tie the program to the desktop: the launcher entry and the MIME
 * package description. Two tests hand them to the system's own tools through run() and skip when
 * the tool is not installed. The third reads the launcher itself and feeds its Exec lines to the
 * program's command parser, so a renamed action or type fails here.
 */
#include "services/interchange/ActionsBus.h"
#include "services/interchange/PinboardPackage.h"
#include "support/SourceTree.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QHash>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <variant>

namespace {

const QString desktopFile = SourceTree::path(QStringLiteral("resources/app/sorvanta.desktop"));
const QString mimeFile = SourceTree::path(QStringLiteral("resources/app/sorvanta-pinboard.xml"));

// Gives back everything the program printed, stdout and stderr together. exitCode is -1 when the
// program could not start, ran past 30 seconds or crashed, so a caller comparing with 0 needs no
// separate check.
QString run(const QString& program, const QStringList& arguments, int* exitCode) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        *exitCode = -1;
        return QStringLiteral("did not finish");
    }
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAll());
}

TEST(DesktopFiles, DesktopEntryValidates) {
    if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
        GTEST_SKIP() << "desktop-file-validate is missing: run scripts/install-deps";
    int code = 0;
    const QString output = run(QStringLiteral("desktop-file-validate"), {desktopFile}, &code);
    EXPECT_EQ(code, 0) << output.toStdString();
    // Remarks that leave the exit code at 0 still print something, so silence is asked for as
    // well.
    EXPECT_TRUE(output.trimmed().isEmpty()) << output.toStdString();
}

// Group -> key -> value of a desktop file (QSettings reads ";" as the start of a comment).
QHash<QString, QHash<QString, QString>> readDesktopFile(const QString& path) {
    QFile file(path);
    // EXPECT and not ASSERT: ASSERT returns without a value, which this function cannot do. A file
    // that fails to open marks the test failed and yields no groups.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QHash<QString, QHash<QString, QString>> groups;
    QString group;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        // Drops the two brackets: "[Desktop Entry]" has 15 characters, and the 13 from index 1 are
        // the group name. Other lines split at their first "=", so a value may hold more of them.
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')))
            group = line.mid(1, line.size() - 2);
        else if (const qsizetype equals = line.indexOf(QLatin1Char('=')); equals > 0)
            groups[group][line.left(equals)] = line.mid(equals + 1);
    }
    return groups;
}

TEST(DesktopFiles, EveryDesktopActionRunsARealAction) {
    const auto groups = readDesktopFile(desktopFile);
    const auto entry = groups.value(QStringLiteral("Desktop Entry"));
    const QStringList actions = entry.value(QStringLiteral("Actions")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    EXPECT_EQ(entry.value(QStringLiteral("MimeType")), PinboardPackage::mimeType + QLatin1Char(';'));
    // Pins the count, so an empty or shortened Actions list cannot pass by looping over nothing.
    ASSERT_EQ(actions.size(), 6);
    for (const QString& action : actions) {
        const QStringList exec =
            groups.value(QStringLiteral("Desktop Action ") + action).value(QStringLiteral("Exec")).split(QLatin1Char(' '));
        ASSERT_FALSE(exec.isEmpty()) << action.toStdString();
        EXPECT_EQ(exec.first(), QStringLiteral("sorvanta")) << action.toStdString();
        const auto parsed = ActionCommand::parse(exec.mid(1));
        // Stops here on any other outcome, since std::get below throws unless a Request is held.
        ASSERT_TRUE(std::holds_alternative<ActionCommand::Request>(parsed)) << action.toStdString();
        // Nobody reads a launcher's output: the action says where it comes from, so its result is shown.
        EXPECT_TRUE(ActionCommand::showsResult(std::get<ActionCommand::Request>(parsed))) << action.toStdString();
    }
}

TEST(DesktopFiles, PackagesGetTheirOwnType) {
    if (QStandardPaths::findExecutable(QStringLiteral("update-mime-database")).isEmpty())
        GTEST_SKIP() << "update-mime-database is missing: run scripts/install-deps";
    QTemporaryDir share;
    const QString packages = share.filePath(QStringLiteral("mime/packages"));
    ASSERT_TRUE(QDir().mkpath(packages));
    ASSERT_TRUE(QFile::copy(mimeFile, packages + QStringLiteral("/sorvanta-pinboard.xml")));
    int code = 0;
    const QString output = run(QStringLiteral("update-mime-database"), {share.filePath(QStringLiteral("mime"))}, &code);
    ASSERT_EQ(code, 0) << output.toStdString();
    QFile globs(share.filePath(QStringLiteral("mime/globs2")));
    ASSERT_TRUE(globs.open(QIODevice::ReadOnly));
    // A globs2 line puts a weight before type and pattern, so only the part after it is looked
    // for.
    EXPECT_TRUE(globs.readAll().contains(
        (PinboardPackage::mimeType + QStringLiteral(":*.") + PinboardPackage::fileExtension).toUtf8()));
}

} // namespace
