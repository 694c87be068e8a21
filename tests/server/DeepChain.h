#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace tw::test {

// A chain of `depth` folders, each named `name` inside the one before, below
// `top`; made and removed one level at a time through descriptors, since
// std::filesystem holds a descriptor per level and paths this long exceed
// what the system takes.
inline bool makeChain(const std::filesystem::path& top, const std::string& name, int depth) {
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; fd >= 0 && i < depth; ++i) {
        const int next = ::mkdirat(fd, name.c_str(), 0755) == 0
                             ? ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        ::close(fd);
        fd = next;
    }
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Removes such a chain, holding nothing but empty folders: the second level
// moves up in place of the first, which is empty then.
inline void removeChain(const std::filesystem::path& top, const std::string& name) {
    const std::filesystem::path first = top / name, spare = top / "spare";
    while (::rename((first / name).c_str(), spare.c_str()) == 0) {
        ::rmdir(first.c_str());
        ::rename(spare.c_str(), first.c_str());
    }
    ::rmdir(first.c_str());
}

}  // namespace tw::test
