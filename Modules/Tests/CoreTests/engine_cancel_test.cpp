// cancel() of both library engines: a cancelled engine ends its listing and
// its extraction with CancellationError, never with a failure that would send
// the loader to another engine, and asks for no password.
#include "Core/Async/CancellationError.h"
#include "Core/Engine/Archive7ZipEngine.h"
#include "Core/Engine/ArchiveXadEngine.h"

#include "CoroWait.h"
#include "TestSupport.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using TestSupport::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using MakeEngine = std::function<std::shared_ptr<Core::ArchiveEngine>()>;

struct Kind {
    const char* name;
    MakeEngine make;
};

const Kind kinds[] = {
    {"7-Zip", [] { return std::make_shared<Core::Archive7ZipEngine>(); }},
    {"XAD", [] { return std::make_shared<Core::ArchiveXadEngine>(); }},
};

// Whether the task ended with CancellationError.
template <typename T>
QCoro::Task<bool> endsCancelled(QCoro::Task<T> task) {
    try {
        co_await std::move(task);
    } catch (const Core::CancellationError&) {
        co_return true;
    } catch (...) {
    }
    co_return false;
}

TEST(EngineCancel, ACancelledEngineStopsAndAsksForNoPassword) {
    TempDir dir;
    TestSupport::python("import sys,zipfile\n"
                        "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                        "    for i in range(20000): z.writestr('d%02d/f%05d.txt' % (i % 20, i), 'x' * 100)\n",
                        {(dir / "many.zip").string()});
    TestSupport::run({"7zz", "a", "-bd", "-tzip", "-pSecret", (dir / "locked.zip").string(),
                      (dir / "many.zip").string()});
    int asked = 0;
    Core::ArchivePasswordResolver resolver = [&asked](Core::ArchivePasswordRequest)
        -> QCoro::Task<std::optional<std::string>> {
        ++asked;
        co_return std::string("Secret");
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Cancelled before: nothing is read or asked.
        for (const char* file : {"many.zip", "locked.zip"}) {
            auto engine = kind.make();
            engine->cancel();
            EXPECT_TRUE(TestSupport::wait(endsCancelled(engine->loadArchive(dir / file, resolver)))) << file;
            fs::create_directories(dir / "out");
            EXPECT_TRUE(TestSupport::wait(
                endsCancelled(engine->extractArchiveWithProgress(dir / file, dir / "out", resolver, {}))))
                << file;
            EXPECT_TRUE(fs::is_empty(dir / "out"));
        }
        EXPECT_EQ(asked, 0);

        // Cancelled while it lists: it ends cancelled, or had already ended.
        auto engine = kind.make();
        auto listing = [&]() -> QCoro::Task<bool> {
            auto task = engine->loadArchive(dir / "many.zip", resolver);
            QTimer::singleShot(5, [engine] { engine->cancel(); });
            try {
                auto result = co_await std::move(task);
                co_return result.items.size() == 20000;
            } catch (const Core::CancellationError&) {
                co_return true;
            }
        };
        EXPECT_TRUE(TestSupport::wait(listing()));
    }
}

}  // namespace
