/*
 * Plays several starts of the program inside one process, each as its own SingleInstance object.
 * The first to acquire a data folder becomes primary; a later one on the same folder is secondary
 * and forwards its arguments, which surface as signals on the first.
 */
#include "app/SingleInstance.h"
#include "support/Printers.h"
#include "support/TestApplication.h"
#include "support/Wait.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(SingleInstance, LaterStartsHandOverTheirRequest) {
    makeTestApplication("app_tests");
    QTemporaryDir root;
    QTemporaryDir runtime;
    // Comes before any SingleInstance is made, so none of them sees the user's own runtime folder.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString data = root.filePath(QStringLiteral("data"));

    SingleInstance running(data);
    ASSERT_EQ(running.acquire(), SingleInstance::Role::primary);
    int shows = 0;
    QList<QStringList> opened;
    QObject::connect(&running, &SingleInstance::showPanelRequested, [&] { ++shows; });
    QObject::connect(&running, &SingleInstance::openRequested, [&](const QStringList& files) { opened << files; });

    SingleInstance second(data);
    ASSERT_EQ(second.acquire(), SingleInstance::Role::secondary);
    ASSERT_TRUE(second.forward({}));
    ASSERT_TRUE(waitUntil([&] { return shows == 1; })) << "a bare second start shows the panel";

    // Gives the relative name below a known base: one.sorvantaboard must arrive as a path under
    // root.
    QDir::setCurrent(root.path());
    ASSERT_TRUE(second.forward({QStringLiteral("one.sorvantaboard"), root.filePath(QStringLiteral("two words.sorvantaboard"))}));
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened[0], (QStringList{root.filePath(QStringLiteral("one.sorvantaboard")),
                                      root.filePath(QStringLiteral("two words.sorvantaboard"))}))
        << "all files of one start arrive together, made absolute, in order";
    // Gives a stray show request the chance to arrive before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(shows, 1) << "opened files decide about the panel themselves";

    SingleInstance elsewhere(root.filePath(QStringLiteral("other data")));
    EXPECT_EQ(elsewhere.acquire(), SingleInstance::Role::primary) << "one instance per data folder";
}
