#include "../panel/PanelTestSupport.h"

#include "core/Diagnostics.h"
#include "core/NotificationCenter.h"
#include "core/Settings.h"
#include "platform/fake/FakeWorkspace.h"
#include "ui/preview/LinkPage.h"
#include "ui/preview/PreviewView.h"
#include "ui/preview/WebPageHelper.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A stand-in page helper in shell: each new page starts loading; the previous page's finish arrives
// only then, late. An address with "crash" ends the helper once it has taken the page up; one with "gone"
// ends it before (as a helper dying or ending idle just as the page is asked for); one with "once" does that
// only the first time. "click" reports a click on a web address; "odd" reports addresses that are none first.
// "sandbox" ends it as the web engine does run as root with its sandbox on, its words split over two writes.
const char* const fakeHelper = R"(#!/bin/sh
echo "ready 0"
previous=""
while read -r verb view url; do
    case "$verb" in
    open)
        case "$url" in *gone*) exit 9 ;; esac
        case "$url" in *sandbox*)
            printf '[1:1:1218/103510.517716:ERROR:zygote_host_impl_linux.cc(90)] Running as root without --no-' >&2
            sleep 0.2
            printf 'sandbox is not supported. See https://crbug.com/638180.\n' >&2
            exit 1 ;;
        esac
        case "$url" in *once*) [ -e "$0.once" ] || { : > "$0.once"; exit 9; } ;; esac
        case "$url" in *crash*) echo "loading $view 1"; exit 9 ;; esac
        [ -n "$previous" ] && echo "loading $previous 0"
        echo "loading $view 1"
        echo "title $view Page%20$view"
        case "$url" in *odd*)
            echo "external $view file%3A%2F%2F%2Fetc%2Fpasswd"
            echo "external $view javascript%3Aalert%281%29"
            echo "external $view myapp%3A%2F%2Fdo"
            echo "external $view mailto%3Asomeone%40example.org" ;;
        esac
        case "$url" in *click*) echo "external $view https%3A%2F%2Fexample.org%2Fnext" ;; esac
        previous=$view ;;
    quit) exit 0 ;;
    esac
done
)";

ClipItem linkClip(qint64 id, const QString& url) {
    ClipItem c;
    c.id = id;
    c.kind = ClipKind::link;
    c.text = url;
    c.fingerprint = QStringLiteral("link-%1").arg(id);
    c.uuid = QStringLiteral("u%1").arg(id);
    return c;
}

QString writeFakeHelper(const QString& folder) {
    const QString program = folder + QStringLiteral("/fake-webview");
    QFile file(program);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(fakeHelper);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return program;
}

// A preview whose pages come from the stand-in helper.
class LinkPageTest : public ::testing::Test {
protected:
    LinkPageTest() { view.setWebPages(&helper); }

    QTemporaryDir dir;
    QString program = writeFakeHelper(dir.path());
    FakeWorkspace workspace;
    PanelModelFixture fixture{[this](AppModel::Services& s) { s.workspace = &workspace; }};
    NotificationCenter centre;
    WebPageHelper helper{program};
    PreviewView view{*fixture.model, centre};
};

LinkBody* linkBody(PreviewView& view) {
    return dynamic_cast<LinkBody*>(view.body());
}

} // namespace

// The loading flag follows the page shown: the late finish of a page left behind does not end the
// flag of the page that replaced it.
TEST_F(LinkPageTest, ASecondPageBeforeTheFirstFinishesKeepsItsOwnLoadingFlag) {
    view.setClip(linkClip(1, QStringLiteral("https://example.org/first")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.loadingClip() == std::optional<qint64>(1); }, 10000));
    EXPECT_TRUE(linkBody(view)->isBusy());
    view.setClip(linkClip(2, QStringLiteral("https://example.org/second")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.loadingClip() == std::optional<qint64>(2); }, 10000));
    // The first page's finish came just before the second started; give anything late its chance.
    QTest::qWait(200);
    EXPECT_EQ(view.loadingClip(), std::optional<qint64>(2));
    EXPECT_TRUE(linkBody(view)->isBusy());
    EXPECT_EQ(helper.starts(), 1) << "one helper serves both pages";
}

TEST_F(LinkPageTest, PagesShowOnlyWhereAllowedAndClickedLinksGoToTheBrowser) {

    // Link previews off: the notice with Load Page, and the page only once asked for.
    fixture.defaults.set(Settings::Keys::generateLinkPreviews, false);
    view.setClip(linkClip(3, QStringLiteral(" https://example.org/click\n")));
    ASSERT_NE(linkBody(view)->loadPageButton(), nullptr);
    EXPECT_EQ(linkBody(view)->page(), nullptr);
    linkBody(view)->loadPageButton()->click();
    ASSERT_NE(linkBody(view)->page(), nullptr);
    EXPECT_EQ(linkBody(view)->page()->url(), QUrl(QStringLiteral("https://example.org/click")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !workspace.launches.isEmpty(); }, 10000));
    EXPECT_EQ(workspace.launches.first().urls, QList<QUrl>{QUrl(QStringLiteral("https://example.org/next"))});

    // Another clip: the page loaded by hand is not carried over.
    view.setClip(linkClip(4, QStringLiteral("https://example.org/other")));
    EXPECT_EQ(linkBody(view)->page(), nullptr);
    // A mail address has no page, but opens.
    view.setClip(linkClip(5, QStringLiteral("mailto:someone@example.org")));
    EXPECT_EQ(linkBody(view)->loadPageButton(), nullptr);
    EXPECT_FALSE(linkBody(view)->openInBrowserButton()->isHidden());
    view.setClip(linkClip(6, QStringLiteral("myapp://x")));
    EXPECT_TRUE(linkBody(view)->openInBrowserButton()->isHidden());
}

// Whatever the helper says, only a web address reaches the browser: the odd ones said before the click
// are dropped, and the click after them goes through alone.
TEST_F(LinkPageTest, OnlyWebAddressesTheHelperReportsReachTheBrowser) {
    view.setClip(linkClip(12, QStringLiteral("https://example.org/odd/click")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !workspace.launches.isEmpty(); }, 10000));
    ASSERT_EQ(workspace.launches.size(), 1);
    EXPECT_EQ(workspace.launches.first().urls, QList<QUrl>{QUrl(QStringLiteral("https://example.org/next"))});
}

// A helper that dies leaves the notice with Open in Browser; the next page starts a new helper.
TEST_F(LinkPageTest, AHelperThatEndsUnderAPageLeavesTheNoticeAndTheNextPageStartsAnother) {
    view.setClip(linkClip(7, QStringLiteral("https://example.org/crash")));
    ASSERT_NE(linkBody(view)->page(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return linkBody(view)->page()->isLost(); }, 10000));
    QAbstractButton* open = linkBody(view)->page()->openInBrowserButton();
    ASSERT_NE(open, nullptr);
    open->click();
    ASSERT_EQ(workspace.launches.size(), 1);
    EXPECT_EQ(workspace.launches.first().urls, QList<QUrl>{QUrl(QStringLiteral("https://example.org/crash"))});
    EXPECT_FALSE(linkBody(view)->isBusy());

    view.setClip(linkClip(8, QStringLiteral("https://example.org/fine")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.loadingClip() == std::optional<qint64>(8); }, 10000));
    EXPECT_EQ(helper.starts(), 2);

    // A helper that is not there at all: the same notice.
    WebPageHelper missing(dir.path() + QStringLiteral("/no-such-helper"));
    PreviewView other(*fixture.model, centre);
    other.setWebPages(&missing);
    other.setClip(linkClip(9, QStringLiteral("https://example.org/")));
    ASSERT_NE(linkBody(other)->page(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return linkBody(other)->page()->isLost(); }, 10000));
}

// A page asked for just as the helper ends, before it took the page up, is asked of a new helper instead
// of being given up; one that a second helper does not take up either is lost, and no third is started.
TEST_F(LinkPageTest, APageTheHelperEndedBeforeTakingUpIsAskedOfANewHelperOnce) {
    view.setClip(linkClip(10, QStringLiteral("https://example.org/once")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.loadingClip() == std::optional<qint64>(10); }, 10000));
    EXPECT_FALSE(linkBody(view)->page()->isLost());
    EXPECT_EQ(helper.starts(), 2);

    view.setClip(linkClip(11, QStringLiteral("https://example.org/gone")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return linkBody(view)->page()->isLost(); }, 10000));
    EXPECT_EQ(helper.starts(), 3) << "the running helper and one more";
    QTest::qWait(200);
    EXPECT_EQ(helper.starts(), 3);
    EXPECT_FALSE(helper.isRunning());
}

// A helper whose web engine cannot start its sandbox (run as root) leaves a notice and a log line that name
// the cause and the setting that runs the page view without it; a new helper would meet the same refusal, so
// the page is not asked again. Any other end keeps the plain notice.
TEST_F(LinkPageTest, AHelperEndedByItsSandboxNamesTheCauseAndTheSetting) {
    const QString setting = QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX=1");
    struct Case {
        qint64 clip;
        const char* url;
        bool named;
    } cases[] = {
        {13, "https://example.org/sandbox", true},
        {14, "https://example.org/crash", false},
    };
    for (const Case& c : cases) {
        const int before = helper.starts();
        const qsizetype logged = Diagnostics::shared().recentLines(500).filter(setting).size();
        view.setClip(linkClip(c.clip, QString::fromLatin1(c.url)));
        ASSERT_NE(linkBody(view)->page(), nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return linkBody(view)->page()->isLost(); }, 10000)) << c.url;
        QStringList notice;
        for (const QLabel* label : linkBody(view)->page()->findChildren<QLabel*>())
            notice << label->text();
        const QString text = notice.join(u' ');
        EXPECT_EQ(text.contains(setting), c.named) << qPrintable(text);
        EXPECT_EQ(text.contains(QStringLiteral("root")), c.named) << qPrintable(text);
        EXPECT_TRUE(text.contains(QStringLiteral("Open the link in your browser"))) << qPrintable(text);
        EXPECT_NE(linkBody(view)->page()->openInBrowserButton(), nullptr);
        EXPECT_EQ(Diagnostics::shared().recentLines(500).filter(setting).size() - logged, c.named ? 1 : 0) << c.url;
        EXPECT_EQ(helper.starts() - before, 1) << c.url;
    }
}
