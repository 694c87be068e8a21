/*
 * Binds each command to the application model through a small lambda, so that the holder of the
 * struct needs only plain callables.
 */
#include "ui/windows/DeviceActions.h"

#include "model/AppModel.h"

namespace tw {

DeviceActions DeviceActions::of(AppModel& model) {
    DeviceActions actions;
    // The lambdas hold the model by reference, so it must outlive every copy of the returned
    // struct.
    actions.renamePhone = [&model](const std::string& id) { model.renamePhone(id); };
    actions.unlinkPhone = [&model](const std::string& id) { model.unlinkPhone(id); };
    actions.openFolder = [&model](const std::string& id) { model.openFolder(id); };
    actions.allowDeletes = [&model](const std::string& id) { model.allowDeletes(id); };
    actions.removePair = [&model](const std::string& id) { model.removePair(id); };
    actions.renameOnPhone = [&model](const std::string& id) { model.renameOnPhone(id); };
    actions.syncNow = [&model] { model.engine().syncNow(); };
    return actions;
}

}  // namespace tw
