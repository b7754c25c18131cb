// Per-call cost of the core helpers that run once per stored or displayed clip.
#include "core/ClipTypes.h"
#include "core/ColorValue.h"
#include "core/DateFormat.h"
#include "core/L10n.h"
#include "core/UnicodeText.h"
#include "core/UserDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>

namespace {
// Measured bodies that yield a value add it here. Because it is volatile, the compiler has to
// carry out each read and write, so it cannot drop a call whose result nobody else uses.
volatile qsizetype sink = 0;

// Runs body iterations + 1 times and leaves the first call, with index 0, out of the time. The
// figure includes the call through std::function, so it overstates the very cheap helpers a
// little.
void measure(const char* name, int iterations, const std::function<void(int)>& body) {
    body(0); // warm caches and formatters
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i)
        body(i);
    const auto elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-44s %10.0f ns/call  (%d calls)\n", name, elapsed / iterations, iterations);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Both variables point into a directory that is deleted at exit, so code that looks up the XDG
    // locations finds it instead of the user's own data and settings.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    UserDefaults memory;
    UserDefaults::setStandard(&memory);

    const QString stamp = QStringLiteral("2024-05-06 07:08:09.250");
    // The step of 0.137 s gives neighbouring calls different milliseconds; a million of them span
    // about 38 hours.
    measure("DateFormat::string (byte path)", 1'000'000,
            [](int i) { sink = sink + DateFormat::string(Date{1.7e9 + i * 0.137}).size(); });
    measure("DateFormat::date (23 bytes)", 1'000'000, [&](int) { sink = sink + DateFormat::date(stamp).has_value(); });
    // 253402300800 seconds after 1970 is 10000-01-01 00:00:00 UTC, the first moment whose year has
    // five digits.
    measure("DateFormat::string (year 10000, formatter)", 50'000,
            [](int i) { sink = sink + DateFormat::string(Date{253402300800.0 + i}).size(); });
    measure("DateFormat::date (ISO 8601, formatter)", 50'000,
            [](int) { sink = sink + DateFormat::date(QStringLiteral("2024-05-06T07:08:09.250Z")).has_value(); });

    const QString word = QStringLiteral("a plain sentence that is not a colour at all");
    measure("ColorValue::parse (rgb notation)", 200'000,
            [](int) { sink = sink + ColorValue::parse(QStringLiteral("rgb(12, 200, 7 / 50%)")).has_value(); });
    measure("ColorValue::parse (ordinary text)", 200'000,
            [&](int) { sink = sink + ColorValue::parse(word).has_value(); });

    const QString kib = QString(1024, QLatin1Char('x'));
    measure("Fingerprint::text (1 KiB)", 200'000, [&](int) { sink = sink + Fingerprint::text(kib).size(); });
    // One repeat is 20 UTF-16 units. The e with U+0301 and the two emoji joined by U+200D each
    // form one grapheme out of several units, so counting units would give a wrong answer.
    const QString mixed = QStringLiteral("Grüße, 世界! e\u0301 \U0001F468\u200D\U0001F469 ").repeated(400);
    std::printf("(mixed text: %lld UTF-16 units)\n", static_cast<long long>(mixed.size()));
    measure("UnicodeText::graphemeCount (mixed, ~10 K)", 2'000,
            [&](int) { sink = sink + UnicodeText::graphemeCount(mixed); });
    measure("UnicodeText::graphemeCount (ASCII 1 KiB)", 200'000,
            [&](int) { sink = sink + UnicodeText::graphemeCount(kib); });

    // The language stays German for the cases below.
    L10n::shared().setLanguage(AppLanguage::german);
    measure("L10n::t (German table)", 1'000'000, [](int) { sink = sink + L10n::t(QStringLiteral("Files")).size(); });
    ClipItem clip;
    clip.createdAt = Date{1.7e9};
    // The age runs from 60 s to 100,059 s, so the calls cover minutes, hours and just over a day.
    measure("ClipItem::relativeTime (cached formatter)", 100'000,
            [&](int i) { sink = sink + clip.relativeTime(Date{1.7e9 + 60 + i}).size(); });

    UserDefaults file(home.filePath(QStringLiteral("config/bench.json")));
    for (int i = 0; i < 40; ++i)
        file.set(QStringLiteral("key%1").arg(i), QStringLiteral("value %1").arg(i));
    measure("UserDefaults::set (40 keys, atomic file write)", 500,
            [&](int i) { file.set(QStringLiteral("counter"), qint64(i)); });
    // The key was never set, so this times a lookup that misses and returns the fallback.
    measure("UserDefaults::boolValue", 1'000'000, [&](int) { sink = sink + file.boolOr(QStringLiteral("x"), true); });
    return 0;
}
