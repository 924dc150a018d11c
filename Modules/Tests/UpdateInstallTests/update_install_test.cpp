// Installing an update: the signature over the package's digest, unpacking
// that refuses entries outside its folder, locating the tree, the manifest
// check, and the staged exchange.
#include "TestSupport.h"
#include "UpdateFixtures.h"
#include "UpdateInstall/UpdateInstall.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace UpdateInstall;
using namespace UpdateFixtures;

namespace {

// Gives each test an installed 1.4.0 and a new 1.5.0 that carry the same release key. The foreign
// key is in neither tree, so whatever it signs must be refused.
class UpdateInstallTest : public testing::Test {
protected:
    void SetUp() override {
        keys = makeKeyPair(dir.path(), "release");
        foreign = makeKeyPair(dir.path(), "foreign");
        makeTree(dir / "installed", "1.4.0", keys.publicKey);
        makeTree(dir / "new", "1.5.0", keys.publicKey);
    }

    // Everything the fixture makes lies in here, so it is removed even when an assertion ends the
    // test early.
    TestSupport::TempDir dir;
    KeyPair keys;
    KeyPair foreign;
};

TEST_F(UpdateInstallTest, InstalledTreeNeedsManifestAndKey) {
    EXPECT_EQ(installedTree(dir / "installed/bin/zolvane"), dir / "installed");
    fs::remove(dir / "installed/update/ed25519.pub");
    EXPECT_EQ(installedTree(dir / "installed/bin/zolvane"), std::nullopt);
    EXPECT_EQ(installedTree("/usr/bin/zolvane"), std::nullopt);
    // The new tree still has its manifest and key, so the refusal here comes from where the given
    // file lies in it.
    EXPECT_EQ(installedTree(dir / "new/lib/libdemo.so.1"), std::nullopt);
}

// Each bad case departs from the accepted call in one input, so a throw can be put down to that
// input.
TEST_F(UpdateInstallTest, SignatureCoversThePackagesDigest) {
    const fs::path package = dir / "p.zip";
    pack(dir / "new", package);
    const auto digest = sha512OfFile(package);
    const auto good = sign(package, keys.privateKey);
    // The key comes from the installed tree, not from the package being checked.
    const fs::path key = dir / "installed" / kPublicKeyPath;
    EXPECT_NO_THROW(verifySignature(key, digest, good));

    auto flipped = good;
    // One flipped bit keeps the length at 64 bytes, so a mere length check would not catch it.
    flipped[10] ^= 1;
    auto otherDigest = digest;
    otherDigest[0] ^= 1;
    struct Case {
        const char* name;
        Digest digest;
        std::vector<std::uint8_t> signature;
    };
    const Case bad[] = {
        {"flipped signature", digest, flipped},
        {"changed package", otherDigest, good},
        {"foreign key", digest, sign(package, foreign.privateKey)},
        {"no signature", digest, {}},
        {"short signature", digest, std::vector<std::uint8_t>(good.begin(), good.begin() + 63)},
    };
    for (const Case& c : bad) EXPECT_THROW(verifySignature(key, c.digest, c.signature), Error) << c.name;
}

// The good package goes first, to show that refusals further down are due to the added entries.
TEST_F(UpdateInstallTest, UnpackKeepsModesAndLinksAndRefusesEscapes) {
    const fs::path package = dir / "p.zip";
    pack(dir / "new", package);
    unpack(package, dir / "work");
    EXPECT_EQ(fs::read_symlink(dir / "work/Zolvane/lib/libdemo.so"), "libdemo.so.1");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "work/Zolvane/bin/zolvane").c_str(), &st), 0);
    // The mask drops the file type: 0100755 & 0777 is 0755.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // Passing the manifest check shows that unpacking kept the contents and modes of the whole
    // tree, not just the two entries looked at above.
    EXPECT_NO_THROW(checkTree(dir / "work/Zolvane", dir / "installed", "1.5.0"));

    // Unpacked into out0, "../escape" would land at dir/escape; in out1, "Zolvane/../../escape"
    // climbs to the same place. The third ignores the output folder altogether.
    const Extras hostile[] = {{{"../escape", "x"}}, {{"Zolvane/../../escape", "x"}}, {{"/tmp/absolute-escape", "x"}}};
    int n = 0;
    for (const Extras& extras : hostile) {
        const fs::path bad = dir / ("bad" + std::to_string(n) + ".zip");
        pack(dir / "new", bad, extras);
        EXPECT_THROW(unpack(bad, dir / ("out" + std::to_string(n))), Error) << extras[0].first;
        EXPECT_FALSE(fs::exists(dir / "escape"));
        EXPECT_FALSE(fs::exists("/tmp/absolute-escape"));
        ++n;
    }
    // Starts with the signature of a zip entry but has no valid archive behind it, so looking at
    // the first four bytes is not enough to refuse it.
    TestSupport::writeFile(dir / "broken.zip", "PK\3\4 not really");
    EXPECT_THROW(unpack(dir / "broken.zip", dir / "out-broken"), Error);
}

TEST_F(UpdateInstallTest, LocatesTheTree) {
    auto manifestFolder = [&](const fs::path& folder) {
        fs::create_directories(folder);
        // An empty object will do: the search is expected to go by the presence of the manifest,
        // while checkTree judges its content.
        TestSupport::writeFile(folder / kManifestName, "{}");
    };
    struct Case {
        const char* name;
        std::vector<std::string> trees;
        std::optional<std::string> expected;
    };
    // A folder named Zolvane wins over other manifest folders, even one level deeper; without one,
    // the last is taken, so A-first and B-second give B-second.
    const Case cases[] = {
        {"inside a folder", {"outer/Zolvane"}, "outer/Zolvane"},
        {"another before Zolvane", {"A-other", "B/Zolvane"}, "B/Zolvane"},
        {"two others: the last", {"A-first", "B-second"}, "B-second"},
        {"none", {}, std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path root = dir / ("locate" + std::to_string(n++));
        // A folder without a manifest, which must be passed over; it also keeps the root of the
        // "none" case from being empty.
        fs::create_directories(root / "plain");
        for (const auto& t : c.trees) manifestFolder(root / t);
        const auto found = locateTree(root);
        if (c.expected)
            EXPECT_EQ(found, root / *c.expected) << c.name;
        else
            EXPECT_EQ(found, std::nullopt) << c.name;
    }
}

// Each case changes its own copy of the new tree. Where the change ends with writeManifest, the
// manifest agrees with the altered tree, so the refusal has to come from a rule beyond comparing
// the two.
TEST_F(UpdateInstallTest, ManifestCheck) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        std::string version = "1.5.0";
    };
    const Case cases[] = {
        {"as listed", [](const fs::path&) {}},
        {"extra file", [](const fs::path& t) { TestSupport::writeFile(t / "bin/extra", "x"); }},
        {"changed mode", [](const fs::path& t) { ::chmod((t / "bin/zolvane").c_str(), 0777); }},
        {"changed content", [](const fs::path& t) { TestSupport::writeFile(t / "share/version.txt", "9.9.9\n"); }},
        {"missing file", [](const fs::path& t) { fs::remove(t / "share/version.txt"); }},
        {"link out of the tree",
         [](const fs::path& t) {
             // Seen from check5/share, ../../etc is the etc beside check5, one level above the
             // tree's root.
             fs::create_symlink("../../etc", t / "share/etc");
             writeManifest(t, "1.5.0");
         }},
        {"absolute link",
         [](const fs::path& t) {
             fs::create_symlink("/etc/passwd", t / "share/passwd");
             writeManifest(t, "1.5.0");
         }},
        {"set-user-ID",
         [](const fs::path& t) {
             ::chmod((t / "bin/zolvane").c_str(), 04755);
             writeManifest(t, "1.5.0");
         }},
        {"wrong version", [](const fs::path&) {}, "1.6.0"},
        {"other key",
         [this](const fs::path& t) {
             // The manifest then lists the foreign key correctly; what is left to object to is
             // that it differs from the key in the installed tree.
             fs::copy_file(foreign.publicKey, t / kPublicKeyPath, fs::copy_options::overwrite_existing);
             writeManifest(t, "1.5.0");
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path tree = dir / ("check" + std::to_string(n++));
        // The copy must keep modes and links, or the "as listed" case would fail too.
        copyTree(dir / "new", tree);
        c.change(tree);
        // The name is a C string, so it is wrapped to compare text and not pointers.
        if (std::string(c.name) == "as listed")
            EXPECT_NO_THROW(checkTree(tree, dir / "installed", c.version));
        else
            EXPECT_THROW(checkTree(tree, dir / "installed", c.version), Error) << c.name;
    }
}

TEST_F(UpdateInstallTest, ReplaceExchangesWholeTrees) {
    const fs::path target = dir / "installed";
    // Taken before the exchange, so the result does not depend on what replaceTree does to its
    // source.
    const std::string newHash = treeHash(dir / "new");
    replaceTree(dir / "new", target);
    EXPECT_EQ(treeHash(target), newHash);
    // Looks beside the target for staging folders that were left behind.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find("installed.new-"), std::string::npos) << entry.path();

    // A copy that fails midway leaves the target and no staging folder.
    makeTree(dir / "other", "1.6.0", keys.publicKey);
    ::mkfifo((dir / "other/share/fifo").c_str(), 0644);
    // The fifo is neither file, folder nor link, and the copy is expected to throw on it. The
    // target holds 1.5.0 since the first exchange, so newHash is still the value to compare with.
    EXPECT_THROW(replaceTree(dir / "other", target), Error);
    EXPECT_EQ(treeHash(target), newHash);
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find("installed.new-"), std::string::npos) << entry.path();
}

}  // namespace
