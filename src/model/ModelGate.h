#pragma once

#include <QMetaObject>

#include <mutex>

#include "model/AppModel.h"

namespace tw {

// What the core's threads hold instead of the model: posting through it after
// the model is gone does nothing.
struct ModelGate {
    std::mutex lock;  // guards model
    AppModel* model = nullptr;

    template <typename Work>
    void post(Work work) {
        std::lock_guard held(lock);
        if (model)
            QMetaObject::invokeMethod(
                model, [m = model, work = std::move(work)] { work(*m); }, Qt::QueuedConnection);
    }

    template <typename Work>
    bool runHere(Work work) {
        std::lock_guard held(lock);
        if (!model) return false;
        work(*model);
        return true;
    }

    void close() {
        std::lock_guard held(lock);
        model = nullptr;
    }
};

}  // namespace tw
