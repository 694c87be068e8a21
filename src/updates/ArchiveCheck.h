#pragma once

#include "updates/Install.h"

#include <atomic>

namespace tw {

// A release is a few hundred files and tens of MB; an archive past these bounds is refused.
constexpr qsizetype kMaxArchiveEntries = 20000;
constexpr qint64 kMaxUnpackedBytes = qint64(1) << 30;

// Lists the archive with tar and refuses it, before anything is extracted, when it has more than
// kMaxArchiveEntries entries or its files add up to more than kMaxUnpackedBytes; when an entry is
// absolute, has a ".." component, lies behind a link of the archive, or is anything but a file, a
// folder or a link that stays inside the archive. Setting stop from another thread ends the
// listing. Blocks: not for the GUI thread.
Problem checkArchive(const QString& archive, const std::atomic<bool>* stop = nullptr);

}  // namespace tw
