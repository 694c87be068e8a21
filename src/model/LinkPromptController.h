#pragma once

#include <QObject>
#include <QString>

#include "model/PromptWait.h"

namespace tw {

struct LinkRequest;

// The one floating prompt at a time that asks the user to link a computer or
// to allow a passcode reset. This object holds what the prompt shows and its
// pending answer; the prompt window follows it through `changed`.
class LinkPromptController : public QObject {
    Q_OBJECT
public:
    enum class Kind { link, reset };

    // Another prompt open: answered no at once, the open one stays.
    void show(const LinkRequest& request, AnswerCallback answer);
    void showReset(const QString& name, const QString& code, bool folder, AnswerCallback answer);
    // Delivers the pending answer, if any, and closes the prompt.
    void finish(bool answer);

    bool isOpen() const { return pending != nullptr; }
    Kind kind() const { return kindValue; }
    const QString& name() const { return nameValue; }
    // Kept after the prompt closed.
    const QString& code() const { return codeValue; }
    bool folder() const { return folderValue; }

signals:
    void changed();

private:
    void open(Kind kind, const QString& name, const QString& code, bool folder, AnswerCallback answer);

    // Main thread only.
    AnswerCallback pending;
    Kind kindValue = Kind::link;
    QString nameValue;
    QString codeValue;
    bool folderValue = false;
};

}  // namespace tw
