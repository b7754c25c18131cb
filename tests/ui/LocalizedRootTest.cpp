/*
 * Checks that layout direction comes from the language chosen in the program, and from the
 * system's list when the choice is to follow the system. The first test feeds pairs to a pure
 * function; the second wraps a real window and switches the shared language under it. That
 * language is global state, so it is saved and put back.
 */
#include "ui/shared/LocalizedRoot.h"

#include "UiTestSupport.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

TEST(LocalizedRoot, DirectionFollowsTheInterfaceLanguageNotTheSystem) {
    const QStringList english{QStringLiteral("en-US")};
    const QStringList arabic{QStringLiteral("ar-EG"), QStringLiteral("en-US")};
    const struct {
        AppLanguage language;
        QStringList system;
        Qt::LayoutDirection expected;
    } cases[] = {
        {AppLanguage::arabic, english, Qt::RightToLeft}, {AppLanguage::system, arabic, Qt::RightToLeft},
        {AppLanguage::system, english, Qt::LeftToRight}, {AppLanguage::english, arabic, Qt::LeftToRight},
        {AppLanguage::hindi, arabic, Qt::LeftToRight},   {AppLanguage::japanese, english, Qt::LeftToRight},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalizedRoot::direction(c.language, c.system), c.expected)
            << AppLanguages::rawValue(c.language).toStdString() << " on " << c.system.first().toStdString();
    }
}

TEST(LocalizedRoot, WrappedWindowMirrorsAndTurnsBackWhenTheLanguageChanges) {
    uiTestApplication();
    const AppLanguage previous = L10n::shared().language();
    L10n::shared().setLanguage(AppLanguage::arabic);

    auto window = std::make_unique<QWidget>();
    auto* row = new QHBoxLayout(window.get());
    auto* first = new QLabel(QStringLiteral("first"));
    // The labels have no parent yet; adding them to the window's layout makes the window their
    // owner.
    auto* second = new QLabel(QStringLiteral("second"));
    row->addWidget(first);
    row->addWidget(second);
    LocalizedRoot::wrap(window.get());
    window->resize(300, 40);
    window->show();
    // Positions are set when the layout runs, so events are processed before x is read, here and
    // after the switch.
    QCoreApplication::processEvents();

    EXPECT_EQ(window->layoutDirection(), Qt::RightToLeft);
    EXPECT_GT(first->x(), second->x()) << "the first item stands on the right";

    L10n::shared().setLanguage(AppLanguage::english);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->layoutDirection(), Qt::LeftToRight);
    EXPECT_LT(first->x(), second->x());

    // After the window is gone a language change touches nothing.
    window.reset();
    L10n::shared().setLanguage(previous);
}
