// Writes an archive through the archive saver: scans the files and folders
// named on the command line and adds them to a new archive, or to an
// existing one (saved in place when OUTPUT is the source). Progress goes to
// standard error; Ctrl-C cancels.
//
//   save [options] OUTPUT [PATH...]
//     --format 7z|zip       format of the written archive (default: from OUTPUT's extension)
//     --level N             compression level (default 5)
//     --password P          encrypt the new archive
//     --volume BYTES        split into volumes of this size
//     --source ARCHIVE      the archive to edit (OUTPUT may be the same file)
//     --source-password P   the source's password; asked on standard input when needed
//     --remove INDEX        leave out the source entry with this index (repeatable)
//     --opened STAMP        the source's stamp when it was "opened" (see --stamp)
//     --cancel-after SECS   cancel as if the user pressed Stop
//   save --stamp FILE       prints FILE's stamp for --opened
//
// Prints "saved <url>" on success; exit status 1 on failure, 130 on cancel.
#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "Core/ArchiveSupport/ArchiveSaver.h"
#include "Core/ArchiveSupport/FileScanner.h"
#include "Core/Async/CancellationError.h"
#include "Core/Async/RunBlocking.h"
#include "SevenZipKit/SevenZipError.h"

namespace fs = std::filesystem;
using SevenZipKit::ArchiveUpdateItem;
using SevenZipKit::CompressionOptions;

namespace {

volatile std::sig_atomic_t interrupted = 0;

struct Arguments {
    fs::path output;
    std::vector<fs::path> paths;
    std::optional<CompressionOptions::Format> format;
    std::uint32_t level = 5;
    std::optional<std::string> password;
    std::optional<std::uint64_t> volumeSize;
    std::optional<fs::path> source;
    std::optional<std::string> sourcePassword;
    std::vector<std::uint32_t> removals;
    std::optional<Core::FileStamp> opened;
    std::optional<double> cancelAfter;
};

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "save: " << problem << "\nusage: save [options] OUTPUT [PATH...] | save --stamp FILE\n";
    std::exit(2);
}

std::string stampText(const Core::FileStamp& stamp) {
    return std::to_string(stamp.modified.time_since_epoch().count()) + ":" + std::to_string(stamp.size);
}

Arguments parse(const QStringList& list) {
    Arguments a;
    std::vector<std::string> args;
    for (const QString& s : list.mid(1)) args.push_back(s.toStdString());
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) usage(arg + " needs a value");
            return args[++i];
        };
        try {
            if (arg == "--format") {
                a.format = CompressionOptions::formatFromRawValue(value());
                if (!a.format) usage("unknown format");
            } else if (arg == "--level") {
                a.level = static_cast<std::uint32_t>(std::stoul(value()));
            } else if (arg == "--password") {
                a.password = value();
            } else if (arg == "--volume") {
                a.volumeSize = std::stoull(value());
            } else if (arg == "--source") {
                a.source = fs::path(value());
            } else if (arg == "--source-password") {
                a.sourcePassword = value();
            } else if (arg == "--remove") {
                a.removals.push_back(static_cast<std::uint32_t>(std::stoul(value())));
            } else if (arg == "--opened") {
                const std::string text = value();
                const auto colon = text.find(':');
                if (colon == std::string::npos) usage("--opened takes NANOSECONDS:SIZE");
                if (!a.source) usage("--opened needs --source first");
                a.opened = Core::FileStamp{
                    *a.source, Core::FileStamp::Date(Core::FileStamp::Date::duration(std::stoll(text.substr(0, colon)))),
                    std::stoll(text.substr(colon + 1))};
            } else if (arg == "--cancel-after") {
                a.cancelAfter = std::stod(value());
            } else if (arg.starts_with("--")) {
                usage("unknown option " + arg);
            } else if (a.output.empty()) {
                a.output = arg;
            } else {
                a.paths.emplace_back(arg);
            }
        } catch (const std::logic_error&) {
            usage("bad value for " + arg);
        }
    }
    if (a.output.empty()) usage("no output");
    if (!a.format) a.format = a.output.extension() == ".zip" ? CompressionOptions::Format::zip : CompressionOptions::Format::sevenZ;
    return a;
}

QCoro::Task<std::optional<std::string>> askPassword(Core::ArchivePasswordRequest request) {
    std::cerr << (request.attempt > 1 ? "Wrong password. " : "") << "Password for " << request.url.filename().string()
              << ": " << std::flush;
    auto readLine = [] {
        std::string line;
        if (!std::getline(std::cin, line)) return std::optional<std::string>();
        return std::optional<std::string>(line);
    };
    co_return co_await Core::runBlocking(readLine);
}

QCoro::Task<int> run(Arguments a) {
    auto cancel = std::make_shared<Core::ExtractionCancelFlag>();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [cancel] {
        if (interrupted) cancel->cancel();
    });
    poll.start(50);
    if (a.cancelAfter) QTimer::singleShot(static_cast<int>(*a.cancelAfter * 1000), [cancel] { cancel->cancel(); });

    try {
        std::vector<ArchiveUpdateItem> items;
        for (std::uint32_t index : a.removals) items.push_back(ArchiveUpdateItem::remove(index));
        if (!a.paths.empty()) {
            Core::FileScanner scanner;
            const std::vector<fs::path> paths = a.paths;
            const std::string under;
            Core::FileScan scan = co_await scanner.scan(paths, under, cancel);
            if (scan.unreadable) std::cerr << "skipped a folder that could not be read: " << *scan.unreadable << "\n";
            for (const auto& entry : scan.entries) items.push_back(entry.update);
        }
        const CompressionOptions options(*a.format, a.level, std::nullopt, std::nullopt, a.password, std::nullopt,
                                         false, std::nullopt, std::nullopt, std::nullopt, a.volumeSize, false);
        const bool isSaveAs = !a.source || fs::absolute(*a.source).lexically_normal() != fs::absolute(a.output).lexically_normal();
        auto onProgress = [](std::uint64_t completed, std::uint64_t total, Core::ProgressThrottle::Clock::time_point) {
            std::cerr << "progress " << completed << "/" << total << "\n";
        };
        Core::ArchiveSaver saver(a.source, std::nullopt, a.opened, a.output, std::move(items), options, isSaveAs,
                                 a.sourcePassword, std::nullopt, askPassword, nullptr, onProgress, cancel);
        const Core::ArchiveSaver::Saved saved = co_await saver.save();
        std::cout << "saved " << saved.url.string() << "\n";
        co_return 0;
    } catch (const Core::CancellationError&) {
        std::cerr << "cancelled\n";
        co_return 130;
    } catch (const SevenZipKit::SevenZipError& e) {
        std::cerr << e.what() << "\n";
        co_return e.kind() == SevenZipKit::SevenZipError::Kind::cancelled ? 130 : 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        co_return 1;
    }
}

QCoro::Task<> drive(Arguments arguments, int* status) {
    *status = co_await run(std::move(arguments));
    QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 3 && args[1] == "--stamp") {
        const auto stamp = Core::FileStamp::of(args[2].toStdString());
        if (!stamp) {
            std::cerr << "save: cannot examine " << args[2].toStdString() << "\n";
            return 1;
        }
        std::cout << stampText(*stamp) << "\n";
        return 0;
    }
    Arguments arguments = parse(args);
    std::signal(SIGINT, [](int) { interrupted = 1; });

    int status = 1;
    std::optional<QCoro::Task<>> driver;
    QTimer::singleShot(0, [&] { driver.emplace(drive(std::move(arguments), &status)); });
    app.exec();
    return status;
}
