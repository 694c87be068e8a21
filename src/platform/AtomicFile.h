#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Whole small files: the data folder's JSON files.
namespace tw {

// The whole contents of a regular file; nullopt when it cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// Replaces the file at once: writes a temporary file beside it, flushes it to
// disk and renames it over the target, so a reader sees the old or the new
// contents, never a part. False (and the old file untouched) on any failure.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view contents);

// Removes the temporary files that writes of the folder's files left behind
// when the process died in the middle; for a folder no one writes in meanwhile.
void removeLeftoverTemporaries(const std::filesystem::path& folder);

}  // namespace tw
