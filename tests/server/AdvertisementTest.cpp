// Runs with a private mDNS daemon in a network namespace of its own.
#include "ServerFixture.h"
#include "link/Discovery.h"

namespace tw::test {
namespace {

// Browses again and again until `accept` holds: a registration takes about a
// second to show, a withdrawal about as long to vanish.
std::vector<BonjourService> browseUntil(
    const std::function<bool(const std::vector<BonjourService>&)>& accept) {
    const auto deadline = Clock::now() + 20s;
    std::vector<BonjourService> services;
    do {
        services = Discovery::browse(500);
        if (accept(services)) break;
    } while (Clock::now() < deadline);
    return services;
}

const BonjourService* named(const std::vector<BonjourService>& services, const std::string& name) {
    for (const auto& s : services)
        if (s.instance == name) return &s;
    return nullptr;
}

using Advertisement = ServerFixture;

TEST_F(Advertisement, TheRunningServerIsFoundWithItsPortAndRecordUntilItStops) {
    server->start({});
    ASSERT_NE(server->port(), 0);
    const std::string id = hex(crypto::sha256(serverKey()));
    const std::string instance = "Twinshelf-" + id.substr(0, 8);

    auto services = browseUntil([&](const auto& found) { return named(found, instance) != nullptr; });
    const BonjourService* own = named(services, instance);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->port, server->port());
    EXPECT_EQ(own->address, "127.0.0.1");
    const std::map<std::string, std::string> txt = {
        {"v", "1"}, {"id", id.substr(0, 16)}, {"k", "pc"}, {"n", store.computerName()}, {"m", "Mac"}};
    EXPECT_EQ(own->txt, txt);

    server->stop();
    services = browseUntil([&](const auto& found) { return named(found, instance) == nullptr; });
    EXPECT_FALSE(named(services, instance));
}

}  // namespace
}  // namespace tw::test
