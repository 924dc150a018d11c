// The request channel, the sender check and the file-manager helper, with
// real processes on the other end: the built helper, a copy of it, python.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <future>
#include <thread>

#include "AppTestSupport.h"
#include "Core/UrlHandling/Channel/RequestChannel.h"
#include "Core/UrlHandling/FinderRequestSenders.h"
#include "Core/UrlHandling/UrlParser.h"
#include "FinderMenu/FinderRequestAuth.h"
#include "TestSupport.h"
#include "UrlHandlingTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Zolvane::FinderRequestSenders;
using Zolvane::RequestChannel::Message;
using Zolvane::RequestChannel::SendResult;
using Zolvane::RequestChannel::Server;

// Runs `work` on another thread while this one serves the event loop.
template <typename F>
auto whileServing(F work) {
    // The launch policy is needed: a deferred task would start only at `get`, the status below
    // would never become ready, and the loop would not end.
    auto future = std::async(std::launch::async, std::move(work));
    // The server answers from this thread's event loop. Simply blocking on the future would leave
    // the client waiting for an answer that nobody sends.
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Also rethrows here what `work` threw on the other thread.
    return future.get();
}

// The build tree has the layout of an installed one, which lets tests copy the helper to the same
// relative place elsewhere.
fs::path builtHelper() { return TestSupport::binaryDir() / "libexec" / "zolvane" / "zolvane-fm-helper"; }

// A client in python: sends stdin as it is, prints the answer line.
constexpr const char* kPythonClient = R"(
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
data = sys.stdin.buffer.read()
try:
    s.sendall(data)
except BrokenPipeError:
    pass
reply = b''
while not reply.endswith(b'\n'):
    chunk = s.recv(4096)
    if not chunk:
        break
    reply += chunk
sys.stdout.write(reply.decode())
)";

// `prefix` runs it as another user, who cannot use root's own python setup:
// the system's python then.
std::string pythonSend(const fs::path& socket, const std::string& bytes, std::vector<std::string> prefix = {}) {
    std::vector<std::string> argv = std::move(prefix);
    // Has to be decided before the arguments are added: at this point `argv` holds only the
    // prefix, so empty means "as this user".
    const std::string python = argv.empty() ? "python3" : "/usr/bin/python3";
    for (const std::string& a : {python, std::string("-c"), std::string(kPythonClient), socket.string()})
        argv.push_back(a);
    const auto result = whileServing([argv, bytes] { return TestSupport::run(argv, std::nullopt, bytes); });
    // A python traceback goes to the error output, so a broken client shows up here and not just
    // as an odd answer.
    EXPECT_EQ(result.err, "");
    return result.out;
}

// Sets up a listening server with the sender check installed on it, and keeps each delivered
// message with its peer. A request travels from a client process through the socket to the server,
// which refuses it or passes it to the observers and then the receiver. Whether a URL may be acted
// on is a separate question, put later to `sentByFinderExtension`, and a yes is good for one use.
// Clients have to run inside `whileServing`, since the server lives on the test's own thread.
class Channel : public testing::Test {
protected:
    void SetUp() override {
        AppTest::resetSettings();
        // Names the program file that counts as the real helper; a copy at another path is a
        // different sender.
        FinderRequestSenders::resetForTesting(builtHelper());
        ASSERT_TRUE(fs::exists(builtHelper()));
        server = std::make_unique<Server>();
        // A fatal failure in the set-up keeps the test body from running, so no test works with a
        // server that does not listen.
        ASSERT_TRUE(server->listen());
        FinderRequestSenders::install(*server);
        server->setReceiver([this](const Message& m, const Server::Peer& peer) {
            received.push_back(m);
            peers.push_back(peer);
        });
        since = std::chrono::system_clock::now();
    }
    void TearDown() override {
        server.reset();
        FinderRequestSenders::resetForTesting();
        // The tokens are stored outside `dir`. One left behind could still be fresh enough to let
        // a URL pass in the next test.
        if (const auto tokens = FinderMenu::FinderRequestAuth::storeURL()) fs::remove(*tokens);
    }

    std::vector<std::string> messages() const { return UrlTest::messagesSince(since, {"url"}); }

    TestSupport::TempDir dir;
    std::unique_ptr<Server> server;
    std::vector<Message> received;
    std::vector<Server::Peer> peers;
    std::chrono::system_clock::time_point since;
};

TEST(ChannelMessage, CarriesBytesAndRefusesAnythingElse) {
    // The length is given because the text holds a zero byte, at which a plain literal would end:
    // c, a, f, E9, newline, zero and x make 7. E9 and FF are not valid UTF-8 here, so the message
    // has to carry raw bytes and not text.
    const Message message{{"--open", std::string("caf\xE9\n\0x", 7)}, "/home/\xFF", "token-1"};
    EXPECT_EQ(Message::decode(message.encoded()), message);
    // A newline ends a message on the socket, so the one inside the argument must not show up in
    // the encoded form.
    EXPECT_EQ(message.encoded().find('\n'), std::string::npos);
    // Wrong as a whole, lacking fields, of the wrong type, or not base64 ("%%%"). The last one
    // shows that the optional token is checked too when it is present.
    for (const std::string bad : {"", "[]", "{}", "not json", R"({"args": "x", "cwd": ""})",
                                  R"({"args": ["%%%"], "cwd": ""})", R"({"args": [], "cwd": 3})",
                                  R"({"args": [1], "cwd": ""})", R"({"args": [], "cwd": "", "activationToken": 5})"}) {
        EXPECT_FALSE(Message::decode(bad)) << bad;
    }
}

TEST_F(Channel, DeliversAMessageAfterItsObserversAndAnswers) {
    std::vector<std::string> order;
    server->addObserver([&](const Message&, const Server::Peer&) { order.push_back("observer"); });
    // Takes the place of the fixture's receiver: one message gives one entry in `received`, not
    // two.
    server->setReceiver([&](const Message& m, const Server::Peer& peer) {
        order.push_back("receiver");
        received.push_back(m);
        peers.push_back(peer);
    });
    const Message message{{"--open", "zolvane://open?files=x"}, dir.path().string(), ""};
    // The sending side waits for the answer, so it has to run off this thread.
    const auto outcome = whileServing([message] { return Zolvane::RequestChannel::send(message); });
    EXPECT_EQ(outcome.result, SendResult::delivered);
    EXPECT_EQ(order, (std::vector<std::string>{"observer", "receiver"}));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], message);
    ASSERT_TRUE(peers[0]);
    // The client is a thread of this same process, so the peer's process is the test itself.
    EXPECT_EQ(peers[0]->pid, ::getpid());
    EXPECT_EQ(peers[0]->uid, ::getuid());
}

TEST_F(Channel, RefusesOversizedAndMalformedMessagesAndGoesOn) {
    // Ten bytes over the limit and without a newline: the server has to refuse by size and cannot
    // wait for the line to end. It may do so before the client has sent everything, which is why
    // the python client tolerates a broken pipe.
    const std::string tooLarge(Zolvane::RequestChannel::kMaxMessageBytes + 10, 'a');
    struct Case {
        std::string label;
        std::string bytes;
        std::string reason;
    };
    // In a raw string `\n` would be two characters, so the newline of the last case is added as an
    // ordinary literal.
    for (const Case& c : {Case{"oversized", tooLarge, "Request too large"},
                          Case{"not JSON", "{{{\n", "Malformed request"},
                          Case{"not base64", R"({"args": ["%%"], "cwd": ""})" "\n", "Malformed request"}}) {
        SCOPED_TRACE(c.label);
        // Restarted for each case, since exactly one refusal per case is counted.
        since = std::chrono::system_clock::now();
        const std::string reply = pythonSend(server->path(), c.bytes);
        EXPECT_EQ(reply, "{\"error\":\"" + c.reason + "\",\"ok\":false}\n");
        EXPECT_TRUE(received.empty());
        const auto logged = UrlTest::messagesSince(since, {"url"});
        EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                                [](const std::string& m) { return m.starts_with("Request refused"); }),
                  1);
    }
    // After three refusals the same server still takes a good message.
    const Message fine{{"--open", "x"}, "/", ""};
    EXPECT_EQ(pythonSend(server->path(), fine.encoded() + "\n"), "{\"ok\":true}\n");
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(Channel, RefusesAPeerOfAnotherUser) {
    if (!TestSupport::runningAsRoot() || !fs::exists("/usr/bin/python3"))
        GTEST_SKIP() << "needs root and the system's python to run a client as another user";
    // A socket the other user can reach at all, so that the peer check is what stops it.
    server.reset();
    // A bare server without the sender check, because only the user check is tested here.
    server = std::make_unique<Server>();
    server->setReceiver([this](const Message& m, const Server::Peer&) { received.push_back(m); });
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_TRUE(server->listen(dir / "open.socket"));
    ::chmod((dir / "open.socket").c_str(), 0777);
    const Message message{{"--open", "x"}, "/", ""};
    // The prefix switches user and group and drops the extra groups. As it is not empty,
    // `pythonSend` takes the system's python.
    const std::string reply = pythonSend(dir / "open.socket", message.encoded() + "\n",
                                         {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    EXPECT_EQ(reply, "{\"error\":\"Request from another user\",\"ok\":false}\n");
    // The message is well formed, so the user is the only ground for refusing it.
    EXPECT_TRUE(received.empty());
}

TEST_F(Channel, TheHelpersUrlIsAcceptedOnce) {
    UrlTest::put(dir / "report.pdf", "pdf");
    // Capturing by reference is fine, as `whileServing` returns only after the other thread is
    // done.
    const auto result = whileServing([&] {
        return TestSupport::run({builtHelper().string(), "compressToZip", "--", (dir / "report.pdf").string()});
    });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(received.size(), 1u);
    ASSERT_EQ(received[0].args.size(), 2u);
    EXPECT_EQ(received[0].args[0], "--open");
    const std::string url = received[0].args[1];
    // Parses the URL back, to compare what the helper meant and not how it is spelled.
    const auto request = Zolvane::UrlParser().parse(url);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->action, FinderMenu::AppUrlAction::compress);
    EXPECT_EQ(request->files, std::vector<fs::path>{dir / "report.pdf"});
    EXPECT_EQ(request->target, dir.path());
    EXPECT_EQ(request->format, "zip");
    EXPECT_TRUE(UrlTest::anyStartsWith(messages(), "Url from the Finder extension"));

    // The first question uses up the note made when the message arrived, so the same URL cannot
    // pass a second time.
    EXPECT_TRUE(FinderRequestSenders::sentByFinderExtension({url}));
    EXPECT_FALSE(FinderRequestSenders::sentByFinderExtension({url}));
}

TEST_F(Channel, TheHelperSplitsExtractHereByFolderAndDatesItsDatedItem) {
    UrlTest::makeZip(dir / "one" / "a.zip", {{"a", "a"}});
    UrlTest::makeZip(dir / "two" / "b.zip", {{"b", "b"}});
    auto result = whileServing([&] {
        return TestSupport::run({builtHelper().string(), "extractHere", (dir / "one" / "a.zip").string(),
                                 (dir / "two" / "b.zip").string()});
    });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // A request has one target folder, so archives from two folders take two messages, sent in the
    // order of the arguments.
    ASSERT_EQ(received.size(), 2u);
    std::vector<fs::path> targets;
    for (const Message& m : received) targets.push_back(Zolvane::UrlParser().parse(m.args.at(1))->target);
    EXPECT_EQ(targets, (std::vector<fs::path>{dir / "one", dir / "two"}));
    // One check of a request holding both uses up both notes and answers for the first.
    const std::vector<std::string> both{received[0].args.at(1), received[1].args.at(1)};
    EXPECT_TRUE(FinderRequestSenders::sentByFinderExtension(both));
    // Its note went with the check of both, although the answer was given for the first.
    EXPECT_FALSE(FinderRequestSenders::sentByFinderExtension({both[1]}));

    received.clear();
    // A relative path is taken in the helper's working folder.
    result = whileServing([&] {
        // Runs in `dir`, so "one/a.zip" has to come out as the full path below it.
        return TestSupport::run({builtHelper().string(), "compressToDatedZip", "--", "one/a.zip"}, dir.path());
    });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(received.size(), 1u);
    const auto dated = Zolvane::UrlParser().parse(received[0].args.at(1));
    ASSERT_TRUE(dated);
    EXPECT_TRUE(dated->datedAt);
    EXPECT_EQ(dated->files, std::vector<fs::path>{dir / "one" / "a.zip"});
    EXPECT_EQ(received[0].cwd, dir.path().string());
}

TEST_F(Channel, OtherSendersAreRefusedEvenWithAToken) {
    // A python client: not the helper, and no token.
    const std::string madeUp = "zolvane://extractHere?files=%252Ftmp%252Fa.zip&target=%252Ftmp";
    const Message message{{"--open", madeUp}, "/", ""};
    // "ok" only means that the message was delivered. The verdict on the sender is kept apart and
    // does not reach the client.
    EXPECT_EQ(pythonSend(server->path(), message.encoded() + "\n"), "{\"ok\":true}\n");
    EXPECT_TRUE(UrlTest::anyStartsWith(messages(), "Url from another sender"));
    EXPECT_FALSE(FinderRequestSenders::sentByFinderExtension({madeUp}));

    // A copy of the helper records its token like the real one; its program
    // file is not the installed helper, so the URL is refused and the token used up.
    const fs::path copy = dir / "elsewhere" / "libexec" / "zolvane" / "zolvane-fm-helper";
    fs::create_directories(copy.parent_path());
    fs::copy_file(builtHelper(), copy);
    ::chmod(copy.c_str(), 0755);
    UrlTest::put(dir / "report.pdf", "pdf");
    // The python client has already logged "another sender"; restarted, the check below can only
    // see the copy's message.
    since = std::chrono::system_clock::now();
    const auto result =
        whileServing([&] { return TestSupport::run({copy.string(), "compressToZip", (dir / "report.pdf").string()}); });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The python client's message is still the first entry, so the copy's is at index 1.
    ASSERT_EQ(received.size(), 2u);
    const std::string url = received[1].args.at(1);
    EXPECT_TRUE(UrlTest::anyStartsWith(messages(), "Url from another sender"));
    EXPECT_FALSE(UrlTest::anyStartsWith(messages(), "Url from the Finder extension"));
    EXPECT_FALSE(FinderRequestSenders::sentByFinderExtension({url}));
    // The refusal also spent the token, so the URL cannot come back by a way where only the token
    // counts.
    EXPECT_FALSE(FinderMenu::FinderRequestAuth::consumeIfValid(url, std::chrono::system_clock::now()));
}

TEST_F(Channel, APeerlessUrlPassesOnlyByAFreshTokenOnce) {
    const auto now = std::chrono::system_clock::now();
    struct Case {
        std::string url;
        std::chrono::seconds age;
        bool passes;
    };
    // The two ages lie on either side of the limit: 10 seconds passes and 31 does not. Each case
    // has its own URL, so that neither can use the other's token.
    for (const Case& c : {Case{"zolvane://open?files=%252Fa.zip&target=%252F", std::chrono::seconds(10), true},
                          Case{"zolvane://open?files=%252Fb.zip&target=%252F", std::chrono::seconds(31), false}}) {
        SCOPED_TRACE(c.age.count());
        // Records the token with a time in the past, which saves the test from waiting for it to
        // age.
        FinderMenu::FinderRequestAuth::record(c.url, now - c.age);
        EXPECT_EQ(FinderRequestSenders::sentByFinderExtension({c.url}), c.passes);
        // False in both cases: the fresh token is used up by now, and the old one does not become
        // valid by asking again.
        EXPECT_FALSE(FinderRequestSenders::sentByFinderExtension({c.url}));
    }
    // Nothing to check counts as not approved.
    EXPECT_FALSE(FinderRequestSenders::sentByFinderExtension({}));
}

// A later launch of the application relays its own arguments: no helper
// peer to check, so its token counts. It is consumed when the message
// arrives and the approval is kept until the request is checked, however
// late that is.
TEST_F(Channel, ARelayedUrlPassesByTheTokenConsumedOnArrival) {
    const std::string url = "zolvane://open?files=%252Fr.zip&target=%252F";
    // 25 seconds old, so still fresh when the message arrives.
    FinderMenu::FinderRequestAuth::record(url, std::chrono::system_clock::now() - std::chrono::seconds(25));
    const Message message{{"--open", url}, "/", ""};
    // This test program stands for the application: the relay is itself.
    const auto outcome = whileServing([message] { return Zolvane::RequestChannel::send(message); });
    EXPECT_EQ(outcome.result, SendResult::delivered);
    EXPECT_TRUE(UrlTest::anyStartsWith(messages(), "Url verified via App Group request token"));
    // The token is gone already, so the approval in the next line can only come from what was
    // noted on arrival.
    EXPECT_FALSE(FinderMenu::FinderRequestAuth::consumeIfValid(url, std::chrono::system_clock::now()));
    EXPECT_TRUE(FinderRequestSenders::sentByFinderExtension({url}));
    EXPECT_FALSE(FinderRequestSenders::sentByFinderExtension({url}));
}

TEST_F(Channel, ASenderThatDoesNotFinishInTimeIsRefused) {
    const auto start = std::chrono::steady_clock::now();
    // No newline follows, and the client keeps the connection open while it waits for an answer,
    // so only the server's time limit can end this.
    EXPECT_EQ(pythonSend(server->path(), R"({"args": [], "cwd": "")"),
              "{\"error\":\"Request not read in time\",\"ok\":false}\n");
    // A lower bound shows that the server really waited and did not refuse at once. Half the limit
    // leaves room for timer inaccuracy, and the steady clock ignores changes of the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(Zolvane::RequestChannel::kReadTimeoutMs / 2));
    EXPECT_TRUE(received.empty());
}

TEST_F(Channel, TheHelperRefusesWhatItDoesNotOffer) {
    UrlTest::put(dir / "report.pdf", "pdf");
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // An item that does not exist, an item for folders used on a file, a file that is missing, and
    // no file at all.
    const std::vector<Case> cases = {
        {{"noSuchItem", (dir / "report.pdf").string()}, "unknown menu item noSuchItem"},
        {{"compressFolderContents", (dir / "report.pdf").string()}, "not offered"},
        {{"extractHere", (dir / "missing.zip").string()}, "no such file"},
        {{"compressToZip"}, "usage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::vector<std::string> argv{builtHelper().string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto result = whileServing([argv] { return TestSupport::run(argv); });
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    }
    // Each case must stop before anything is sent.
    EXPECT_TRUE(received.empty());
    const auto tokens = FinderMenu::FinderRequestAuth::storeURL();
    ASSERT_TRUE(tokens);
    // The token file may be missing altogether or exist without a URL in it; it is read only if it
    // exists. A refused item must not leave a token behind.
    EXPECT_FALSE(fs::exists(*tokens) && TestSupport::readFile(*tokens).find("zolvane:") != std::string::npos);
}

TEST_F(Channel, WithNoInstanceTheHelperStartsTheApplication) {
    // Nobody listens any more, so the helper has to start the application itself.
    server.reset();
    // An installed tree of its own, whose "application" notes how it was started.
    const fs::path prefix = dir / "prefix";
    // The helper lies at its usual place below a prefix, and the script below takes the place of
    // the application at "bin/zolvane" in the same prefix. The script writes its arguments one per
    // line.
    const fs::path helper = prefix / "libexec" / "zolvane" / "zolvane-fm-helper";
    fs::create_directories(helper.parent_path());
    fs::copy_file(builtHelper(), helper);
    const fs::path started = dir / "started";
    UrlTest::put(prefix / "bin" / "zolvane", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + started.string() + "'\n");
    ::chmod((prefix / "bin" / "zolvane").c_str(), 0755);
    UrlTest::put(dir / "report.pdf", "pdf");

    // Called directly, without serving the event loop, as no server runs here that would have to
    // answer.
    const auto result = TestSupport::run({helper.string(), "compressToZip", (dir / "report.pdf").string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The started program may still be running after the helper has ended, so its file is awaited
    // for up to 200 times 10 ms, about two seconds.
    for (int i = 0; i < 200 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string args = TestSupport::readFile(started);
    EXPECT_TRUE(args.starts_with("--open\nzolvane://compress?")) << args;
}

TEST(UrlParser, LogsWhatItParsedOrWhyNot) {
    const auto since = std::chrono::system_clock::now();
    FinderMenu::AppUrl request;
    request.action = FinderMenu::AppUrlAction::compress;
    request.files = {"/work/a.txt", "/work/b.txt"};
    request.target = "/work";
    request.format = "7z";
    request.datedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1740834300));
    // Builds the URL and parses it again; the result must equal the request in every field. The
    // date is a whole number of seconds.
    const auto parsed = Zolvane::UrlParser().parse(*request.url());
    EXPECT_EQ(parsed, request);
    EXPECT_FALSE(Zolvane::UrlParser().parse("https://example.org/"));
    const auto logged = UrlTest::messagesSince(since, {"url"});
    // Fatal, as both entries are read below. Each call logs exactly one line, whether it succeeds
    // or not.
    ASSERT_EQ(logged.size(), 2u);
    // The log gives the number of files and only the last part of the target, "work" for "/work",
    // and the date in UTC.
    EXPECT_TRUE(logged[0].starts_with(
        "Parsed app url: action=compress, files=2, target=work, format=7z, datedAt=2025-03-01 13:05:00 +0000"))
        << logged[0];
    EXPECT_TRUE(logged[1].starts_with("Not an app url: wrongScheme(https)")) << logged[1];
}

}  // namespace
