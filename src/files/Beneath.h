#pragma once

#include <string>
#include <string_view>

// File operations inside a pair folder stay beneath it: a relative path that
// came from a peer, a listing or a base file is checked just before it is
// used, and no symbolic link inside the folder leads an operation elsewhere.
namespace tw::LocalFiles {

// True when `relative` is empty or made of real names only (no empty, ".",
// ".." component, no NUL), and no folder on the way to its last component is
// a symbolic link or other non-folder. A missing folder on the way is fine:
// nothing can be reached through it.
bool beneath(const std::string& root, std::string_view relative);

// Creates the folder `relative` below `root` with its missing parents, one
// component at a time without following a symbolic link; true when a real
// folder stands there afterwards.
bool makeFolderBeneath(const std::string& root, std::string_view relative);
// The same below a folder already open as `rootFd`.
bool makeFolderBeneath(int rootFd, std::string_view relative);

// Opens the folder `relative` below `root` (the root itself when empty) for
// reading, following no symbolic link below the root; -1 when it cannot, or
// when `relative` is not made of real names only.
int openFolderBeneath(const std::string& root, std::string_view relative);

// Opens `relative` (real names only) below the folder open as `rootFd`, the
// folder itself when empty, with open(2) `flags`, resolved at this very
// moment: a symbolic link on the way is followed only while it stays below
// that folder, an absolute one never. -1 with errno set otherwise: EXDEV or
// ELOOP for a way out. Without the kernel's help no link is followed at all.
int openBeneath(int rootFd, std::string_view relative, int flags);
// The same, following no symbolic link at all, on the way or at the end:
// ELOOP for a link.
int openWithoutLinks(int rootFd, std::string_view relative, int flags);

}  // namespace tw::LocalFiles
