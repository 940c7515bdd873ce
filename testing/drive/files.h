#pragma once
// Files and folders as a driver of the launcher handles them: whole reads that share with the
// launcher's writers, trees removed and copied.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace drive {

// Removes a folder tree (or a file), read-only entries too; best effort.
void RemoveTree(const std::string& path);
base::Error CopyTree(const std::string& from, const std::string& to);
// The names in a folder, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& dir);
std::optional<std::string> ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::string& data);
bool IsDirectory(const std::string& path);
bool Exists(const std::string& path);

}  // namespace drive
