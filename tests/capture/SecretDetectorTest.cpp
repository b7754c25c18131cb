#include "capture/SecretDetector.h"

#include <QList>
#include <gtest/gtest.h>

namespace {

// Synthetic credentials of each public shape (none of them is real).
struct Sample {
    const char* shape;
    QString secret;
    QString nearMiss;
};

const QList<Sample>& samples() {
    static const QList<Sample> list = {
        {"AI service key", QStringLiteral("sk-abcdefghijklmnopqrstuvwx"), QStringLiteral("sk-abcdefghijklmnopqrs")},
        {"AI service project key", QStringLiteral("sk-proj-ABCDEFGHIJ0123456789_-xy"),
         QStringLiteral("task-ABCDEFGHIJ0123456789xyz")},
        {"code-hosting token", QStringLiteral("ghp_") + QString(36, u'a'), QStringLiteral("ghx_") + QString(36, u'a')},
        {"code-hosting fine-grained token", QStringLiteral("github_pat_") + QString(30, u'B'),
         QStringLiteral("github_pat_") + QString(23, u'B')},
        {"cloud access-key id", QStringLiteral("AKIAIOSFODNN7EXAMPLE"), QStringLiteral("AKIAIOSFODNN7EXAMPLEX")},
        {"temporary access-key id", QStringLiteral("ASIAABCDEFGHIJKLMNOP"), QStringLiteral("ASIAabcdefghijklmnop")},
        {"team-chat token", QStringLiteral("xoxb-1234567890-abcdefghij"), QStringLiteral("xoxz-1234567890-abcdefghij")},
        {"cloud API key", QStringLiteral("AIza") + QString(35, u'x'), QStringLiteral("AIza") + QString(34, u'x')},
        {"PEM private key", QStringLiteral("-----BEGIN PRIVATE KEY-----\nMIIE"),
         QStringLiteral("-----BEGIN PUBLIC KEY-----\nMIIB")},
        {"PEM RSA private key", QStringLiteral("-----BEGIN RSA PRIVATE KEY-----"),
         QStringLiteral("-----BEGIN RSA PUBLIC KEY-----")},
        {"PEM OpenSSH private key", QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----"),
         QStringLiteral("-----BEGIN CERTIFICATE-----")},
        {"web token", QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.abcdefghijklmnopqrstuv"),
         QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.abcdefghij")},
    };
    return list;
}

const QString key = QStringLiteral("AKIAIOSFODNN7EXAMPLE");

QString filler(qsizetype length) {
    QString s;
    s.reserve(length);
    const QString words = QStringLiteral("lorem ipsum dolor sit amet ");
    while (s.size() < length) {
        s += words;
    }
    s.truncate(length);
    return s;
}

QString withKeyAt(qsizetype length, qsizetype at) {
    QString s = filler(length);
    s.replace(at, key.size(), key);
    s[at - 1] = u' ';
    s[at + key.size()] = u' ';
    return s;
}

} // namespace

TEST(SecretDetectorTest, EachCredentialShapeIsFoundInsideTextAndItsNearMissIsNot) {
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.shape);
        EXPECT_TRUE(SecretDetector::containsSecret(QStringLiteral("token: ") + s.secret + QStringLiteral(" (prod)")));
        EXPECT_FALSE(SecretDetector::containsSecret(QStringLiteral("token: ") + s.nearMiss + QStringLiteral(" (prod)")));
    }
}

TEST(SecretDetectorTest, ShortTextsAreNeverScanned) {
    EXPECT_FALSE(SecretDetector::containsSecret(key.left(19)));
    EXPECT_TRUE(SecretDetector::containsSecret(key));
    // 19 UTF-8 bytes even though it has fewer units: still too short.
    EXPECT_FALSE(SecretDetector::containsSecret(QString(9, QChar(0x00E9)) + u'x'));
}

TEST(SecretDetectorTest, WindowsOverlapSoACredentialAcrossAWindowEdgeIsFound) {
    const qsizetype edge = SecretDetector::windowUnits;
    EXPECT_TRUE(SecretDetector::containsSecret(withKeyAt(100'000, edge - 8)));
    EXPECT_TRUE(SecretDetector::containsSecret(withKeyAt(100'000, 2 * edge - SecretDetector::overlapUnits - 5)));
}

TEST(SecretDetectorTest, LongTextsAreScannedInTheHeadAndTheTailOnly) {
    struct Case {
        const char* name;
        qsizetype length;
        std::optional<qsizetype> at;
        bool found;
    };
    const qsizetype tenMB = 10 * 1024 * 1024;
    const QList<Case> cases = {
        {"600,000 units, key at 550,000 (middle)", 600'000, 550'000, false},
        {"600,000 units, key in the last window", 600'000, 590'000, true},
        {"600,000 units, key in the head", 600'000, 100'000, true},
        {"last unit of the head", 600'000, SecretDetector::headLimitUnits - 30, true},
        {"10 MB without a key", tenMB, std::nullopt, false},
        {"10 MB, key in the middle", tenMB, tenMB / 2, false},
        {"10 MB, key near the end", tenMB, tenMB - 100, true},
        {"10 MB, key near the start", tenMB, 500, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString text = c.at ? withKeyAt(c.length, *c.at) : filler(c.length);
        EXPECT_EQ(SecretDetector::containsSecret(text), c.found);
    }
}

TEST(SecretDetectorTest, WindowEdgesNeverSplitACharacter) {
    // Astral characters (surrogate pairs) on every unit position around the window edge.
    QString text;
    while (text.size() < 40'000) {
        text += QString::fromUtf8("\xF0\x9F\x98\x80"); // one emoji, two units
    }
    text.replace(SecretDetector::windowUnits - 6, key.size() + 2, u' ' + key + u' ');
    EXPECT_TRUE(SecretDetector::containsSecret(text));
    // One character longer than a window: the scan ends instead of looping on it.
    EXPECT_FALSE(SecretDetector::containsSecret(QString(40'000, QChar(0x0301)).prepend(u'e')));
}
