#pragma once
// Update fixtures made at test time: key pairs, fake installed trees with
// their manifest, packages (zip, through python3) with hostile extras, and
// signatures.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace UpdateFixtures {

namespace fs = std::filesystem;

struct KeyPair {
    fs::path privateKey;  // PEM
    fs::path publicKey;   // PEM
};
KeyPair makeKeyPair(const fs::path& folder, const std::string& name);

// A tree of `version`: bin/zolvane (a shell script that appends its version
// to the file named by $ZOLVANE_TEST_MARKER), a library with a relative
// link, a text, the key, the hand-off helper when given, and bundle.json.
void makeTree(const fs::path& tree, const std::string& version, const fs::path& publicKey,
              const std::optional<fs::path>& handoff = std::nullopt);

// Extra raw entries: name, content; a name ending in "/" is a folder, and
// "link:" before the content makes a symbolic link.
using Extras = std::vector<std::pair<std::string, std::string>>;
// Zips `tree` under `folderName`/ (modes and links kept) plus the extras.
void pack(const fs::path& tree, const fs::path& zip, const Extras& extras = {},
          const std::string& folderName = "Zolvane");

// The 64-byte Ed25519 signature of the file's SHA-512.
std::vector<std::uint8_t> sign(const fs::path& file, const fs::path& privateKey);
void writeSignature(const fs::path& file, const fs::path& privateKey);

// A digest of everything in the tree (paths, types, modes, contents, links).
std::string treeHash(const fs::path& tree);

}  // namespace UpdateFixtures
