#pragma once

#include "app/AppCore.h"
#include "app/LaunchChoices.h"
#include "model/AppModel.h"

namespace tw::test {

struct CoreOfTest {
    explicit CoreOfTest(const LaunchOptions& options)
        : choices(LaunchChoices::of(options)), core(AppCore::build(choices.store)) {}
    LaunchChoices choices;
    AppCore core;
};

// A model over a core of its own, built as the shell builds them; the model goes before the core.
class TestModel : private CoreOfTest, public AppModel {
public:
    explicit TestModel(const LaunchOptions& options)
        : CoreOfTest(options), AppModel(core.parts(), options, choices.firstRun) {}
};

}  // namespace tw::test
