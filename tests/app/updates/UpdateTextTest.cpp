/*
 * Checks the small helpers behind the update messages: release notes as plain text, the version
 * label, version order and validity, and putting an update off for the day. The text and version
 * tests mostly walk tables of input and expected result. The LaterToday tests use an INI file in a
 * temporary folder and a clock passed in as a function, so a test chooses the date itself.
 */
#include "updates/LaterToday.h"
#include "updates/UpdateText.h"
#include "updates/Version.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

using namespace tw;

TEST(PlainNotes, TurnsReleaseNotesIntoOneLine) {
    struct Case {
        std::optional<QString> html;
        QString line;
    };
    // Absent notes, null notes and notes made only of tags all give an empty line. A blank list
    // item adds no second space between its neighbours.
    const Case cases[] = {
        {std::nullopt, ""},
        {QString(), ""},
        {"<ul><li>Faster <b>sync</b></li><li> </li><li>Fix &lt;crash&gt;</li></ul>",
         "Faster sync Fix <crash>"},
        {"<p>Small fixes.</p>", "Small fixes."},
        // Entities are replaced in order, "&amp;" first, so an escaped entity ends up unescaped too.
        {"<li>a &amp;lt; b</li>", "a < b"},
        {"Tom &amp; Jerry &quot;say&quot; it&#39;s &gt; 2", "Tom & Jerry \"say\" it's > 2"},
        {"<LI class=\"x\">Multi\nline</LI><li>\n two \n</li>", "Multi\nline two"},
        {"<li></li><li><br></li>", ""},
        {"<li>unclosed item", "unclosed item"},
        {"<img src=x onerror=y>plain", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plainNotes(c.html), c.line) << c.html.value_or("(none)").toStdString();
}

TEST(AppVersionText, WrapsTheShortVersion) {
    EXPECT_EQ(appVersionText("1.4.2"), "Twinshelf 1.4.2 Beta");
    // An empty version gets no special case, so the spaces on both sides of it remain.
    EXPECT_EQ(appVersionText(QString()), "Twinshelf  Beta");
}

TEST(Versions, CompareNumericallyWithPreReleasesBelow) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Missing parts count as zero, so 1.0 equals 1.0.0, and parts compare as numbers, so 0.9 is
    // below 0.10. A suffix puts a version below its own release but not below an earlier one:
    // 1.9.9 < 2.0-beta < 2.0. Within suffixes a number ranks below a word, and a longer suffix
    // above its own beginning.
    const Case cases[] = {
        {"0.9", "0.10", -1},           {"1.0", "1.0.0", 0},         {"1.0.1", "1.0", 1},
        {"2.0-beta", "2.0", -1},       {"2.0-beta", "1.9.9", 1},    {"2.0-beta.2", "2.0-beta.10", -1},
        {"2.0-alpha", "2.0-beta", -1}, {"2.0-rc.1", "2.0-rc.1", 0}, {"2.0-1", "2.0-rc", -1},
        {"2.0-rc", "2.0-rc.1", -1},    {"10.0", "9.99.99", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // The swapped call must give the negated result, which catches a rule applied to one side
        // only.
        EXPECT_EQ(compareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

TEST(Versions, OnlyDottedNumbersWithAnOptionalSuffixAreValid) {
    for (const char* ok : {"1", "1.2.3", "0.10-beta.1", "2.0-rc1"}) EXPECT_TRUE(isValidVersion(ok)) << ok;
    // The cases ending in a line break matter because "$" in many regex dialects also matches just
    // before a final newline.
    for (const char* bad : {"", "..", "1..2", "1.2/../x", "v1.2", "1.2-", "1.2 ", "-1", "1.2-a/b", ".1",
                            "0.2.0\n", "0.2.0\r", "0.2\t", "1.2-rc\n"})
        EXPECT_FALSE(isValidVersion(bad)) << bad;
}

TEST(LaterToday, LastsUntilMidnightForThatVersionOnly) {
    QTemporaryDir dir;
    QSettings settings(dir.filePath("prefs.ini"), QSettings::IniFormat);
    QDateTime now(QDate(2026, 3, 10), QTime(23, 50));
    // The clock captures now by reference, so assigning to now later moves the time for the same
    // object.
    LaterToday later(settings, [&] { return now; });

    EXPECT_FALSE(later.postponedToday("2.1"));
    later.postpone("2.1");
    EXPECT_TRUE(later.postponedToday("2.1"));
    EXPECT_FALSE(later.postponedToday("2.2"));

    // Written to disk: a new process reads it back the same way.
    QSettings reread(dir.filePath("prefs.ini"), QSettings::IniFormat);
    EXPECT_TRUE(LaterToday(reread, [&] { return now; }).postponedToday("2.1"));

    // Only fifteen minutes have passed, but the calendar day has changed, and the day is what
    // counts.
    now = QDateTime(QDate(2026, 3, 11), QTime(0, 5));
    EXPECT_FALSE(later.postponedToday("2.1"));
}

TEST(LaterToday, IgnoresADateOfTheWrongKind) {
    QTemporaryDir dir;
    QSettings settings(dir.filePath("prefs.ini"), QSettings::IniFormat);
    const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
    settings.setValue("updateLaterVersion", "2.1");
    // This stores "2026-03-10T12:00:00", the right day but with a time attached, so it must not
    // pass as today's date.
    settings.setValue("updateLaterDate", now.toString(Qt::ISODate));
    EXPECT_FALSE(LaterToday(settings, [&] { return now; }).postponedToday("2.1"));
}
