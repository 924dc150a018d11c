/*
 * Checks an update package, unpacks it and compares the unpacked tree with its manifest; it also
 * writes that manifest for a new tree. verifySignature takes the digest from sha512OfFile and the
 * bytes from readSignatureFile, and locateTree finds the program's tree in a folder such as unpack
 * fills. makeManifest and checkTree both build on scan, so the writing and the checking side
 * describe a tree in the same terms. File contents are read through readPieces, and the checks
 * report a refusal by throwing Error. No state is kept between calls.
 */
#include "UpdateInstall/UpdateInstall.h"

#include "SevenZipKit/SevenZipArchive.h"
#include "SevenZipKit/SevenZipError.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace UpdateInstall {

namespace {

constexpr std::size_t kReadPiece = 1 << 20;

// Closes the descriptor however readPieces is left, including by an exception thrown from its
// callback.
struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Refuses a link as the last path component and anything but a regular file. The caller owns the
// returned descriptor.
int openForReading(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw Error("cannot open " + file.filename().string() + ": " + std::strerror(errno));
    struct stat st {};
    // Asks the open descriptor, not the path, so the answer holds for the very file that will be
    // read even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Error(file.filename().string() + " is not a regular file");
    }
    return fd;
}

// Hands the file to `feed` in pieces of at most 1 MiB, so large files are never held whole. An
// empty file gives no call at all, and `feed` may throw to stop early.
template <typename Feed>
void readPieces(const fs::path& file, Feed feed) {
    FileCloser in{openForReading(file)};
    std::vector<unsigned char> buffer(kReadPiece);
    for (;;) {
        const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Error("cannot read " + file.filename().string() + ": " + std::strerror(errno));
        if (n == 0) break;
        feed(buffer.data(), static_cast<std::size_t>(n));
    }
}

std::string digestHex(const EVP_MD* md, const fs::path& file) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) throw Error("cannot compute a digest");
    readPieces(file, [&](const unsigned char* data, std::size_t size) { EVP_DigestUpdate(ctx.get(), data, size); });
    // Large enough for the longest digest; `length` tells how much was filled, 32 bytes for
    // SHA-256 and so 64 hex digits.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), out, &length);
    return hex(out, length);
}

std::vector<std::uint8_t> readSmallFile(const fs::path& file, std::size_t limit) {
    std::vector<std::uint8_t> bytes;
    readPieces(file, [&](const unsigned char* data, std::size_t size) {
        // Tested before the piece is added, so memory stays bounded however long the file is. With
        // a limit of 64, a file of 64 bytes passes and one of 65 throws.
        if (bytes.size() + size > limit) throw Error(file.filename().string() + " is too large");
        bytes.insert(bytes.end(), data, data + size);
    });
    return bytes;
}

// Whether an archive or manifest path is absolute or has ".." as a whole piece, with both slashes
// taken as separators. "a/..\b" escapes, "a..b" does not. An empty path counts as staying inside,
// so a caller that needs a name must test for that itself.
bool escapes(const std::string& path) {
    if (path.empty()) return false;
    if (path[0] == '/' || path[0] == '\\') return true;
    std::string piece;
    std::istringstream in(path);
    while (std::getline(in, piece, '/')) {
        std::string part;
        std::istringstream inner(piece);
        while (std::getline(inner, part, '\\'))
            if (part == "..") return true;
    }
    return false;
}

// What scan records about one entry. `size` and `sha256` are filled only for files and `link` only
// for links; `mode` stays 0 for links.
struct Entry {
    std::string type;  // "file", "directory", "link"
    std::uint64_t size = 0;
    std::string sha256;
    unsigned mode = 0;
    std::string link;
};

// Every entry below `tree` by its relative path, bundle.json left out.
std::map<std::string, Entry> scan(const fs::path& tree) {
    std::map<std::string, Entry> entries;
    std::error_code ec;
    // Links to folders are not entered by default, so a link is recorded as itself and nothing
    // outside the tree is scanned through it.
    for (auto it = fs::recursive_directory_iterator(tree, fs::directory_options::none, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path relative = it->path().lexically_relative(tree);
        // Only the manifest at the top is left out, since it cannot contain its own digest; a file
        // of that name deeper down has a longer relative path and is recorded.
        if (relative == kManifestName) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) throw Error("cannot read " + relative.string());
        Entry entry;
        // Keeps the set-ID and sticky bits, which checkTree needs to see in order to refuse them.
        entry.mode = st.st_mode & 07777;
        if (S_ISLNK(st.st_mode)) {
            entry.type = "link";
            entry.mode = 0;
            std::error_code linkError;
            entry.link = fs::read_symlink(it->path(), linkError).string();
            if (linkError) throw Error("cannot read the link " + relative.string());
        } else if (S_ISDIR(st.st_mode)) {
            entry.type = "directory";
        } else if (S_ISREG(st.st_mode)) {
            entry.type = "file";
            entry.size = static_cast<std::uint64_t>(st.st_size);
            entry.sha256 = digestHex(EVP_sha256(), it->path());
        } else {
            throw Error("the special file " + relative.string() + " cannot be installed");
        }
        entries.emplace(relative.generic_string(), std::move(entry));
    }
    if (ec) throw Error("cannot list " + tree.filename().string() + ": " + ec.message());
    return entries;
}

// Whether a link at `at` (relative to the tree) pointing at `target` stays
// inside the tree.
bool linkStaysInside(const std::string& at, const std::string& target) {
    if (target.empty() || target[0] == '/') return false;
    // A link's target is read from the folder holding the link. For "bin/a", the target "../lib/x"
    // goes from "bin" to the top and on to "lib/x", which is inside; "../../x" meets a second ".."
    // at the top and is refused.
    fs::path resolved = fs::path(at).parent_path();
    for (const auto& piece : fs::path(target)) {
        if (piece == "..") {
            if (resolved.empty()) return false;
            resolved = resolved.parent_path();
        } else if (piece != "." && !piece.empty()) {
            resolved /= piece;
        }
    }
    return true;
}

}  // namespace

std::string hex(const std::uint8_t* bytes, std::size_t size) {
    // Lower case matters: checkTree compares digests as plain text, so a manifest with upper-case
    // digits would not match.
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

// Reads 64 bytes from exactly 128 hex digits in either letter case; any other length or character
// gives nothing.
std::optional<Digest> digestFromHex(const std::string& text) {
    if (text.size() != 128) return std::nullopt;
    Digest digest{};
    for (std::size_t i = 0; i < 64; ++i) {
        unsigned value = 0;
        if (std::sscanf(text.c_str() + 2 * i, "%2x", &value) != 1) return std::nullopt;
        // sscanf alone is too lenient, as it skips blanks and accepts a sign: "+5" would be read
        // as 5. Both characters must therefore be hex digits themselves.
        const char a = text[2 * i], b = text[2 * i + 1];
        if (!std::isxdigit(static_cast<unsigned char>(a)) || !std::isxdigit(static_cast<unsigned char>(b)))
            return std::nullopt;
        digest[i] = static_cast<std::uint8_t>(value);
    }
    return digest;
}

// Answers the folder above "bin" when it holds both a manifest and a public key: /opt/app/bin/tool
// gives /opt/app. A file system error counts as not installed.
std::optional<fs::path> installedTree(const fs::path& programFile) {
    const fs::path bin = programFile.parent_path();
    if (bin.filename() != "bin") return std::nullopt;
    const fs::path tree = bin.parent_path();
    std::error_code ec;
    if (fs::is_regular_file(tree / kManifestName, ec) && fs::is_regular_file(tree / kPublicKeyPath, ec)) return tree;
    return std::nullopt;
}

// These raw 64 bytes, not their hex text, are the message verifySignature checks.
Digest sha512OfFile(const fs::path& file) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr) != 1) throw Error("cannot compute a digest");
    readPieces(file, [&](const unsigned char* data, std::size_t size) { EVP_DigestUpdate(ctx.get(), data, size); });
    Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    return digest;
}

// A longer file throws here; a shorter one is returned as it is and refused by verifySignature.
std::vector<std::uint8_t> readSignatureFile(const fs::path& file) { return readSmallFile(file, 64); }

void verifySignature(const fs::path& publicKeyFile, const Digest& digest, const std::vector<std::uint8_t>& signature) {
    if (signature.size() != 64) throw Error("the update's signature is missing or malformed");
    const std::vector<std::uint8_t> pem = readSmallFile(publicKeyFile, 4096);
    // The BIO reads from `pem` in place, so `pem` must outlive it; being declared first, it is
    // destroyed last.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    // A missing, unreadable or non-Ed25519 key ends here, before any verification is set up with
    // it.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) throw Error("the installed update key cannot be read");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 signs its message whole: the message is the package's digest.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) != 1) {
        throw Error("the update's signature does not match the installed key");
    }
}

// Checks all names and entries before creating or writing anything, so a refused package leaves no
// files behind.
void unpack(const fs::path& package, const fs::path& into) {
    try {
        SevenZipKit::SevenZipArchive archive(package);
        for (const auto& name : archive.storedNames()) {
            // The stored bytes are checked as well as the decoded path, because a separator or
            // ".." might show in only one of the two.
            const std::string raw(name.bytes.begin(), name.bytes.end());
            if (escapes(name.path) || escapes(raw))
                throw Error("the package holds an entry outside its folder: " + name.path);
        }
        for (const auto& entry : archive.entries()) {
            if (escapes(entry.path)) throw Error("the package holds an entry outside its folder: " + entry.path);
            if (entry.isEncrypted) throw Error("the package holds an encrypted entry");
        }
        // A folder that already exists is used as it is.
        if (::mkdir(into.c_str(), 0700) != 0 && errno != EEXIST)
            throw Error("cannot create the folder to unpack into: " + std::string(std::strerror(errno)));
        archive.extractEveryEntry(into);
    } catch (const Error&) {
        // Rethrown unchanged so that the messages above are not wrapped a second time below.
        throw;
    } catch (const std::exception& e) {
        throw Error(std::string("the package cannot be unpacked: ") + e.what());
    }
}

// Searches below `folder`, which is not itself tested, for folders holding a regular manifest
// file. One named kTreeName ends the search; otherwise the last one found is returned, so of "a"
// and "b" it is "b". Nothing is returned when there is none.
std::optional<fs::path> locateTree(const fs::path& folder) {
    std::optional<fs::path> last;
    std::vector<fs::path> pending{folder};
    // Depth first in name order, so the first and last are well defined.
    std::function<bool(const fs::path&)> visit = [&](const fs::path& dir) -> bool {
        std::vector<fs::path> children;
        std::error_code ec;
        for (const auto& child : fs::directory_iterator(dir, ec)) children.push_back(child.path());
        std::sort(children.begin(), children.end());
        for (const fs::path& child : children) {
            struct stat st {};
            // lstat keeps the search from following links, which could lead out of the folder or
            // round in circles.
            if (::lstat(child.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            struct stat manifest {};
            if (::lstat((child / kManifestName).c_str(), &manifest) == 0 && S_ISREG(manifest.st_mode)) {
                last = child;
                if (child.filename() == kTreeName) return true;
                // A tree that has been found is not searched for further trees inside it.
                continue;
            }
            // Passes the early end up through every level of the recursion.
            if (visit(child)) return true;
        }
        return false;
    };
    visit(folder);
    return last;
}

// Lists the entries in path order, since scan returns a sorted map, so the same tree gives the
// same list. Modes are stored as plain numbers: 0755 appears as 493.
nlohmann::json makeManifest(const fs::path& tree, const std::string& version) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& [path, entry] : scan(tree)) {
        nlohmann::json item{{"path", path}, {"type", entry.type}};
        if (entry.type == "file") {
            item["size"] = entry.size;
            item["sha256"] = entry.sha256;
        }
        if (entry.type == "link")
            item["link"] = entry.link;
        else
            item["mode"] = entry.mode;
        files.push_back(std::move(item));
    }
    return {{"version", version}, {"files", files}};
}

void writeManifest(const fs::path& tree, const std::string& version) {
    const fs::path target = tree / kManifestName;
    const fs::path temporary = tree / ".bundle.json.new";
    // Built before the temporary file is created inside the tree, since scan would otherwise list
    // that file as well.
    const std::string text = makeManifest(tree, version).dump(2);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text << '\n';
        if (!out) throw Error("cannot write " + target.string());
    }
    fs::permissions(temporary, fs::perms(0644));
    // The stream is closed by the end of its block, and the rename then replaces an older manifest
    // in one step.
    fs::rename(temporary, target);
}

// Requires the tree and its manifest to agree in both directions: each listed entry must exist as
// described, and each entry on disk must be listed. It returns silently on success and throws at
// the first difference.
void checkTree(const fs::path& newTree, const fs::path& installed, const std::string& version) {
    nlohmann::json manifest;
    try {
        // At most 64 MiB are read.
        const std::vector<std::uint8_t> bytes = readSmallFile(newTree / kManifestName, 64 << 20);
        manifest = nlohmann::json::parse(bytes.begin(), bytes.end());
    } catch (const Error&) {
        throw;
    } catch (const std::exception&) {
        throw Error("the update's manifest cannot be read");
    }
    if (!manifest.is_object() || !manifest.contains("version") || !manifest["version"].is_string() ||
        !manifest.contains("files") || !manifest["files"].is_array())
        throw Error("the update's manifest cannot be read");
    // Ties the tree to the version that was offered, so a genuine package of another release is
    // refused too.
    if (manifest["version"].get<std::string>() != version)
        throw Error("the update is version " + manifest["version"].get<std::string>() + ", not the offered " + version);

    const std::map<std::string, Entry> onDisk = scan(newTree);
    std::set<std::string> listed;
    try {
        for (const auto& item : manifest["files"]) {
            const std::string path = item.at("path").get<std::string>();
            const std::string type = item.at("type").get<std::string>();
            // The empty path needs its own test because escapes() lets it pass.
            if (escapes(path) || path.empty()) throw Error("the update's manifest lists " + path);
            // insert() reports a path that is already in the set; a second record could otherwise
            // contradict the first.
            if (!listed.insert(path).second) throw Error("the update's manifest lists " + path + " twice");
            const auto found = onDisk.find(path);
            if (found == onDisk.end()) throw Error("the update lacks " + path);
            const Entry& entry = found->second;
            if (entry.type != type) throw Error("the update's " + path + " is not what its manifest says");
            if (type == "link") {
                if (entry.link != item.at("link").get<std::string>() || !linkStaysInside(path, entry.link))
                    throw Error("the update's link " + path + " points outside the program");
                continue;
            }
            // Matching the manifest is not enough: set-ID, sticky and group or world write bits
            // are refused even when listed. 0755 passes, 0775 fails on 0020.
            if (entry.mode != item.at("mode").get<unsigned>() || (entry.mode & 07000) || (entry.mode & 0022))
                throw Error("the update's " + path + " has other permissions than its manifest says");
            // Folders have neither size nor digest, so only files are compared by content.
            if (type == "file" && (entry.size != item.at("size").get<std::uint64_t>() ||
                                   entry.sha256 != item.at("sha256").get<std::string>()))
                throw Error("the update's " + path + " differs from its manifest");
        }
    } catch (const nlohmann::json::exception&) {
        throw Error("the update's manifest cannot be read");
    }
    // The other direction: a file added to the tree without a manifest record is caught here.
    for (const auto& [path, entry] : onDisk) {
        if (!listed.count(path)) throw Error("the update holds " + path + ", which its manifest does not list");
    }
    // The key is checked like any listed file above; it must also be the one
    // the installed program trusts, so a release can never bring its own.
    const auto newKey = readSmallFile(newTree / kPublicKeyPath, 4096);
    const auto oldKey = readSmallFile(installed / kPublicKeyPath, 4096);
    // Compared byte for byte, so even the same key with different line breaks is refused.
    if (newKey != oldKey) throw Error("the update is signed for another key than the installed program");
    struct stat program {};
    // lstat makes a link at the program's path fail, even one that stays inside the tree.
    if (::lstat((newTree / kProgramPath).c_str(), &program) != 0 || !S_ISREG(program.st_mode))
        throw Error("the update holds no program");
}

}  // namespace UpdateInstall
