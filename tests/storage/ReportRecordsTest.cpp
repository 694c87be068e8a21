/*
 * Checks the helpers that word a report: names made fit for files, byte counts, clock times, and
 * the starting values of events and pair states. The tests share nothing except the process's time
 * zone, which the time test changes and leaves at UTC.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>

#include "storage/ReportRecords.h"

namespace tw {
namespace {

TEST(ReportRecords, FileSafeName) {
    EXPECT_EQ(fileSafeName("My Mac: Work/1"), "My Mac_ Work_1");
    EXPECT_EQ(fileSafeName("  "), "_");
    EXPECT_EQ(fileSafeName(" x "), "x");
    EXPECT_EQ(fileSafeName("\t\xC2\xA0x\xE3\x80\x80"), "x") << "tab, no-break and ideographic spaces trim";
    EXPECT_EQ(fileSafeName("\nx\n"), "\nx\n") << "line breaks stay";
    EXPECT_EQ(fileSafeName("a b"), "a b");
    EXPECT_EQ(fileSafeName(""), "_");
}

// The unit is picked from the byte count before rounding. KB are cut, so 1048575 gives 1023 KB,
// while MB are rounded to one decimal, so 1073741823 stays in MB and reads 1024.0.
TEST(ReportRecords, SizeText) {
    struct Case {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 KB"},
        {1023, "0 KB"},
        {1536, "1 KB"},
        {1048575, "1023 KB"},
        {1048576, "1.0 MB"},
        {1610612736, "1.5 GB"},
        {-1023, "0 KB"},
        {-1, "0 KB"},
        {1073741823, "1024.0 MB"},
        {5368709120, "5.0 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(sizeText(c.bytes), c.text) << c.bytes;
}

TEST(ReportRecords, TimeTextIsHoursAndMinutesInTheLocalZone) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    auto at = std::chrono::system_clock::from_time_t(1700000000);  // 2023-11-14 22:13:20 UTC
    EXPECT_EQ(timeText(at), "22:13");
    ::setenv("TZ", "Asia/Kolkata", 1);  // +05:30
    ::tzset();
    EXPECT_EQ(timeText(at), "03:43");
    // One hour minus six is five hours before the epoch, 19:00 UTC; adding 5:30 passes midnight
    // and gives 00:30.
    EXPECT_EQ(
        timeText(std::chrono::system_clock::from_time_t(0) + std::chrono::hours(1) - std::chrono::hours(6)),
        "00:30");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

TEST(ReportRecords, EveryEventGetsItsOwnIdAndKeepsIt) {
    SyncEvent a, b;
    EXPECT_NE(a.id, b.id);
    SyncEvent copy = a;
    EXPECT_EQ(copy.id, a.id);
    // The fixed 4 and the 8, 9, A or B are the version and variant marks of a random UUID.
    EXPECT_TRUE(std::regex_match(
        a.id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << a.id;
    EXPECT_EQ(a.kind, EventKind::info);
    EXPECT_EQ(a.icon, EventIcon::info);
    EXPECT_TRUE(a.folder.empty());
    PairState fresh;
    EXPECT_TRUE(fresh.text.empty());
    EXPECT_FALSE(fresh.lastSync);
    EXPECT_EQ(fresh.pendingDeletes, 0);
    EXPECT_TRUE(fresh.badNames.empty());
}

}  // namespace
}  // namespace tw
