// The hand-off helper: the elevated path (the elevation command gets one
// argument per entry; the root side refuses a package changed after the
// application's check) and the swap killed at random points.
#include "TestSupport.h"
#include "UpdateFixtures.h"
#include "UpdateInstall/UpdateInstall.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <random>
#include <thread>

// Starts the hand-off helper as a real process against an installed 1.4.0 tree and judges it by
// exit codes, tree hashes and the files left behind. The fixture builds both versions, the
// package, its digest and its signature afresh for each test. From there one test plays the
// unprivileged user with a stub as elevation command, one calls the elevated side directly, and
// one kills an ordinary swap after random delays. The first two skip unless run as root.
extern char** environ;

using namespace UpdateFixtures;
namespace fs = std::filesystem;

namespace {

// A process number that belongs to no running process.
pid_t endedPid() {
    // The child exits at once and waitpid reaps it, so the number no longer names even a zombie.
    // The system may hand it out again later, so callers take a new one for each helper start.
    const pid_t child = ::fork();
    // _exit skips the exit handlers and stream flushing that the forked copy inherited from the
    // test process.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// Passes the arguments straight to the new process without a shell, so spaces, quotes and dollar
// signs arrive unchanged. The first entry must be a path, since posix_spawn does not search PATH.
// The caller has to reap the child with waitFor.
pid_t start(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the spawn call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
    return pid;
}

// A normal exit gives its code, a death by signal the negated signal number, so a helper ended by
// SIGKILL gives -9.
int waitFor(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Splits at each newline and drops text after the last one: "a\nb\n" gives "a" and "b". The stub
// ends every argument with a newline, so one entry here stands for one argument.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::string::size_type from = 0, at;
    while ((at = text.find('\n', from)) != std::string::npos) {
        out.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    return out;
}

class UpdateHandoffTest : public testing::Test {
protected:
    void SetUp() override {
        ::chmod(dir.path().c_str(), 0755);
        // Only the release key's public half goes into the trees. The foreign pair exists to make
        // a signature that has to be refused.
        keys = makeKeyPair(dir.path(), "release");
        foreign = makeKeyPair(dir.path(), "foreign");
        fs::create_directories(parent);
        ::chmod(parent.c_str(), 0755);
        makeTree(target, "1.4.0", keys.publicKey, fs::path(ZOLVANE_HANDOFF));
        makeTree(dir / "new" / "Zolvane", "1.5.0", keys.publicKey, fs::path(ZOLVANE_HANDOFF));
        // The hashes are taken once the trees are complete. The package is packed from the very
        // tree behind newHash, so an install from the package can be compared with it.
        oldHash = treeHash(target);
        newHash = treeHash(dir / "new" / "Zolvane");
        pack(dir / "new" / "Zolvane", package);
        ::chmod(package.c_str(), 0644);
        const auto digest = UpdateInstall::sha512OfFile(package);
        digestHex = UpdateInstall::hex(digest.data(), digest.size());
        const auto signature = sign(package, keys.privateKey);
        signatureHex = UpdateInstall::hex(signature.data(), signature.size());
    }

    // The root side's command line, also used as the expected list of what the elevation command
    // receives, so the order matters. The digest is that of the original package whatever pkg is
    // passed.
    std::vector<std::string> elevated(const fs::path& pkg, const std::string& signature) const {
        return {(target / UpdateInstall::kHandoffPath).string(), "--elevated", target.string(), pkg.string(), "1.5.0",
                digestHex, signature};
    }

    // Must stay the first member: the paths below are initialised from it in declaration order.
    TestSupport::TempDir dir;
    // A space, both kinds of quote, a dollar sign and a backtick: a command line pasted together
    // for a shell would split or expand this path.
    fs::path parent = dir / "a b'c\"$d`e";
    fs::path target = parent / "Zolvane";
    fs::path package = dir / "Zolvane-1.5.0.zip";
    KeyPair keys;
    KeyPair foreign;
    std::string oldHash;
    std::string newHash;
    std::string digestHex;
    std::string signatureHex;
};

TEST_F(UpdateHandoffTest, ElevationCommandGetsOneArgumentPerEntry) {
    if (!TestSupport::runningAsRoot()) GTEST_SKIP() << "needs root to make a folder the user cannot write";
    // The user's side, run as "nobody": a work folder of its own with the
    // unpacked tree; the target's folder belongs to root.
    // The user's cache folder, where the work folder lives.
    const fs::path cache = dir / "cache";
    // The work folder sits one level down because removing it needs write access to the folder
    // above it, and cache is given to "nobody" below.
    const fs::path work = cache / "work";
    fs::create_directories(work);
    UpdateInstall::copyTree(dir / "new" / "Zolvane", work / "Zolvane");
    const fs::path out = dir / "out";
    fs::create_directories(out);
    ::chmod(out.c_str(), 0777);
    const fs::path stub = dir / "elevate";
    // Records each argument on a line of its own, then exits with 126, which the checks below
    // expect to count as declined.
    TestSupport::writeFile(stub, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + (out / "args").string() +
                                     "\"\nexit 126\n");
    ::chmod(stub.c_str(), 0755);
    TestSupport::run({"chown", "-R", "nobody", cache.string()});

    const auto pid = std::to_string(endedPid());
    // setpriv drops the user, the group and the extra groups, so the helper runs without root's
    // rights. The last argument is the stub, standing in for the elevation command.
    const auto result = TestSupport::run({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "env",
                                          "ZOLVANE_TEST_MARKER=" + (out / "marker").string(), ZOLVANE_HANDOFF, pid,
                                          (work / "Zolvane").string(), target.string(), work.string(),
                                          package.string(), "1.5.0", digestHex, signatureHex, stub.string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(lines(TestSupport::readFile(out / "args")), elevated(package, signatureHex));
    // Declined: the old tree stays, the work folder goes, the old version starts.
    EXPECT_EQ(treeHash(target), oldHash);
    EXPECT_FALSE(fs::exists(work));
    // The marker may appear only after the helper has exited, so this polls for up to 50 x 100 ms,
    // or five seconds.
    for (int i = 0; i < 50 && !fs::exists(out / "marker"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(TestSupport::readFile(out / "marker"), "1.4.0\n");

    // A helper in the target that the user could have changed is never
    // handed to the elevation command.
    fs::remove(out / "args");
    ::chmod((target / UpdateInstall::kHandoffPath).c_str(), 0777);
    // The first run removed the work folder, so it is built and given to "nobody" again.
    fs::create_directories(work);
    UpdateInstall::copyTree(dir / "new" / "Zolvane", work / "Zolvane");
    TestSupport::run({"chown", "-R", "nobody", cache.string()});
    const auto again = TestSupport::run({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                         ZOLVANE_HANDOFF, std::to_string(endedPid()), (work / "Zolvane").string(),
                                         target.string(), work.string(), package.string(), "1.5.0", digestHex,
                                         signatureHex, stub.string()});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    // The stub's redirection creates this file whenever the stub runs, and the earlier copy was
    // deleted, so its absence shows that the stub was not started.
    EXPECT_FALSE(fs::exists(out / "args"));
}

TEST_F(UpdateHandoffTest, ElevatedSideChecksWhatItInstalls) {
    if (!TestSupport::runningAsRoot()) GTEST_SKIP() << "the elevated side runs as root";
    // A package changed after the application's check.
    const fs::path changed = dir / "changed.zip";
    fs::copy_file(package, changed);
    {
        std::string bytes = TestSupport::readFile(changed);
        // Flips one bit in the middle, so the size stays the same and only the content differs.
        bytes[bytes.size() / 2] ^= 1;
        TestSupport::writeFile(changed, bytes);
    }
    struct Case {
        const char* name;
        fs::path package;
        std::string signature;
    };
    // A proper signature over the unchanged package, so the key is the only thing wrong in this
    // case.
    const auto foreignSignature = sign(package, foreign.privateKey);
    const Case refused[] = {
        {"changed after the check", changed, signatureHex},
        {"signed by another key", package, UpdateInstall::hex(foreignSignature.data(), foreignSignature.size())},
        {"a link to the package", dir / "link.zip", signatureHex},
    };
    // The link leads to the good package with its matching signature, so being a link is the only
    // ground for refusal.
    fs::create_symlink(package, dir / "link.zip");
    for (const Case& c : refused) {
        const auto result = TestSupport::run(elevated(c.package, c.signature));
        EXPECT_NE(result.exitCode, 0) << c.name;
        EXPECT_EQ(treeHash(target), oldHash) << c.name;
        EXPECT_EQ(TestSupport::readFile(dir / "a b'c\"$d`e" / "Zolvane" / "share/version.txt"), "1.4.0\n");
        // A refused run must leave nothing beside the target, such as a half-made copy.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(parent)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"Zolvane"}) << c.name;
    }
    // Only the helper installed in the target may act on it.
    auto outsider = elevated(package, signatureHex);
    outsider[0] = ZOLVANE_HANDOFF;
    EXPECT_NE(TestSupport::run(outsider).exitCode, 0);
    EXPECT_EQ(treeHash(target), oldHash);

    // Runs last because success replaces the tree that the refusals compare with oldHash. It also
    // shows that the unaltered arguments are accepted.
    const auto result = TestSupport::run(elevated(package, signatureHex));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(treeHash(target), newHash);
}

TEST_F(UpdateHandoffTest, KilledSwapLeavesAWholeTree) {
    // Enough files that the copy takes a while.
    const fs::path big = dir / "big" / "Zolvane";
    makeTree(big, "1.5.0", keys.publicKey);
    fs::create_directories(big / "share/data");
    // 40 files of 8192 bytes add 320 KiB. The manifest is written after them and the hash taken
    // last, so the hash covers both.
    for (int i = 0; i < 40; ++i) TestSupport::writeFile(big / "share/data" / std::to_string(i), std::string(8192, 'a' + i % 26));
    UpdateInstall::writeManifest(big, "1.5.0");
    const std::string bigHash = treeHash(big);
    const fs::path pristine = dir / "pristine";
    UpdateInstall::copyTree(target, pristine);

    // Each round restores the old tree and clears what a killed round left beside it, so rounds do
    // not affect each other. none.zip is never created, so the new version has to come from the
    // unpacked tree. Without a delay the helper runs to its end.
    auto run = [&](std::optional<std::chrono::microseconds> killAfter) {
        UpdateInstall::removeTree(target);
        UpdateInstall::copyTree(pristine, target);
        for (const auto& e : fs::directory_iterator(parent))
            if (e.path() != target) UpdateInstall::removeTree(e.path());
        fs::create_directories(dir / "w");
        const pid_t helper = start({ZOLVANE_HANDOFF, std::to_string(endedPid()), big.string(), target.string(),
                                    (dir / "w").string(), (dir / "none.zip").string(), "1.5.0", digestHex, signatureHex});
        // The helper is reaped only after the kill, so even if it has already finished, its number
        // cannot have passed to another process.
        if (killAfter) {
            std::this_thread::sleep_for(*killAfter);
            ::kill(helper, SIGKILL);
        }
        waitFor(helper);
    };
    const auto began = std::chrono::steady_clock::now();
    run(std::nullopt);
    // Includes the time for restoring the tree, so the range of delays reaches beyond the helper's
    // own running time.
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
    EXPECT_EQ(treeHash(target), bigHash);

    std::mt19937 random(12345);
    // The upper bound is at least 1000 microseconds: a measured 300 still gives delays from 0 to
    // 1000.
    std::uniform_int_distribution<long> delay(0, std::max<long>(1000, whole.count()));
    int sawOld = 0, sawNew = 0;
    for (int i = 0; i < 50; ++i) {
        run(std::chrono::microseconds(delay(random)));
        const std::string hash = treeHash(target);
        // A missing or mixed tree matches neither hash. The program is also started, to show that
        // the surviving tree works.
        EXPECT_TRUE(hash == oldHash || hash == bigHash) << "kill " << i;
        (hash == oldHash ? sawOld : sawNew)++;
        EXPECT_EQ(TestSupport::run({(target / "bin/zolvane").string()}).exitCode, 0) << "kill " << i;
    }
    // If no round kept the old tree, every kill came too late to interrupt anything.
    EXPECT_GT(sawOld, 0);
}

}  // namespace
