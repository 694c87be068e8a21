#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "link/Advertiser.h"
#include "link/Discovery.h"

namespace tw {
namespace {

using Txt = std::map<std::string, std::string>;

Txt parse(const std::string& record) {
    return Discovery::parseTxt(
        std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
}

TEST(DiscoveryTxt, ParsesLengthPrefixedPairs) {
    using namespace std::string_literals;
    struct Case {
        std::string record;
        Txt expected;
    } cases[] = {
        {""s, {}},
        {"\x03v=1\x00\x03k=x"s, {{"v", "1"}}},       // an empty string ends the record
        {"\x0aid=abc=def"s, {{"id", "abc=def"}}},    // the value keeps later "=" signs
        {"\x05plain\x03k=1"s, {{"k", "1"}}},         // a string without "=" is skipped
        {"\x03k=1\x03k=2"s, {{"k", "2"}}},           // the later duplicate wins
        {"\x03v=1\x09k=x"s, {{"v", "1"}}},           // a cut string ends the record
        {"\x02k=\x02=x"s, {{"k", ""}, {"", "x"}}},   // empty value, empty key
        {"\x03k=\xff"s, {{"k", "\xEF\xBF\xBD"}}},    // bad UTF-8 becomes U+FFFD
        {"\x05n=\xC3\xA9!"s, {{"n", "\xC3\xA9!"}}},  // good UTF-8 stays
        {"\x02k=\x00"s, {{"k", ""}}},                // a trailing zero length ends it too
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.record), c.expected) << testing::PrintToString(c.record);
}

// With the system bus socket missing there is no daemon to talk to.
class NoDaemon : public testing::Test {
protected:
    void SetUp() override { setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/twinshelf-bus", 1); }
};

TEST_F(NoDaemon, BrowseIsEmptyAndRecordsTheError) {
    auto start = std::chrono::steady_clock::now();
    auto services = Discovery::browse(60'000);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(services.empty());
    EXPECT_NE(Discovery::lastError(), 0);
    EXPECT_LT(elapsed, std::chrono::seconds(20)) << "the window is a minute";
}

TEST_F(NoDaemon, AdvertiserIsAbsent) {
    EXPECT_EQ(Advertiser::create("Twinshelf-test", 52611, {{"v", "1"}}), nullptr);
}

}  // namespace
}  // namespace tw
