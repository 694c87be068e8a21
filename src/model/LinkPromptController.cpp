/*
 * Keeps one prompt's contents and its answer callback; a stored callback is what marks the prompt
 * as open, and each opening or closing emits `changed`.
 */
#include "model/LinkPromptController.h"

#include <utility>

#include "server/PeerServer.h"

namespace tw {

void LinkPromptController::show(const LinkRequest& request, AnswerCallback answer) {
    open(Kind::link, QString::fromStdString(request.name), QString::fromStdString(request.code), false,
         std::move(answer));
}

void LinkPromptController::showReset(const QString& name, const QString& code, bool folder,
                                     AnswerCallback answer) {
    open(Kind::reset, name, code, folder, std::move(answer));
}

void LinkPromptController::open(Kind kind, const QString& name, const QString& code, bool folder,
                                AnswerCallback answer) {
    if (pending) {
        // Each request gets an answer, so whoever asked is not left waiting behind the open
        // prompt.
        answer(false);
        return;
    }
    pending = std::move(answer);
    kindValue = kind;
    nameValue = name;
    codeValue = code;
    folderValue = folder;
    emit changed();
}

void LinkPromptController::finish(bool answer) {
    if (!pending) return;
    // Emptied before the call, so the prompt already counts as closed inside the callback, and a
    // second finish() from there does nothing.
    const AnswerCallback deliver = std::exchange(pending, nullptr);
    deliver(answer);
    emit changed();
}

}  // namespace tw
