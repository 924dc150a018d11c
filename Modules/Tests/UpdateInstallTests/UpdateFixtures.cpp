/*
 * Builds on disk the inputs an update test needs and signs them with throwaway keys. The steps
 * share no state in memory and hand their results on as files: the public half of a key pair goes
 * into a tree, the tree goes into a zip, and the private half signs that zip's digest. So the
 * order matters: the keys come before the tree, the tree before the zip, and the zip must be in
 * its final state before it is signed. The tree digest stands apart and lets a test compare two
 * trees, or one tree before and after a change.
 */
#include "UpdateFixtures.h"

#include "TestSupport.h"
#include "UpdateInstall/UpdateInstall.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace UpdateFixtures {

KeyPair makeKeyPair(const fs::path& folder, const std::string& name) {
    KeyPair pair{folder / (name + ".pem"), folder / (name + ".pub")};
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                            EVP_PKEY_free);
    if (!key) throw std::runtime_error("no key");
    FILE* priv = std::fopen(pair.privateKey.c_str(), "w");
    // No cipher and no passphrase: the key is stored in the clear, so sign() can load it without a
    // passphrase prompt.
    PEM_write_PrivateKey(priv, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    // Closing flushes the PEM text; sign() later opens the file by its path and would otherwise
    // find it incomplete.
    std::fclose(priv);
    FILE* pub = std::fopen(pair.publicKey.c_str(), "w");
    PEM_write_PUBKEY(pub, key.get());
    std::fclose(pub);
    return pair;
}

// Expects a place where no such tree stands yet, since create_symlink throws when the link exists.
// Modes are set by chmod after each write, because the mode of a newly created file depends on the
// umask.
void makeTree(const fs::path& tree, const std::string& version, const fs::path& publicKey,
              const std::optional<fs::path>& handoff) {
    fs::create_directories(tree / "bin");
    fs::create_directories(tree / "lib");
    fs::create_directories(tree / "share");
    fs::create_directories(tree / "update");
    // The closing "exit 0" matters: with the marker unset the test before && fails, and without it
    // the script would end with status 1.
    TestSupport::writeFile(tree / "bin/zolvane",
                           "#!/bin/sh\n[ -n \"$ZOLVANE_TEST_MARKER\" ] && echo " + version +
                               " >> \"$ZOLVANE_TEST_MARKER\"\nexit 0\n");
    ::chmod((tree / "bin/zolvane").c_str(), 0755);
    TestSupport::writeFile(tree / "lib/libdemo.so.1", "library of " + version + "\n");
    ::chmod((tree / "lib/libdemo.so.1").c_str(), 0644);
    // A target relative to lib/ stays valid when the tree is copied, packed or exchanged.
    fs::create_symlink("libdemo.so.1", tree / "lib/libdemo.so");
    TestSupport::writeFile(tree / "share/version.txt", version + "\n");
    ::chmod((tree / "share/version.txt").c_str(), 0644);
    fs::copy_file(publicKey, tree / "update/ed25519.pub", fs::copy_options::overwrite_existing);
    ::chmod((tree / "update/ed25519.pub").c_str(), 0644);
    if (handoff) {
        fs::create_directories(tree / "libexec/zolvane");
        // copy_file makes no folders, so the parent of the hand-off path has to exist by now.
        fs::copy_file(*handoff, tree / UpdateInstall::kHandoffPath, fs::copy_options::overwrite_existing);
        ::chmod((tree / UpdateInstall::kHandoffPath).c_str(), 0755);
    }
    // create_directories also obeys the umask (077 would give 0700), so folder modes are set here.
    // The link test comes first because is_directory() and chmod both follow links.
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (!entry.is_symlink() && entry.is_directory()) ::chmod(entry.path().c_str(), 0755);
    }
    // Last, because the manifest describes what is on disk now; a test that changes the tree
    // afterwards must write it again to make the two agree.
    UpdateInstall::writeManifest(tree, version);
}

// Flattens the extras behind three fixed arguments, and the script reads them back in pairs:
// {"../escape", "x"} arrives as argv[4] and argv[5]. An empty tree path gives a zip of the extras
// alone.
void pack(const fs::path& tree, const fs::path& zip, const Extras& extras, const std::string& folderName) {
    // The upper 16 bits of external_attr carry the Unix type and mode, which readers honour when
    // create_system is 3 (Unix); 0x10 is the DOS folder flag. lstat keeps a link a link instead of
    // storing its target's content. ZipInfo keeps ".." and a leading "/" in names, which is what
    // lets hostile extras through unchanged.
    static const char* script = R"PY(
import os, stat, sys, zipfile
tree, out, folder = sys.argv[1:4]
extras = sys.argv[4:]
with zipfile.ZipFile(out, "w") as z:
    if tree:
        for base, dirs, files in os.walk(tree):
            dirs.sort()
            for name in sorted(dirs) + sorted(files):
                path = os.path.join(base, name)
                rel = folder + "/" + os.path.relpath(path, tree)
                st = os.lstat(path)
                if stat.S_ISLNK(st.st_mode):
                    i = zipfile.ZipInfo(rel); i.create_system = 3
                    i.external_attr = (stat.S_IFLNK | 0o777) << 16
                    z.writestr(i, os.readlink(path))
                elif stat.S_ISDIR(st.st_mode):
                    i = zipfile.ZipInfo(rel + "/"); i.create_system = 3
                    i.external_attr = ((stat.S_IFDIR | stat.S_IMODE(st.st_mode)) << 16) | 0x10
                    z.writestr(i, b"")
                else:
                    i = zipfile.ZipInfo(rel); i.create_system = 3
                    i.external_attr = (stat.S_IFREG | stat.S_IMODE(st.st_mode)) << 16
                    i.compress_type = zipfile.ZIP_DEFLATED
                    z.writestr(i, open(path, "rb").read())
    for k in range(0, len(extras), 2):
        name, content = extras[k], extras[k + 1]
        i = zipfile.ZipInfo(name); i.create_system = 3
        if name.endswith("/"):
            i.external_attr = ((stat.S_IFDIR | 0o755) << 16) | 0x10
            content = ""
        elif content.startswith("link:"):
            i.external_attr = (stat.S_IFLNK | 0o777) << 16
            content = content[5:]
        else:
            i.external_attr = (stat.S_IFREG | 0o644) << 16
        z.writestr(i, content)
)PY";
    std::vector<std::string> args{tree.string(), zip.string(), folderName};
    for (const auto& [name, content] : extras) {
        args.push_back(name);
        args.push_back(content);
    }
    TestSupport::python(script, args);
}

// The message signed is the raw digest, not the file's bytes, so a verifier has to hash the
// package first and pass on that digest.
std::vector<std::uint8_t> sign(const fs::path& file, const fs::path& privateKey) {
    const auto digest = UpdateInstall::sha512OfFile(file);
    FILE* in = std::fopen(privateKey.c_str(), "r");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PrivateKey(in, nullptr, nullptr, nullptr),
                                                            EVP_PKEY_free);
    std::fclose(in);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::vector<std::uint8_t> signature(64);
    // In and out: EVP_DigestSign reads the buffer's capacity from it and stores the signature's
    // length there.
    size_t length = signature.size();
    // Ed25519 does its own hashing, so the digest type must be null and the one-shot call is
    // required. The null test on the key runs first and keeps a failed load away from OpenSSL.
    if (!key || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &length, digest.data(), digest.size()) != 1)
        throw std::runtime_error("cannot sign");
    return signature;
}

// Appends to the whole name, so p.zip gets p.zip.sig, holding the raw bytes without any text
// encoding.
void writeSignature(const fs::path& file, const fs::path& privateKey) {
    const auto signature = sign(file, privateKey);
    TestSupport::writeFile(fs::path(file.string() + ".sig"), std::string(signature.begin(), signature.end()));
}

// Paths are taken relative to the tree, so equal trees in different places give the same result.
// Compare results within one run only: std::hash promises no stable values between runs.
std::string treeHash(const fs::path& tree) {
    std::vector<std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        // st_mode holds type and permission bits together, so a 0644 text starts as
        // "share/version.txt 33188 ". Folders and special files add nothing after that.
        std::string line = entry.path().lexically_relative(tree).string() + " " + std::to_string(st.st_mode) + " ";
        if (S_ISLNK(st.st_mode))
            line += fs::read_symlink(entry.path()).string();
        else if (S_ISREG(st.st_mode))
            line += TestSupport::readFile(entry.path());
        lines.push_back(line);
    }
    // Directory iteration has no fixed order; without sorting, equal trees could differ.
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return std::to_string(std::hash<std::string>{}(all)) + ":" + std::to_string(all.size());
}

}  // namespace UpdateFixtures
