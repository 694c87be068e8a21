#pragma once

#include "app/AppCore.h"
#include "model/AppModel.h"

namespace tw::test {

struct CoreOfTest {
    AppCore core;
};

// A model over a core of its own, built as the shell builds them; the model goes before the core.
class TestModel : private CoreOfTest, public AppModel {
public:
    explicit TestModel(const LaunchOptions& options)
        : CoreOfTest{AppCore::build(options)}, AppModel(core.parts(), options) {}
};

}  // namespace tw::test
