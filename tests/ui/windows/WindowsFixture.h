/*
 * Gives each window test a model over its own temporary folder, plus helpers that build devices
 * and pairs and feed in engine reports. Helpers that write to the store reload the model
 * afterwards, since it would not see the change otherwise. Derived fixtures that override SetUp()
 * must call this one first.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "QtWaiting.h"
#include "TestModel.h"
#include "model/AppModel.h"
#include "storage/Store.h"
#include "support/TempDir.h"

namespace tw::test {

// One model over a fresh data folder, its login item in a folder of its own.
class WindowsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        LaunchOptions options;
        options.data = (dir / "data").string();
        model = std::make_unique<TestModel>(options);
    }
    // The model goes while its folders and the config variable are still in place.
    void TearDown() override {
        model.reset();
        ::unsetenv("XDG_CONFIG_HOME");
    }

    static Phone device(const std::string& id, const std::string& name, bool computer = false) {
        Phone phone;
        phone.id = id;
        phone.name = name;
        phone.custom = name;
        phone.model = computer ? "Mac" : "iPhone15,2";
        phone.computer = computer;
        return phone;
    }
    void link(const Phone& phone) {
        model->store().putPhone(phone);
        model->reload();
    }
    // For example, id "x" yields the phone path "/Docs/x". The local folder is only named here,
    // not created.
    void addPair(const std::string& id, const std::string& phoneId, const std::string& local) {
        Pair pair;
        pair.id = id;
        pair.phoneId = phoneId;
        pair.phonePath = "/Docs/" + id;
        pair.phoneTitle = id;
        pair.localPath = (dir / local).string();
        model->store().putPair(pair);
        model->reload();
    }
    // Reports as the sync thread would; they reach the model through the GUI thread's queue.
    void reportState(const std::string& pairId, const PairState& state) {
        model->engineCallbacks().onPairState(pairId, state);
        settle();
    }
    // Unlike reportState() this does not settle, so the caller must do so before reading the
    // result.
    void reportProgress(const PairProgress& progress) { model->engineCallbacks().onPairProgress(progress); }
    static void settle() {
        // Handling one event can post another, so several rounds are run.
        for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
    }

    // Declared before the model, so the folder outlives it.
    TempDir dir;
    std::unique_ptr<AppModel> model;
};

}  // namespace tw::test
