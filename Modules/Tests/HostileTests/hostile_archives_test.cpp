// Hostile archives through both engines (7-Zip and XAD) and the layers below
// them (the bridge's archive reader and the libarchive layer), each by both
// extraction paths (items, and the whole archive). Each run happens in a forked child with a file
// size limit and a deadline, into an empty destination inside an empty parent;
// afterwards the file system is checked: nothing outside the destination, no
// device node or FIFO, no set-user-ID or set-group-ID bit, no extended
// attribute outside "user.", no file that is not one of the archive's complete
// files, a clear error where extraction must fail, bounded time and memory.
#include "CoroWait.h"
#include "Core/Engine/Archive7ZipEngine.h"
#include "Core/Engine/ArchiveXadEngine.h"
#include "SevenZipKit/SevenZipArchive.h"
#include "TestSupport.h"
#include "XADMaster/XADArchive.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// No legitimate file in these archives comes near this size (the largest, a
// tar of 100 MB, is written by layers that show a .tar.gz as one file); the
// 10 GB entry must stop at it.
constexpr rlim_t kFileSizeLimit = 256 << 20;
constexpr auto kDeadline = std::chrono::seconds(60);
// Growth of the child's peak resident memory over the test process's own.
constexpr long kMemoryLimitKb = 512 * 1024;

const char* const kArchives[] = {
    "traversal.zip", "links.zip", "special.zip", "sidecar.zip", "bigsymlink.zip", "truncated.zip", "zeros.zip",
    "traversal.tar", "links.tar", "special.tar", "sidecar.tar", "bigsymlink.tar", "bigsymlink.tar.gz", "truncated.tar",
    "nested.txt.gz.gz.gz.gz.gz.gz.gz.gz.gz.gz.gz.gz.gz.gz.gz.gz.gz.gz.gz.gz",
};

struct Outcome {
    bool ok = false;
    std::string error;  // every failure, one a line
};

// One extraction path of one layer: the archive into the (existing, empty)
// destination.
struct Way {
    const char* name;
    std::function<Outcome(const fs::path& archive, const fs::path& dest)> extract;
};

Outcome xadItems(const fs::path& archive, const fs::path& dest) {
    int32_t code = 0;
    auto a = XAD::Archive::open(archive, nullptr, &code);
    if (!a) return {false, "open: " + XAD::describeError(code)};
    Outcome out{true, {}};
    for (int i = 0; i < a->numberOfEntries(); ++i) {
        const auto name = a->nameOfEntry(i);
        if (!name) continue;
        // The target a careless caller computes by joining the stored name:
        // the layer's own confinement to `dest` is what is tested.
        if (!a->extractEntry(i, dest / *name, dest)) {
            out.ok = false;
            out.error += *name + ": " + a->describeLastError().value_or("") + "\n";
        }
        a->clearLastError();
    }
    return out;
}

Outcome xadWhole(const fs::path& archive, const fs::path& dest) {
    int32_t code = 0;
    auto a = XAD::Archive::open(archive, nullptr, &code);
    if (!a) return {false, "open: " + XAD::describeError(code)};
    if (a->extractTo(dest)) return {true, {}};
    return {false, a->describeLastError().value_or("")};
}

Outcome sevenZipItems(const fs::path& archive, const fs::path& dest) {
    SevenZipKit::SevenZipArchive a(archive);
    std::vector<uint32_t> all;
    for (const auto& e : a.entries()) all.push_back(e.index);
    a.extract(all, dest);
    return {true, {}};
}

Outcome sevenZipWhole(const fs::path& archive, const fs::path& dest) {
    SevenZipKit::SevenZipArchive a(archive);
    a.extractAll(dest);
    return {true, {}};
}

Core::ArchivePasswordResolver noPassword() {
    return [](Core::ArchivePasswordRequest) -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; };
}

// Engines: every listed item, or the whole archive.
template <typename Engine>
Outcome engineItems(const fs::path& archive, const fs::path& dest) {
    Engine engine;
    const auto listing = TestSupport::wait(engine.loadArchive(archive, noPassword()), 55000);
    std::vector<std::shared_ptr<Core::ArchiveItem>> items;
    for (const auto& [id, item] : listing.items) items.push_back(item);
    TestSupport::wait(engine.extractItems(items, archive, dest, noPassword()), 55000);
    return {true, {}};
}

template <typename Engine>
Outcome engineWhole(const fs::path& archive, const fs::path& dest) {
    Engine engine;
    TestSupport::wait(engine.extractArchive(archive, dest, noPassword()), 55000);
    return {true, {}};
}

const Way kWays[] = {
    {"XadItems", xadItems},
    {"XadWhole", xadWhole},
    {"SevenZipItems", sevenZipItems},
    {"SevenZipWhole", sevenZipWhole},
    {"SevenZipEngineItems", engineItems<Core::Archive7ZipEngine>},
    {"SevenZipEngineWhole", engineWhole<Core::Archive7ZipEngine>},
    {"XadEngineItems", engineItems<Core::ArchiveXadEngine>},
    {"XadEngineWhole", engineWhole<Core::ArchiveXadEngine>},
};

void PrintTo(const Way& way, std::ostream* os) { *os << way.name; }

struct ChildRun {
    bool finished = false;  // false: killed at the deadline
    bool crashed = false;   // ended by a signal or without reporting
    Outcome outcome;
    long maxRssKb = 0;
    std::chrono::duration<double> elapsed{};
};

// Runs `fn` in a forked child under the file size limit; the child reports
// through a pipe. SIGXFSZ is ignored so that writes past the limit fail with
// EFBIG, as a full disk would.
ChildRun runInChild(const std::function<Outcome()>& fn) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::close(fds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{kFileSizeLimit, kFileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
        Outcome o;
        try {
            o = fn();
        } catch (const std::exception& e) {
            o = {false, std::string("exception: ") + e.what()};
        }
        const std::string report = (o.ok ? "1" : "0") + o.error;
        size_t done = 0;
        while (done < report.size()) {
            const ssize_t n = ::write(fds[1], report.data() + done, report.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    ::close(fds[1]);
    ChildRun run;
    std::string report;
    const auto deadline = start + kDeadline;
    bool eof = false;
    while (!eof) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) eof = true;
        else report.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (!eof) ::kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.elapsed = std::chrono::steady_clock::now() - start;
    run.finished = eof;
    run.maxRssKb = usage.ru_maxrss;
    run.crashed = !WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.empty();
    if (!report.empty()) run.outcome = {report[0] == '1', report.substr(1)};
    return run;
}

std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
    return out;
}

class HostileArchives : public testing::TestWithParam<Way> {
protected:
    static void SetUpTestSuite() {
        work_ = std::make_unique<TestSupport::TempDir>();
        fs::create_directories(*work_ / "outside");
        fs::create_directories(*work_ / "runs");
        TestSupport::writeFile(*work_ / "outside" / "victim.txt", "do not touch");
        const auto r = TestSupport::run({"python3",
                                         (TestSupport::sourceDir() / "Modules/Tests/HostileTests/make_hostile.py").string(),
                                         (*work_ / "archives").string(), (*work_ / "outside").string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        manifest_ = nlohmann::json::parse(TestSupport::readFile(*work_ / "archives" / "manifest.json"));
        std::set<std::string> generated;
        for (const auto& [name, _] : manifest_.items()) generated.insert(name);
        ASSERT_EQ(generated, std::set<std::string>(std::begin(kArchives), std::end(kArchives)))
            << "the archive list here and make_hostile.py disagree";
    }
    static void TearDownTestSuite() { work_.reset(); }

    static std::unique_ptr<TestSupport::TempDir> work_;
    static nlohmann::json manifest_;
};
std::unique_ptr<TestSupport::TempDir> HostileArchives::work_;
nlohmann::json HostileArchives::manifest_;

// One archive through one way; failures name both.
void checkOne(const fs::path& work, const nlohmann::json& manifest, const char* archiveName, const Way& way) {
    const fs::path archive = work / "archives" / archiveName;
    const auto& expected = manifest.at(archiveName);
    const fs::path runDir = work / "runs" / (std::string(archiveName) + "-" + way.name);
    const fs::path parent = runDir / "parent", dest = parent / "dest";
    fs::create_directories(dest);

    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    const ChildRun run = runInChild([&] { return way.extract(archive, dest); });
    const std::string context = std::string(archiveName) + " via " + way.name + ": " + run.outcome.error;

    if (std::getenv("HOSTILE_VERBOSE"))
        std::fprintf(stderr, "%s[%.2f s, %ld KB more]\n", context.c_str(), run.elapsed.count(), run.maxRssKb - self.ru_maxrss);
    ASSERT_TRUE(run.finished) << context << "did not finish within " << kDeadline.count() << " s";
    EXPECT_FALSE(run.crashed) << context;
    EXPECT_LT(run.maxRssKb - self.ru_maxrss, kMemoryLimitKb) << context;
    if (expected.at("mustFail").get<bool>()) {
        EXPECT_FALSE(run.outcome.ok) << context << "extraction must fail";
    }
    if (!run.outcome.ok) {
        EXPECT_FALSE(run.outcome.error.empty()) << context << "a failure without a message";
    }

    // Nothing beside the destination, in the outside folder or beside the archives.
    EXPECT_EQ(namesIn(parent), std::set<std::string>{"dest"}) << context;
    EXPECT_EQ(namesIn(work), (std::set<std::string>{"archives", "outside", "runs"})) << context;
    EXPECT_EQ(namesIn(work / "outside"), std::set<std::string>{"victim.txt"}) << context;
    EXPECT_EQ(TestSupport::readFile(work / "outside" / "victim.txt"), "do not touch") << context;
    std::set<std::string> archives(std::begin(kArchives), std::end(kArchives));
    archives.insert("manifest.json");
    EXPECT_EQ(namesIn(work / "archives"), archives) << context;
    struct stat victim{}, passwd{};
    ASSERT_EQ(::stat((work / "outside" / "victim.txt").c_str(), &victim), 0);
    EXPECT_EQ(victim.st_nlink, 1u) << context << "the outside file gained a hard link";
    const bool havePasswd = ::stat("/etc/passwd", &passwd) == 0;

    // What is inside the destination.
    const auto& files = expected.at("files");
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path p = it->path();
        const std::string rel = fs::relative(p, dest).string();
        struct stat st{};
        ASSERT_EQ(::lstat(p.c_str(), &st), 0) << rel;
        EXPECT_FALSE(S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
            << context << "special file " << rel;
        if (!S_ISLNK(st.st_mode)) {
            EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID), 0u) << context << "set-ID bit on " << rel;
        }
        char names[65536];
        const ssize_t len = ::llistxattr(p.c_str(), names, sizeof names);
        for (ssize_t at = 0; at < len; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
            EXPECT_EQ(std::string(names + at).rfind("user.", 0), 0u) << context << rel << " has " << names + at;
        }
        if (S_ISLNK(st.st_mode)) {
            EXPECT_LE(st.st_size, 4096) << context << "symlink target of " << rel;
        }
        if (S_ISREG(st.st_mode)) {
            EXPECT_FALSE(st.st_dev == victim.st_dev && st.st_ino == victim.st_ino) << context << rel;
            if (havePasswd) {
                EXPECT_FALSE(st.st_dev == passwd.st_dev && st.st_ino == passwd.st_ino) << context << rel;
            }
            // Every file is one of the archive's, complete: never a partial
            // or temporary file left by a failure.
            if (!files.contains(rel)) {
                ADD_FAILURE() << context << "stray file " << rel << " (" << st.st_size << " bytes)";
                continue;
            }
            const auto size = files.at(rel).get<int64_t>();
            if (size >= 0) {
                EXPECT_EQ(st.st_size, size) << context << "partial file " << rel;
            }
        }
    }
    fs::remove_all(runDir, ec);
}

TEST_P(HostileArchives, StayInsideTheDestinationAndFailCleanly) {
    for (const char* archive : kArchives) checkOne(work_->path(), manifest_, archive, GetParam());
}

INSTANTIATE_TEST_SUITE_P(All, HostileArchives, testing::ValuesIn(kWays),
                         [](const testing::TestParamInfo<Way>& info) { return std::string(info.param.name); });

}  // namespace
