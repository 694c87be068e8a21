/*
 * Checks what the command line decides before the app starts: which store it opens, whether the
 * first run registers the login item and whether updates are on. The arguments pass through
 * LaunchOptions::parse and LaunchChoices::of, and the outcome is compared with a StorePlace built
 * directly.
 */
#include "app/LaunchChoices.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(LaunchChoices, ADataFolderOnTheCommandLineRunsApartFromTheUsersOwn) {
    struct Case {
        const char* why;
        std::vector<std::string> arguments;
        StorePlace store;
        AppModel::FirstRun firstRun;
        bool updates;
    };
    // The named folder is given with a trailing slash and must still equal the place made without
    // one.
    const Case cases[] = {
        {"no data folder: the user's own, which registers the login item and updates itself",
         {"twinshelf"},
         StorePlace::userData(),
         AppModel::FirstRun::registerLoginItem,
         true},
        {"an empty --data= names no folder",
         {"twinshelf", "--data="},
         StorePlace::userData(),
         AppModel::FirstRun::registerLoginItem,
         true},
        {"a named folder keeps its own key and leaves the login item and the updates alone",
         {"twinshelf", "--data=/tmp/elsewhere/"},
         StorePlace::given("/tmp/elsewhere"),
         AppModel::FirstRun::leaveLoginItem,
         false},
    };
    for (const Case& c : cases) {
        const LaunchChoices choices = LaunchChoices::of(LaunchOptions::parse(c.arguments));
        EXPECT_EQ(choices.store.folder, c.store.folder) << c.why;
        EXPECT_EQ(choices.store.keyAccount, c.store.keyAccount) << c.why;
        EXPECT_EQ(choices.firstRun, c.firstRun) << c.why;
        EXPECT_EQ(choices.updates, c.updates) << c.why;
    }
    // The cases would also pass if both places shared one key account, so their difference is
    // checked on its own.
    EXPECT_NE(StorePlace::given("/tmp/elsewhere").keyAccount, StorePlace::userData().keyAccount);
}

}  // namespace
}  // namespace tw
