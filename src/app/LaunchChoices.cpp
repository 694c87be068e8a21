#include "app/LaunchChoices.h"

namespace tw {

LaunchChoices LaunchChoices::of(const LaunchOptions& options) {
    // "--data=" with nothing after it names no folder.
    if (!options.data || options.data->empty()) return LaunchChoices{StorePlace::userData()};
    return LaunchChoices{StorePlace::given(*options.data), AppModel::FirstRun::leaveLoginItem, false};
}

}  // namespace tw
