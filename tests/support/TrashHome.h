#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "support/TempDir.h"

namespace tw::test {

// GLib reads HOME and XDG_DATA_HOME once, so a test program that moves things
// to the Trash registers this environment, which points both at a temporary
// home before any test runs.
class TrashHome : public ::testing::Environment {
public:
    void SetUp() override {
        home = std::make_unique<TempDir>();
        ::setenv("HOME", home->path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home->path() / "data").c_str(), 1);
    }
    void TearDown() override { home.reset(); }
    // Where trashed items land.
    static std::filesystem::path files() { return home->path() / "data/Trash/files"; }
    static inline std::unique_ptr<TempDir> home;
};

}  // namespace tw::test
