#include "capture/SecretDetector.h"

#include <QList>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <memory>
#include <unicode/regex.h>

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

namespace {

// The credential shapes as plain ICU expressions: the reference the scanners must agree with.
bool referenceMatch(const QString& text) {
    static const char16_t* const sources[] = {
        uR"(\bsk-(?:proj-|svcacct-|admin-|ant-)?[A-Za-z0-9_\-]{20,}\b)",
        uR"(\b(?:gh[pousr]_[A-Za-z0-9]{24,}|github_pat_[A-Za-z0-9_]{24,})\b)",
        uR"(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)",
        uR"(\bxox[baprs]-[A-Za-z0-9\-]{16,}\b)",
        uR"(\bAIza[A-Za-z0-9_\-]{35}\b)",
        uR"(-----BEGIN (?:RSA |EC |DSA |OPENSSH |ENCRYPTED )?PRIVATE KEY-----)",
        uR"(\beyJ[A-Za-z0-9_\-]{10,}\.eyJ[A-Za-z0-9_\-]{10,}\.[A-Za-z0-9_\-]{16,}\b)",
    };
    const icu::UnicodeString u(false, reinterpret_cast<const char16_t*>(text.utf16()), int32_t(text.size()));
    for (const char16_t* source : sources) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        std::unique_ptr<icu::RegexPattern> pattern(
            icu::RegexPattern::compile(icu::UnicodeString(source), 0, parseError, status));
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(u, status));
        if (matcher->find(status))
            return true;
    }
    return false;
}

} // namespace

// Texts stitched from the pieces the shapes are made of, with runs, dots, boundaries, combining marks and
// astral characters around them: the scanners find exactly what the expressions find.
TEST(SecretDetectorTest, ScannersAgreeWithTheExpressionsOnGeneratedTexts) {
    const QStringList pieces = {
        QStringLiteral("sk-"), QStringLiteral("proj-"), QStringLiteral("admin-"), QStringLiteral("gh"),
        QStringLiteral("ghp_"), QStringLiteral("p"), QStringLiteral("_"), QStringLiteral("github_pat_"),
        QStringLiteral("AKIA"), QStringLiteral("ASIA"), QStringLiteral("xox"), QStringLiteral("xoxb-"),
        QStringLiteral("b"), QStringLiteral("-"), QStringLiteral("AIza"), QStringLiteral("-----BEGIN "),
        QStringLiteral("RSA "), QStringLiteral("PRIVATE KEY-----"), QStringLiteral("eyJ"), QStringLiteral("."),
        QStringLiteral("A"), QStringLiteral("z"), QStringLiteral("0"), QStringLiteral(" "), QStringLiteral("\u00E9"),
        QStringLiteral("\u0301"), QStringLiteral("\u200D"), QStringLiteral("\u65E5"), QStringLiteral("\U0001F600"),
        QStringLiteral("\U0001D400"), QStringLiteral("Q"),
    };
    const QStringList runs = {QStringLiteral("a"), QStringLiteral("Z9"), QStringLiteral("_"), QStringLiteral("-"),
                              QStringLiteral("aB-")};
    QRandomGenerator random(20261216);
    int found = 0;
    for (int n = 0; n < 20000; ++n) {
        QString text;
        const int parts = 2 + random.bounded(14);
        for (int i = 0; i < parts; ++i) {
            if (random.bounded(3) == 0)
                text += runs[random.bounded(runs.size())].repeated(random.bounded(40));
            else
                text += pieces[random.bounded(pieces.size())];
        }
        if (text.size() < SecretDetector::minimumLength)
            continue;
        const bool expected = referenceMatch(text);
        found += expected;
        ASSERT_EQ(SecretDetector::containsSecret(text), expected) << text.toStdString();
    }
    EXPECT_GT(found, 500); // the generator does reach the shapes
}

// Texts built to make a backtracking matcher retry every start of one long run: each scanner finishes.
// (The time is reported by bench/image_capture_bench; here only that the answer is right.)
TEST(SecretDetectorTest, LongRunsOfRepeatedPrefixesAreScannedToTheEnd) {
    // A periodic text holds a credential exactly when a few hundred units of it do.
    for (const char* unit : {"-eyJ", "-sk-", "xoxb-", "-github_pat_", "eyJaaaaaaaaaaa.", "-AIza", "ghp_"}) {
        SCOPED_TRACE(unit);
        QString text;
        while (text.size() < SecretDetector::headLimitUnits)
            text += QLatin1String(unit);
        const QString sample = text.left(400) + QStringLiteral("?");
        EXPECT_EQ(SecretDetector::containsSecret(text + QStringLiteral("?")), referenceMatch(sample));
    }
}
