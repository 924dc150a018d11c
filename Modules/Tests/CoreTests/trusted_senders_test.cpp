// A request counts as the helper's only when the socket peer runs the
// installed helper file as the same user.
#include "Core/Sandbox/TrustedSenders.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;
using Core::TrustedSenders;
using Platform::AuditToken;

namespace {

// When started as a "sender", this program connects to the given socket,
// sends one message and exits before the tests run: that makes the test
// binary (or a copy of it) the stand-in helper program.
const bool senderStub = [] {
    const char* socketPath = std::getenv("ZOLVANE_TEST_SEND_SOCKET");
    const char* message = std::getenv("ZOLVANE_TEST_SEND_MESSAGE");
    if (!socketPath || !message) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath, sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(2);
    (void)!write(fd, message, std::strlen(message));
    // Stay alive until the listener has looked at us.
    char c;
    (void)!read(fd, &c, 1);
    _exit(0);
}();

struct Received {
    std::string message;
    std::optional<AuditToken> token;
    std::optional<std::string> identifier;
    bool noted = false;
};

class Listener {
public:
    explicit Listener(const fs::path& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(fd_, 4), 0);
    }
    ~Listener() { close(fd_); }

    // Starts `argv` with the sender environment and notes what it sends.
    Received receiveFrom(const std::vector<std::string>& argv, const std::string& message, TrustedSenders& senders) {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("ZOLVANE_TEST_SEND_SOCKET", path_.c_str(), 1);
            setenv("ZOLVANE_TEST_SEND_MESSAGE", message.c_str(), 1);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        Received r;
        int c = accept(fd_, nullptr, nullptr);
        EXPECT_GE(c, 0);
        char buf[4096];
        ssize_t n = read(c, buf, sizeof buf);
        if (n > 0) r.message.assign(buf, static_cast<size_t>(n));
        r.token = Platform::CodeSignature::peerToken(c);
        if (r.token) r.identifier = Platform::CodeSignature::identifier(*r.token);
        r.noted = senders.note(r.message, r.token);
        close(c);
        int status = 0;
        waitpid(pid, &status, 0);
        return r;
    }

private:
    fs::path path_;
    int fd_ = -1;
};

fs::path installHelper(const fs::path& dir) {
    fs::path helper = dir / "zolvane-helper";
    fs::copy_file("/proc/self/exe", helper);
    fs::permissions(helper, fs::perms(0755));
    return helper;
}

}  // namespace

TEST(TrustedSenders, OnlyTheInstalledHelperIsTrustedAndEachNoteIsClaimedOnce) {
    ASSERT_FALSE(senderStub);
    TestSupport::TempDir dir;
    const fs::path helper = installHelper(dir.path());
    TrustedSenders senders(TrustedSenders::requirementsForHelper(helper));
    Listener listener(dir / "sock");

    const std::string url = "zolvane://extractHere?files=%2Ftmp%2Fa.zip";
    Received fromHelper = listener.receiveFrom({helper.string()}, url, senders);
    EXPECT_EQ(fromHelper.message, url);
    EXPECT_TRUE(fromHelper.noted);
    EXPECT_EQ(fromHelper.identifier, "zolvane-helper");
    EXPECT_TRUE(senders.sentByTrustedSender(url));
    EXPECT_FALSE(senders.sentByTrustedSender(url));

    // Another program sending the same URL.
    Received fromPython = listener.receiveFrom(
        {"/usr/bin/python3", "-c",
         "import os,socket;s=socket.socket(socket.AF_UNIX);s.connect(os.environ['ZOLVANE_TEST_SEND_SOCKET']);"
         "s.send(os.environ['ZOLVANE_TEST_SEND_MESSAGE'].encode());s.recv(1)"},
        url, senders);
    EXPECT_EQ(fromPython.message, url);
    EXPECT_FALSE(fromPython.noted);
    ASSERT_TRUE(fromPython.identifier.has_value());
    EXPECT_NE(fromPython.identifier->find("python"), std::string::npos);
    EXPECT_FALSE(senders.sentByTrustedSender(url));

    // The helper replaced by a copy of itself: a new file, no longer the one trusted.
    fs::copy_file(helper, dir / "copy");
    fs::rename(dir / "copy", helper);
    Received fromCopy = listener.receiveFrom({helper.string()}, url, senders);
    EXPECT_EQ(fromCopy.message, url);
    EXPECT_FALSE(fromCopy.noted);
    EXPECT_FALSE(senders.sentByTrustedSender(url));
}

TEST(TrustedSenders, NoHelperOrAWritableHelperTrustsNobody) {
    TestSupport::TempDir dir;
    EXPECT_TRUE(TrustedSenders::requirementsForHelper(dir / "missing").empty());
    const fs::path helper = installHelper(dir.path());
    fs::permissions(helper, fs::perms(0775));
    EXPECT_TRUE(TrustedSenders::requirementsForHelper(helper).empty());

    TrustedSenders none({});
    EXPECT_FALSE(none.note("zolvane://open", AuditToken{getpid(), getuid(), getgid()}));
    EXPECT_FALSE(none.note("zolvane://open", std::nullopt));
}

TEST(TrustedSenders, ClaimsAreExactFirstOfClaimsAllAndNotesExpire) {
    auto now = std::chrono::steady_clock::time_point{};
    // Notes come from this very process, so trust our own executable here.
    TrustedSenders self(TrustedSenders::requirementsForHelper("/proc/self/exe"), [&] { return now; });
    const AuditToken me{getpid(), getuid(), getgid()};

    ASSERT_TRUE(self.note("zolvane://b", me));
    EXPECT_FALSE(self.sentByTrustedSender(std::vector<std::string>{"zolvane://a", "zolvane://b"}));
    EXPECT_TRUE(self.sent().empty());  // the second URL's record was claimed too
    EXPECT_FALSE(self.sentByTrustedSender(std::vector<std::string>{}));

    ASSERT_TRUE(self.note("zolvane://open?files=%2Fx", me));
    EXPECT_FALSE(self.sentByTrustedSender("zolvane://open?files=/x"));
    now += std::chrono::seconds(31);
    EXPECT_FALSE(self.sentByTrustedSender("zolvane://open?files=%2Fx"));

    for (int i = 0; i < 70; ++i) ASSERT_TRUE(self.note("zolvane://n" + std::to_string(i), me));
    EXPECT_EQ(self.sent().size(), TrustedSenders::maxNoted);
    EXPECT_FALSE(self.sentByTrustedSender("zolvane://n0"));
    EXPECT_TRUE(self.sentByTrustedSender("zolvane://n69"));

    // A process of another user is never trusted, whatever it runs.
    EXPECT_FALSE(self.note("zolvane://x", AuditToken{getpid(), getuid() + 1, getgid()}));
}
