#pragma once
// Installing an update, shared by the application and the hand-off helper.
// Plain C++ (OpenSSL, the 7-Zip kit, nlohmann-json): no Qt.
//
// An updatable install is a tree laid out as
//     <tree>/bin/zolvane
//     <tree>/libexec/zolvane/zolvane-update-handoff
//     <tree>/bundle.json          version and every entry: path, type, size,
//                                 SHA-256, mode, link target
//     <tree>/update/ed25519.pub   the key releases are signed with (PEM)
// A package is a zip holding such a tree as "Zolvane/", published with a
// detached signature: 64 raw bytes, Ed25519 over the package's SHA-512.
//
//   UpdateInstall.cpp        trees, manifests, signatures, unpacking, checks
//   UpdateInstall+Swap.cpp   the staged copy and the exchange with the target
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace UpdateInstall {

namespace fs = std::filesystem;

inline constexpr const char* kManifestName = "bundle.json";
inline constexpr const char* kPublicKeyPath = "update/ed25519.pub";
inline constexpr const char* kTreeName = "Zolvane";
inline constexpr const char* kHandoffPath = "libexec/zolvane/zolvane-update-handoff";
inline constexpr const char* kProgramPath = "bin/zolvane";

// A failure with a description for "Auto-update failed: …".
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The package holds no tree to install.
class TreeNotFound : public Error {
public:
    using Error::Error;
};

using Digest = std::array<std::uint8_t, 64>;

// The updatable tree of a program file: the folder above its "bin/" when it
// holds both the manifest and the key; none for a package-managed install.
std::optional<fs::path> installedTree(const fs::path& programFile);

// SHA-512 of a file, read in pieces.
Digest sha512OfFile(const fs::path& file);
std::string hex(const std::uint8_t* bytes, std::size_t size);
std::optional<Digest> digestFromHex(const std::string& text);

// Throws Error unless `signature` (exactly 64 bytes) is the Ed25519
// signature by the PEM public key in `publicKeyFile` of `digest`.
void verifySignature(const fs::path& publicKeyFile, const Digest& digest, const std::vector<std::uint8_t>& signature);
std::vector<std::uint8_t> readSignatureFile(const fs::path& file);

// Unpacks the zip into `into` (created 0700 when missing). Any entry that is
// absolute or climbs out with "..", and any extraction error, throws Error.
void unpack(const fs::path& package, const fs::path& into);

// The tree to install inside an unpacked package: the first folder named
// "Zolvane" that holds a manifest, else the last folder holding one (folders
// visited in name order; a tree is not searched further). None when absent.
std::optional<fs::path> locateTree(const fs::path& folder);

// The manifest of a tree as it is on disk (bundle.json itself left out).
nlohmann::json makeManifest(const fs::path& tree, const std::string& version);
// Writes <tree>/bundle.json for the tree as it is.
void writeManifest(const fs::path& tree, const std::string& version);

// Throws Error unless the new tree is exactly what its manifest says (every
// entry, nothing unlisted, links relative and inside), carries `version`, and
// holds the same key as the installed tree.
void checkTree(const fs::path& newTree, const fs::path& installedTree, const std::string& version);

// ---- The swap (UpdateInstall+Swap.cpp) ----

// Copies the tree (modes and links kept, nothing followed) and syncs it.
void copyTree(const fs::path& from, const fs::path& to);
// Copies `newTree` beside `target` as "<target>.new-<UUID>", exchanges the two
// atomically (renameat2 RENAME_EXCHANGE) and deletes the old tree. Before the
// exchange a failure removes the staging copy and leaves the target alone.
void replaceTree(const fs::path& newTree, const fs::path& target);
// Removes a folder's content and the folder, never following links.
void removeTree(const fs::path& folder) noexcept;
std::string newUuid();

}  // namespace UpdateInstall
