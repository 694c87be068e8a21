/*
 * Checks how services seen by a Bonjour browse become the list of computers offered for linking.
 * It also covers the parsing of a host:port test target and the check whether a found computer is
 * already stored. The found id is 16 characters long and is compared with the beginning of the
 * stored, longer id.
 */
#include "model/FoundComputers.h"

#include <gtest/gtest.h>

#include "FoundServices.h"

namespace tw::test {
namespace {

TEST(FoundComputers, OnlyOtherComputersAreListedOnceEach) {
    const std::string own = "00aa00aa00aa00aa";
    // A service needs "k" equal to "pc" and an id to be listed. The own id is left out by exact
    // comparison, so its upper-case variant stays in. Of two services with the same id the first
    // one wins, here "Desk".
    const std::vector<BonjourService> services = {
        service("phone", {{"k", "ph"}, {"id", "1111111111111111"}, {"n", "Phone"}}),
        service("no-txt", {}),
        service("no-id", {{"k", "pc"}, {"n", "Nameless"}}),
        service("self", {{"k", "pc"}, {"id", own}, {"n", "Me"}}),
        service("self-upper", {{"k", "pc"}, {"id", "00AA00AA00AA00AA"}, {"n", "Upper"}}),
        service("first", {{"k", "pc"}, {"id", "2222222222222222"}, {"n", "Desk"}}),
        service("repeat", {{"k", "pc"}, {"id", "2222222222222222"}, {"n", "Desk again"}}),
        service("unnamed", {{"k", "pc"}, {"id", "3333333333333333"}, {"n", ""}}, ""),
    };
    // The last service has neither a name nor an address, so its host name stands in for both.
    const std::vector<FoundComputer> expected = {
        {"00AA00AA00AA00AA", "Upper", "10.0.0.7", 52611},
        {"2222222222222222", "Desk", "10.0.0.7", 52611},
        {"3333333333333333", "unnamed.local.", "unnamed.local.", 52611},
    };
    EXPECT_EQ(foundComputers(services, own), expected);
}

TEST(FoundComputers, TestTargetsSplitAtTheLastColon) {
    struct Case {
        std::string text;
        // No value means the text is refused. The port must be a number to the very end, so
        // "52611x" fails, while an empty host as in ":52611" is accepted. Splitting at the last
        // colon keeps "::1" whole.
        std::optional<std::pair<std::string, int>> target;
    } cases[] = {
        {"10.0.0.2:52611", std::pair<std::string, int>{"10.0.0.2", 52611}},
        {"::1:52612", std::pair<std::string, int>{"::1", 52612}},
        {":52611", std::pair<std::string, int>{"", 52611}},
        {"10.0.0.2", std::nullopt},
        {"10.0.0.2:", std::nullopt},
        {"10.0.0.2:port", std::nullopt},
        {"10.0.0.2:52611x", std::nullopt},
        {"10.0.0.2:-", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto target = testTarget(c.text);
        ASSERT_EQ(target.has_value(), c.target.has_value()) << c.text;
        if (!target) continue;
        EXPECT_EQ(target->host, c.target->first) << c.text;
        EXPECT_EQ(target->port, c.target->second) << c.text;
        EXPECT_EQ(target->name, "Test computer");
        EXPECT_EQ(target->id16, "");
    }
}

TEST(FoundComputers, AlreadyLinkedMeansAStoredComputerWhoseIdBeginsWithIt) {
    Phone desk;
    // 16 characters plus 48 make a full id of 64, of which a browse shows the first 16.
    desk.id = "2222222222222222" + std::string(48, 'f');
    desk.computer = true;
    Phone phone = desk;
    phone.id = "3333333333333333" + std::string(48, 'f');
    // The phone's id does begin with the searched one below, so this flag alone makes that check
    // false.
    phone.computer = false;
    EXPECT_TRUE(linkedAlready(computer("2222222222222222", "Desk"), {phone, desk}));
    EXPECT_FALSE(linkedAlready(computer("3333333333333333", "Phone"), {phone, desk}));
    EXPECT_FALSE(linkedAlready(computer("2222222222222222", "Desk"), {}));
    // Differs from the stored id in the last of the 16 characters, so a shorter common beginning
    // is not enough.
    EXPECT_FALSE(linkedAlready(computer("222222222222222A", "Case"), {desk}));
}

}  // namespace
}  // namespace tw::test
