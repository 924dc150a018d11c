#pragma once
// Unpacking without spilling or clashing: whether an archive's entries need a
// wrapping folder, and a name that is free in a destination folder.
#include "Core/Engine/ArchiveEngine.h"

#include <filesystem>
#include <string>

namespace Core::SmartExtraction {

// True unless exactly one entry sits at the top level (no parent, or the root
// as parent; the root itself not counted).
bool needsContainer(const ArchiveItemMap& entries);

// `name` when nothing (not even a dangling symlink) bears it in `folder`;
// otherwise the first free "<base> N.<ext>" for a file with base and
// extension (a tar double extension such as "tar.gz" stays together), or
// "<name> N" for a folder or a name without extension, N = 2, 3, ...
// Only looks; the name is free at the moment of the check.
std::string freeName(const std::string& name, const std::filesystem::path& folder, bool isDirectory);

}  // namespace Core::SmartExtraction
