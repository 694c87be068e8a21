// Runs in a keyring of its own (SERVICES secrets), which it leaves locked.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "storage/KeyProcess.h"
#include "storage/Store.h"
#include "support/TempDir.h"

namespace tw {
namespace {

using test::publicKeyIn;
using test::run;
using test::TempDir;

constexpr const char* service = "com.tallowen.twinshelf.mac";

TEST(ComputerKey, LockedKeyringIsAFailureNotAMissingItem) {
    TempDir dir;
    std::string stored = publicKeyIn(dir / "data");
    ASSERT_EQ(stored.size(), 64u);
    ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                          "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                          "array:objpath:/org/freedesktop/secrets/aliases/default >/dev/null"),
              0);
    std::string account = Store(StorePlace::given(dir / "data")).keyAccount();
    EXPECT_EQ(run({KEY_HELPER, "find", service, account}).output, "failed");
    std::string first = publicKeyIn(dir / "data");
    EXPECT_EQ(first.size(), 64u);
    EXPECT_NE(first, stored);  // a key for this run; the stored one is neither replaced nor doubled
    EXPECT_NE(publicKeyIn(dir / "data"), first);
    std::string command = "secret-tool search --all service " + std::string(service) + " account " + account +
                          " 2>/dev/null | grep -c '^label'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    char count[16] = {};
    EXPECT_TRUE(fgets(count, sizeof count, pipe));
    pclose(pipe);
    EXPECT_EQ(std::string(count), "1\n");
}

}  // namespace
}  // namespace tw
