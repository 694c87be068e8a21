#pragma once

#include <filesystem>
#include <string>

namespace tw::test {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return root; }
    std::filesystem::path operator/(const std::string& relative) const { return root / relative; }

private:
    std::filesystem::path root;
};

// Writes a file (creating its parent folders) with the given contents.
void writeFile(const std::filesystem::path& path, const std::string& contents);

// The whole contents of a file, or "" when it cannot be read.
std::string readFile(const std::filesystem::path& path);

}  // namespace tw::test
