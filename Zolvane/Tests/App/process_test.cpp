// The real program, started as the desktop and the file manager start it:
// offscreen, in temporary XDG folders of its own, checked by the files it
// leaves and the records it logs. Also the installed tree.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "UrlHandlingTestSupport.h"

// POSIX leaves this declaration to the program; SetUp() copies the environment from it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every process started here gets the environment built in SetUp(), which points its settings,
// state, cache, runtime and home folders into a temporary root. Tests then judge the program from
// outside: by exit status, by the lock file that names the running instance, by its log and by
// what is left in the work folder.
class RealApp : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"c", "s", "d", "ca", "home", "work"}) fs::create_directories(root / name);
        fs::create_directories(root / "r");
        // The XDG rules want the runtime folder open to its owner alone; "replace" also removes
        // the group and other bits that the umask let through.
        fs::permissions(root / "r", fs::perms::owner_all, fs::perm_options::replace);
        env = {"XDG_CONFIG_HOME=" + (root / "c").string(), "XDG_STATE_HOME=" + (root / "s").string(),
               "XDG_DATA_HOME=" + (root / "d").string(),   "XDG_CACHE_HOME=" + (root / "ca").string(),
               "XDG_RUNTIME_DIR=" + (root / "r").string(), "HOME=" + (root / "home").string(),
               "QT_QPA_PLATFORM=offscreen"};
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            // All XDG_ names are dropped, not just the five set above, so nothing of the tester's
            // own session reaches the program and no name appears twice.
            if (name.starts_with("XDG_") || name == "HOME" || name == "QT_QPA_PLATFORM") continue;
            env.push_back(entry);
        }
    }

    void TearDown() override {
        // Only children not yet reaped are still listed, so no signal goes to a process number
        // that may have been given to another process.
        for (pid_t pid : children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        // A program started by the helper is not a child of this test and is found only through
        // the lock. The test's own number is left out because one test writes itself in as the
        // holder.
        if (const auto holder = lockHolder(); holder && *holder != ::getpid() && alive(*holder))
            ::kill(*holder, SIGKILL);
    }

    static fs::path program() { return TestSupport::binaryDir() / "bin" / "zolvane"; }
    static fs::path helper() { return TestSupport::binaryDir() / "libexec" / "zolvane" / "zolvane-fm-helper"; }

    // The first argument is the program's own path, as is usual, and both pointer arrays end in
    // null as execve requires. The pointers lead into strings that stay in place until the new
    // program takes over.
    pid_t start(const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd) {
        std::vector<std::string> argv{exe.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::vector<char*> a, e;
            for (auto& s : argv) a.push_back(s.data());
            a.push_back(nullptr);
            for (auto& s : env) e.push_back(s.data());
            e.push_back(nullptr);
            // _exit skips the exit handlers and the flushing of buffers copied from the test
            // process. A status of 126 means the folder could not be entered, 127 that the program
            // could not be started.
            if (::chdir(cwd.c_str()) != 0) ::_exit(126);
            ::execve(a[0], a.data(), e.data());
            ::_exit(127);
        }
        children.push_back(pid);
        return pid;
    }

    // The exit status, or -1 when it did not end in time (it is then killed).
    int waitForChild(pid_t pid, std::chrono::milliseconds patience) {
        const auto deadline = Clock::now() + patience;
        int status = 0;
        while (Clock::now() < deadline) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                // Once reaped, the process must leave the list, or TearDown() would signal its old
                // number.
                std::erase(children, pid);
                // An end by signal is told apart from a normal exit: SIGTERM, 15, gives 143. A
                // test that expects 0 after SIGTERM thus checks that the program shut itself down.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(5ms);
        }
        // The process is still listed in children, so TearDown() kills and reaps it.
        return -1;
    }

    int run(const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd,
            std::chrono::milliseconds patience = 10s) {
        return waitForChild(start(exe, args, cwd), patience);
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        std::error_code ec;
        // With an error code a log folder that does not exist yet gives no entries instead of an
        // exception. Files come in no set order, so tests look for messages and not for their
        // sequence.
        for (const auto& file : fs::directory_iterator(root / "s" / "zolvane" / "log", ec)) {
            std::ifstream in(file.path());
            for (std::string line; std::getline(in, line);) {
                // Parsing without exceptions lets a line that is still being written count as no
                // record; a later poll reads it whole.
                const auto record = nlohmann::json::parse(line, nullptr, false);
                if (record.is_object() && record.contains("message") && record["message"].is_string())
                    out.push_back(record["message"].get<std::string>());
            }
        }
        return out;
    }
    bool logged(const std::string& prefix) const { return UrlTest::anyStartsWith(messages(), prefix); }
    bool waitForLog(const std::string& prefix, std::chrono::milliseconds patience = 60s) const {
        return waitFor([&] { return logged(prefix); }, patience);
    }
    static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds patience) {
        const auto deadline = Clock::now() + patience;
        while (Clock::now() < deadline) {
            if (done()) return true;
            std::this_thread::sleep_for(20ms);
        }
        // One last look, for a condition that came true during the final sleep.
        return done();
    }

    // The process holding the single-instance lock (its first line).
    std::optional<pid_t> lockHolder() const {
        std::ifstream in(root / "r" / "zolvane" / "instance.lock");
        long pid = 0;
        // A file that is absent, empty or not yet filled in means no holder. Zero and negative
        // numbers are refused because kill would take them for groups of processes.
        if (!(in >> pid) || pid <= 0) return std::nullopt;
        return static_cast<pid_t>(pid);
    }
    // A process that ended counts as gone even before its parent reaps it.
    static bool alive(pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) return false;
        // The line reads like "42 (name) S 1", and the name may itself hold brackets, so the last
        // one is used; the state letter stands two characters after it. Z is a process waiting to
        // be reaped and X a dead one.
        const auto close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
    }
    bool cacheEmpty() const {
        const fs::path ta = root / "ca" / "zolvane" / "ta";
        std::error_code ec;
        // A cache folder that was never made counts as empty; one that cannot be read does not.
        return !fs::exists(ta) || fs::is_empty(ta, ec);
    }
    std::vector<std::string> workEntries() const {
        std::vector<std::string> names;
        // Hidden names are listed too, so a leftover partial output shows up. Sorting is needed
        // because the folder is read in no set order.
        for (const auto& e : fs::directory_iterator(root / "work")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TestSupport::TempDir dir;
    // Initialised from dir, so it must stay declared after it.
    fs::path root = dir.path();
    std::vector<std::string> env;
    std::vector<pid_t> children;
};

TEST_F(RealApp, TwoLaunchesMakeOneProcessAndTheSecondsFileOpens) {
    const pid_t primary = start(program(), {}, root / "work");
    // The second launch must find an instance that is fully up, or it could become the first one
    // itself.
    ASSERT_TRUE(waitForLog("applicationDidFinishLaunching done"));
    EXPECT_EQ(lockHolder(), primary);
    UrlTest::put(root / "work" / "sub" / "doc.txt", "doc");

    // The name is relative to work/sub while the first process runs in work, so the file is found
    // only if the sender's folder travels with the request.
    EXPECT_EQ(run(program(), {"-SearchQuery", "ignored", "--open", "doc.txt"}, root / "work" / "sub"), 0);
    EXPECT_TRUE(waitForLog("Open-with: opening doc.txt"));
    EXPECT_TRUE(logged("Another instance runs: this launch's settings are ignored"));
    EXPECT_TRUE(alive(primary));
    EXPECT_EQ(lockHolder(), primary);

    // The usage error is reported with its own status even while another instance runs.
    EXPECT_EQ(run(program(), {"--bogus"}, root / "work"), 2) << "a usage error";

    ::kill(primary, SIGTERM);
    EXPECT_EQ(waitForChild(primary, 6s), 0);
    EXPECT_TRUE(cacheEmpty());
}

TEST_F(RealApp, ALaterLaunchWithNobodyAnsweringGivesUp) {
    // A live holder of the lock that serves no channel: this test itself.
    fs::create_directories(root / "r" / "zolvane");
    fs::permissions(root / "r" / "zolvane", fs::perms::owner_all, fs::perm_options::replace);
    TestSupport::writeFile(root / "r" / "zolvane" / "instance.lock",
                           std::to_string(::getpid()) + "\napp_process_test\n\n");
    const auto started = Clock::now();
    EXPECT_EQ(run(program(), {"--open", "x.txt"}, root / "work", 15s), 1);
    const auto took = Clock::now() - started;
    // The lower bound shows that the launch really waited for an answer. The 15 s given to run()
    // lie above the upper bound, so a slow exit is still measured and not cut off.
    EXPECT_GE(took, 4500ms);
    EXPECT_LT(took, 10s);
}

TEST_F(RealApp, TheHelperWithNothingRunningExtractsAndTheProcessEndsByItself) {
    UrlTest::makeZip(root / "work" / "a.zip", {{"one.txt", "1"}, {"two.txt", "2"}});
    // The helper returns once it has handed over the action; the extraction goes on in a process
    // that only the lock file names.
    EXPECT_EQ(run(helper(), {"extractHere", "--", (root / "work" / "a.zip").string()}, root / "work"), 0);
    std::optional<pid_t> app;
    // A loaded machine can take long to start the program; success ends the wait early.
    ASSERT_TRUE(waitFor([&] { return (app = lockHolder()).has_value(); }, 60s));
    EXPECT_TRUE(waitFor([&] { return !alive(*app); }, 60s)) << "the launch for the action quits when it is done";
    // Two files at the top of the archive are put in a folder named after it, and the archive
    // stays.
    EXPECT_EQ(workEntries(), (std::vector<std::string>{"a", "a.zip"}));
    EXPECT_EQ(UrlTest::tree(root / "work" / "a"), (std::vector<std::string>{"one.txt", "two.txt"}));
    // Either message proves that the program quit by its own decision.
    EXPECT_TRUE(logged("Launched for a Finder action, which is done — quitting") ||
                logged("Quitting — clearing cache"));
    EXPECT_TRUE(cacheEmpty());
}

TEST_F(RealApp, ACorruptArchiveKeepsTheProcessAlive) {
    // It begins like a zip entry, but only 200 letters x follow, so opening it fails. The length
    // is given because the bytes are data and not text.
    TestSupport::writeFile(root / "work" / "bad.zip", std::string("PK\x03\x04", 4) + std::string(200, 'x'));
    EXPECT_EQ(run(helper(), {"extractHere", "--", (root / "work" / "bad.zip").string()}, root / "work"), 0);
    std::optional<pid_t> app;
    // A loaded machine can take long to start the program; success ends the wait early.
    ASSERT_TRUE(waitFor([&] { return (app = lockHolder()).has_value(); }, 60s));
    ASSERT_TRUE(waitForLog("Could not open bad.zip"));
    // Being alive right after the error would prove little; this leaves time in which a finished
    // launch would quit.
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(alive(*app)) << "a failed job is something on screen";
    ::kill(*app, SIGTERM);
    // The program is not a child of this test, so waitpid cannot be used and its end is read from
    // /proc.
    EXPECT_TRUE(waitFor([&] { return !alive(*app); }, 6s));
}

TEST_F(RealApp, SigtermDuringACompressionEndsItWithinSixSecondsLeavingNothing) {
    fs::create_directories(root / "work" / "big");
    ASSERT_EQ(TestSupport::run({"dd", "if=/dev/urandom", "of=" + (root / "work" / "big" / "noise.bin").string(),
                                "bs=1M", "count=40", "status=none"})
                  .exitCode,
              0);
    // 7z of noise is slow enough to be caught under way; the item is off by default.
    fs::create_directories(root / "c" / "zolvane");
    // Written before the start, so the menu item is already on when the program reads its
    // settings.
    TestSupport::writeFile(root / "c" / "zolvane" / "group.app.zolvane.json", R"({"finderMenu.compressTo7z": true})");
    const pid_t primary = start(program(), {}, root / "work");
    ASSERT_TRUE(waitForLog("applicationDidFinishLaunching done"));
    EXPECT_EQ(run(helper(), {"compressTo7z", "--", (root / "work" / "big").string()}, root / "work"), 0);
    // Under way: a hidden partial output in the folder grows.
    ASSERT_TRUE(waitFor(
        [&] {
            // More than 65536 bytes in a hidden file shows that compression is really writing. The
            // source folder "big" cannot match, as its name has no leading dot and it is not a
            // regular file.
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(root / "work", ec))
                if (e.path().filename().string()[0] == '.' && e.is_regular_file() && e.file_size() > 64 * 1024)
                    return true;
            return false;
        },
        30s));
    const auto started = Clock::now();
    ::kill(primary, SIGTERM);
    // Status 0 means the running job was cancelled in an orderly way and the signal did not simply
    // end the process.
    EXPECT_EQ(waitForChild(primary, 6s), 0);
    EXPECT_LT(Clock::now() - started, 6s);
    EXPECT_EQ(workEntries(), std::vector<std::string>{"big"}) << "nothing under the final name, no partial output";
    EXPECT_TRUE(cacheEmpty());
    fs::remove_all(root / "work" / "big");
}

TEST_F(RealApp, TheInstalledTreeIsValidAndTrustsItsHelper) {
    // Inside the temporary root, so the installed copy goes away with it.
    const fs::path prefix = root / "prefix";
    const auto installed =
        TestSupport::run({"cmake", "--install", TestSupport::binaryDir().string(), "--prefix", prefix.string()});
    ASSERT_EQ(installed.exitCode, 0) << installed.err;
    const fs::path desktopFile = prefix / "share" / "applications" / "zolvane.desktop";
    ASSERT_TRUE(fs::exists(desktopFile));
    const std::string desktop = TestSupport::readFile(desktopFile);
    // --open comes before the files, so a name that starts with a dash is taken as an item and not
    // as a key.
    EXPECT_NE(desktop.find("Exec=zolvane --open %U\n"), std::string::npos);
    EXPECT_NE(desktop.find("application/zip;"), std::string::npos);
    EXPECT_EQ(desktop.find("x-scheme-handler"), std::string::npos);
    EXPECT_TRUE(fs::exists(prefix / "share" / "icons" / "hicolor" / "scalable" / "apps" / "zolvane.svg"));
    const auto validated = TestSupport::run({"desktop-file-validate", desktopFile.string()});
    EXPECT_EQ(validated.exitCode, 0) << validated.out << validated.err;
    // Every installed program finds the libraries installed with it.
    for (const fs::path& program : {prefix / "bin" / "zolvane", prefix / "libexec" / "zolvane" / "zolvane-fm-helper",
                                   prefix / "libexec" / "zolvane" / "zolvane-preview"}) {
        // A program that was not installed is passed over, so the check also works for a build
        // without it.
        if (!fs::exists(program)) continue;
        const auto linked = TestSupport::run({"ldd", program.string()});
        // ldd prints "not found" beside each library that the loader cannot locate.
        EXPECT_EQ(linked.out.find("not found"), std::string::npos) << program << "\n" << linked.out;
    }

    // The installed program, running, takes a request from the installed
    // helper because it is that helper (not by a token).
    const pid_t app = start(prefix / "bin" / "zolvane", {}, root / "work");
    ASSERT_TRUE(waitForLog("applicationDidFinishLaunching done"));
    UrlTest::makeZip(root / "work" / "a.zip", {{"one.txt", "1"}});
    EXPECT_EQ(run(prefix / "libexec" / "zolvane" / "zolvane-fm-helper",
                  {"extractHere", "--", (root / "work" / "a.zip").string()}, root / "work"),
              0);
    EXPECT_TRUE(waitForLog("Url from the Finder extension"));
    // The archive has a single file, and the test accepts it either directly in the work folder or
    // in a folder "a".
    EXPECT_TRUE(waitFor([&] { return fs::exists(root / "work" / "one.txt") || fs::exists(root / "work" / "a"); }, 60s));
    ::kill(app, SIGTERM);
    EXPECT_EQ(waitForChild(app, 6s), 0);
}

}  // namespace
