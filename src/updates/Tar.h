#pragma once

#include "updates/Install.h"

#include <QStringList>

#include <atomic>
#include <functional>

namespace tw {

// Takes one line tar printed (without its newline); a problem ends the run with it.
using TarLine = std::function<Problem(const QString& line)>;

// Runs tar with arguments, never through a shell, for at most two minutes, handing each line of
// its output to onLine as it comes (none: the output is dropped). Setting stop from another thread
// ends the run. Blocks: not for the GUI thread.
Problem runTar(const QStringList& arguments, const TarLine& onLine, const std::atomic<bool>* stop);

}  // namespace tw
