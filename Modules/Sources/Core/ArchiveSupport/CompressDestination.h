#pragma once
// Names for new archives: the name made from the items being compressed, and a
// path for it that overwrites nothing, split-volume sets included.
#include <filesystem>
#include <string>
#include <vector>

namespace Core::CompressDestination {

// One item: its name without its last extension, then "." + ext (".bashrc"
// gives ".bashrc.zip", "dump.tar.gz" gives "dump.tar.zip"). No item or
// several: the destination folder's name, then "." + ext.
std::string name(const std::vector<std::filesystem::path>& files, const std::filesystem::path& target,
                 const std::string& ext);

// `named` in `folder` when free, else "stem 2.ext", "stem 3.ext", ... (just
// "name 2" for a name without an extension). A name counts as taken when
// anything exists at it or when split volumes of it ("name.001") exist. Nothing
// is reserved: two callers may receive the same free name.
std::filesystem::path unique(const std::string& named, const std::filesystem::path& folder);

}  // namespace Core::CompressDestination
