// The snapshot mode runs the real program: PNG files at twice the size in points, the lines on
// standard error, and nothing written into the user's folders.
#include "support/TestApplication.h"

#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Starts the built program as a child process on the offscreen platform and judges it by its exit
// code, its standard error and the PNG files it leaves. Each test has two temporary folders of its
// own: one stands in for the user's home, the other is the working directory, where relative
// snapshot names land. The first two tests go through run(), one process at a time, and check that
// no file appeared under the home. The last starts a process for each position and density
// together, then scans the images pixel by pixel.
struct Outcome {
    int exitCode = -1;
    QString errors;
};

class SnapshotRendererTest : public ::testing::Test {
protected:
    void SetUp() override { makeTestApplication<QCoreApplication>("dev_tests"); }

    // Blocks until the program ends. A time-out is recorded as a failure but does not stop the
    // test, and QProcess kills a child that is still running when it is destroyed.
    Outcome run(const QStringList& arguments) {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The XDG folders are set as well as HOME: values inherited from the session would take
        // precedence over it, and files written there would escape filesUnderHome().
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(out.path());
        program.start(QStringLiteral(SORVANTA_BIN), arguments);
        EXPECT_TRUE(program.waitForFinished(60'000));
        return {program.exitCode(), QString::fromLocal8Bit(program.readAllStandardError())};
    }
    QStringList filesUnderHome() const {
        QStringList files;
        // Hidden brings in dot files; folders that hold no file do not count.
        QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    }

    QTemporaryDir home;
    QTemporaryDir out;
};

} // namespace

TEST_F(SnapshotRendererTest, RendersThePanelAtTwiceItsSize) {
    struct Case {
        QStringList options;
        QSize pixels;
    };
    // The margin lies on both sides, hence 56: the left panel gives (268 + 56) * 2 = 648 by (900 +
    // 56) * 2 = 1912 pixels.
    const std::vector<Case> cases = {
        {{}, {3068, 738}}, // 1478 x 313 and the 28-point margin, at 2x
        {{QStringLiteral("--dark")}, {3068, 738}},
        {{QStringLiteral("--position"), QStringLiteral("left"), QStringLiteral("--density"), QStringLiteral("compact")},
         {(268 + 56) * 2, (900 + 56) * 2}},
        {{QStringLiteral("--position"), QStringLiteral("window"), QStringLiteral("--density"), QStringLiteral("large")},
         {(900 + 56) * 2, (656 + 56) * 2}},
    };
    for (const Case& c : cases) {
        const QString name = QStringLiteral("panel.png");
        // The cases share one file name, and the first two expect the same size, so a leftover
        // image would hide a run that wrote nothing.
        QFile::remove(out.filePath(name));
        const Outcome r = run(QStringList{QStringLiteral("--snapshot"), name} << c.options);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.errors.contains(QStringLiteral("snapshot: wrote panel.png\n"))) << r.errors.toStdString();
        const QImage image(out.filePath(name));
        EXPECT_EQ(image.size(), c.pixels) << c.options.join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_TRUE(filesUnderHome().isEmpty()) << filesUnderHome().join(QLatin1Char('\n')).toStdString();
}

TEST_F(SnapshotRendererTest, SettingsModeWinsAndAnUnwritablePathIsSaid) {
    const Outcome settings = run({QStringLiteral("--snapshot"), QStringLiteral("a.png"), QStringLiteral("--snapshot-settings"),
                              QStringLiteral("b.png")});
    EXPECT_EQ(settings.exitCode, 0);
    EXPECT_FALSE(QFile::exists(out.filePath(QStringLiteral("a.png")))) << "only the settings render is asked for";

    const Outcome blocked = run({QStringLiteral("--snapshot"), QStringLiteral("/nonexistent-folder/x.png")});
    // A failed write keeps the exit code at 0, so only the line on standard error tells of it.
    EXPECT_EQ(blocked.exitCode, 0);
    const QStringList lines = blocked.errors.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^snapshot: ")));
    ASSERT_EQ(lines.size(), 1) << blocked.errors.toStdString();
    EXPECT_FALSE(lines.first().startsWith(QStringLiteral("snapshot: wrote")));
    EXPECT_TRUE(filesUnderHome().isEmpty());
}

// Every position and density: no pixel of the snapshot outside the panel's rounded shape differs from the
// canvas behind the panel, so no card and no scroll bar is drawn past a rounded corner.
TEST_F(SnapshotRendererTest, NothingIsDrawnOutsideThePanelsRoundedShape) {
    // Margin and radius are in points and must match what the program draws; at this scale they
    // become 56 and 52 pixels.
    constexpr double scale = 2, margin = 28, radius = 26;
    // The smoothing of the panel's own edge, painted at one pixel a point and drawn at twice the size, may reach
    // this far out, in pixels; a card past a corner reaches tens of them.
    constexpr double edge = 3;
    std::vector<std::unique_ptr<QProcess>> programs;
    QStringList names;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char* position : {"bottom", "top", "left", "right", "window"}) {
        for (const char* density : {"compact", "regular", "large"}) {
            const QString name = QStringLiteral("%1-%2.png").arg(QLatin1String(position), QLatin1String(density));
            auto program = std::make_unique<QProcess>();
            program->setProcessEnvironment(env);
            program->setWorkingDirectory(out.path());
            program->start(QStringLiteral(SORVANTA_BIN),
                           {QStringLiteral("--snapshot"), name, QStringLiteral("--position"), QLatin1String(position),
                            QStringLiteral("--density"), QLatin1String(density), QStringLiteral("--all-kinds")});
            programs.push_back(std::move(program));
            names << name;
        }
    }
    for (size_t i = 0; i < programs.size(); ++i) {
        ASSERT_TRUE(programs[i]->waitForFinished(120'000)) << names[int(i)].toStdString();
        // This format makes a scan line an array of QRgb, which the cast below relies on. A file
        // that could not be read stays a null image through the conversion.
        const QImage image = QImage(out.filePath(names[int(i)])).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(image.isNull()) << names[int(i)].toStdString();
        // The corner pixel lies in the margin, so it gives the canvas colour, which has to be the
        // same all over.
        const QRgb canvas = image.pixel(0, 0);
        const QRectF chrome = QRectF(image.rect()).adjusted(margin * scale, margin * scale, -margin * scale,
                                                            -margin * scale);
        const double r = radius * scale;
        int outside = 0;
        QPoint first;
        for (int y = 0; y < image.height(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // Distance of the pixel's centre outside the rounded rectangle.
                const double px = x + 0.5, py = y + 0.5;
                // Measured from the rectangle that joins the corner centres, so dx is 0 between
                // them. With the chrome's left and top at 56, pixel (60, 60) has dx = dy = 108 -
                // 60.5 = 47.5; the hypotenuse of 67.2 less 52 is 15.2, so it is compared. Pixel
                // (80, 80) gives 38.9, inside the curve, and is skipped.
                const double dx = std::max({chrome.left() + r - px, 0.0, px - (chrome.right() - r)});
                const double dy = std::max({chrome.top() + r - py, 0.0, py - (chrome.bottom() - r)});
                if (std::hypot(dx, dy) - r <= edge)
                    continue;
                // The count goes up only for a differing pixel, and the old value of 0 marks the
                // first one, in row order.
                if (line[x] != canvas && outside++ == 0)
                    first = QPoint(x, y);
            }
        }
        EXPECT_EQ(outside, 0) << names[int(i)].toStdString() << ": first at " << first.x() << "," << first.y();
    }
}
