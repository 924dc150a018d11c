// Opens an archive file through the archive loader the way the archive window
// does and prints the loader's statuses, the result's fields and the entry
// tree. Engine settings are kept in a scratch folder with automatic engine
// selection on, so the user's own settings are neither read nor changed.
//
// usage: load [--password TEXT] [--lines N] FILE
//   --password  the answer to every password request (default: cancel)
//   --lines     at most N lines of the tree (default 80; 0 for all)
#include "Core/ArchiveSupport/ArchiveLoader.h"
#include "Core/ArchiveSupport/ArchiveTypeDetector.h"
#include "Core/Engine/ArchiveEngineConfigStore.h"
#include "Core/Engine/ArchiveEngineSelector.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

using namespace Core;

namespace {

// Filled in by main. An empty file leads to the usage message, no password means that password
// requests are cancelled, and a line count of 0 or less means no limit.
struct Options {
    std::filesystem::path file;
    std::optional<std::string> password;
    long lines = 80;
};

// Turns the active alternative of the activity into one word with its details in brackets. An
// alternative without a branch here still compiles and prints as "?", so a newly added one needs
// its own line.
std::string describe(const EngineStatus::ProcessingActivity& activity) {
    using A = EngineStatus::ProcessingActivity;
    // The lambda receives a const reference; decay_t strips that, as otherwise none of the
    // is_same_v tests would match.
    return std::visit(
        [](const auto& a) -> std::string {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, A::LoadingEngine>) return "loadingEngine(" + a.typeID + ")";
            if constexpr (std::is_same_v<T, A::EngineLoaded>)
                return "engineLoaded(" + a.name + ", " + a.typeID.value_or("-") + ")";
            if constexpr (std::is_same_v<T, A::TemporaryDirectoryCreated>)
                return "temporaryDirectoryCreated(" + a.url.string() + ")";
            if constexpr (std::is_same_v<T, A::EntriesFound>) return "entriesFound(" + std::to_string(a.count) + ")";
            if constexpr (std::is_same_v<T, A::EntryExtracted>) return "entryExtracted(" + a.url.string() + ")";
            if constexpr (std::is_same_v<T, A::SplitFirstVolume>) return "splitFirstVolume(" + a.name + ")";
            if constexpr (std::is_same_v<T, A::ArchiveURLLost>) return "archiveURLLost(" + a.typeID + ")";
            if constexpr (std::is_same_v<T, A::InvalidArchiveType>) return "invalidArchiveType(" + a.typeID + ")";
            if constexpr (std::is_same_v<T, A::BuildingTree>) return "buildingTree";
            return "?";
        },
        activity.value);
}

// Handles the outer status and leaves the activity inside Processing to the overload above. The
// progress part appears only when a value is set.
std::string describe(const EngineStatus& status) {
    return std::visit(
        [](const auto& s) -> std::string {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, EngineStatus::Processing>) {
                std::string text = "processing " + describe(s.activity);
                if (s.progress) text += " progress=" + std::to_string(*s.progress);
                return text;
            }
            if constexpr (std::is_same_v<T, EngineStatus::Error>) return "error";
            if constexpr (std::is_same_v<T, EngineStatus::Cancelled>) return "cancelled";
            if constexpr (std::is_same_v<T, EngineStatus::Idle>) return "idle";
            if constexpr (std::is_same_v<T, EngineStatus::Done>) return "done";
            return "?";
        },
        status.value);
}

// Prints statuses until the stream yields an empty value. The stream is taken by value, so the
// coroutine keeps its own object across suspensions.
QCoro::Task<> listen(AsyncStream<EngineStatus> stream) {
    while (auto status = co_await stream.next()) std::cout << "status: " << describe(*status) << "\n";
}

const char* typeName(ArchiveItemType type) { return caseName(type).data(); }

// Prints the descendants of node depth first. budget is the number of lines left, shared by
// reference across the recursion, so the limit covers the whole tree and not each folder. With 3
// left and a folder of five files, the folder and its first two files are printed. A negative
// budget never reaches 0 and so means no limit.
void printTree(const ArchiveItemMap& entries, const ArchiveItem& node, int depth, long& budget) {
    if (!node.children()) return;
    std::vector<const ArchiveItem*> children;
    for (const auto& id : *node.children()) {
        // Ids missing from the map are skipped, so the child count shown for a folder, taken from
        // its id list, can exceed the lines printed under it.
        auto found = entries.find(id);
        if (found != entries.end()) children.push_back(found->second.get());
    }
    // Sorting by name makes the output independent of the order in which the ids are stored.
    std::sort(children.begin(), children.end(),
              [](const ArchiveItem* a, const ArchiveItem* b) { return a->name() < b->name(); });
    for (const auto* child : children) {
        if (budget == 0) return;
        if (budget > 0) --budget;
        // Depth 0 is indented by two spaces, depth 1 by four; the root's own line, printed by run,
        // has no indent.
        std::cout << std::string(2 * depth + 2, ' ') << child->name();
        if (child->isFolder()) std::cout << "/";
        std::cout << "  [" << typeName(child->type());
        if (child->children()) std::cout << ", " << child->children()->size() << " children";
        if (!child->isFolder()) std::cout << ", " << child->uncompressedSize() << " bytes";
        std::cout << "]\n";
        printTree(entries, *child, depth + 1, budget);
    }
}

// Wires up a loader, loads the file and prints the result; gives 0, or 1 after an exception.
// Options come by value because the coroutine outlives the call that starts it. Its locals are
// destroyed when the body ends, before drive resumes and exits, so the scratch settings folder is
// removed even though _Exit runs no destructors.
QCoro::Task<int> run(Options options) {
    QTemporaryDir settingsDir;
    auto catalog = std::make_shared<ArchiveTypeCatalog>();
    Platform::UserDefaults defaults(settingsDir.filePath("engines.json").toStdString());
    auto store = std::make_shared<ArchiveEngineConfigStore>(catalog, defaults);
    store->setAutomatic(true);
    auto selector = std::make_shared<ArchiveEngineSelector>(*catalog, store);
    ArchiveTypeDetector detector(*catalog);

    const auto password = options.password;
    // Gives the same answer on each attempt, so a wrong password is offered again and only the
    // printed attempt number changes. The captured copy lives in the lambda object, not in the
    // coroutine's frame, so the resolver has to outlive the tasks it returns.
    ArchivePasswordResolver passwords = [password](ArchivePasswordRequest request) -> QCoro::Task<std::optional<std::string>> {
        std::cout << "password asked for " << request.url.filename().string() << " (attempt " << request.attempt
                  << "): " << (password ? "answered" : "cancelled") << "\n";
        co_return password;
    };
    // Grants each request without asking, and prints the folder so that the request can be seen.
    FolderAccessResolver folderAccess = [](std::filesystem::path url) -> QCoro::Task<bool> {
        std::cout << "folder access asked for " << url.parent_path().string() << ": granted\n";
        co_return true;
    };

    ArchiveLoader loader(detector, selector, passwords, folderAccess);
    // Started before loadEntries, so that the listener is in place for the first status. It is
    // never awaited: it runs while this coroutine is suspended, and the variable keeps its task
    // alive.
    auto listener = listen(loader.statusStream());
    int code = 0;
    // Carries the message out of the catch block, because co_await is not allowed inside a handler
    // and the pause has to come before the error is printed.
    std::string failure;
    try {
        auto result = co_await loader.loadEntries(options.file);
        std::optional<ArchiveLoaderBuildTreeResult> tree;
        // The tree is built separately only when the loaded result does not bring one.
        if (!result.hasTree) tree = co_await loader.buildTree(result.root);
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));  // let the listener print what is queued

        std::cout << "type: " << result.type.id << " (" << result.type.name << ")\n"
                  << "compositionType: " << (result.compositionType ? result.compositionType->id : "-") << "\n"
                  << "root: " << result.root->name() << " url=" << result.root->url()->string()
                  << " typeId=" << result.root->archiveTypeId().value_or("-") << "\n"
                  << "entries: " << result.entries.size() << "\n"
                  << "tempDirectory: " << (result.tempDirectory ? result.tempDirectory->string() : "-") << "\n"
                  << "uncompressedSize: " << result.uncompressedSize.value_or(-1) << "\n"
                  << "hasTree: " << (result.hasTree ? "yes" : "no") << "\n"
                  << "isEncrypted: " << (result.isEncrypted ? "yes" : "no") << "\n"
                  << "nameEncoding: " << (result.nameEncoding ? std::string(result.nameEncoding->rawValue()) : "-")
                  << "\n"
                  << "engineType: " << (result.engineType ? std::string(configId(*result.engineType)) : "-") << "\n"
                  << "engine: " << (loader.engine() ? engineTypeName(*loader.engine()) : "-") << "\n"
                  << "firstVolumeURL: " << (result.firstVolumeURL ? result.firstVolumeURL->string() : "-") << "\n";
        // Uses the entries of the separately built tree if there is one, otherwise those of the
        // load itself.
        const auto& entries = tree ? tree->entries : result.entries;
        std::cout << "tree (" << entries.size() << " items):\n" << result.root->name() << "/\n";
        // Turns 0 and negative limits into -1, since printTree takes 0 to mean that the lines are
        // used up.
        long budget = options.lines > 0 ? options.lines : -1;
        printTree(entries, *result.root, 0, budget);
        if (budget == 0) std::cout << "  ...\n";
    } catch (const std::exception& error) {
        failure = error.what();
        code = 1;
    }
    if (code != 0) {
        // Gives the listener time to print queued statuses, so the error line comes after them.
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        std::cout << "error: " << failure << "\n";
    }
    co_return code;
}

// Runs the load and ends the process with its code. The event loop in main is never asked to quit;
// the process ends from inside it.
QCoro::Task<> drive(Options options) {
    const int code = co_await run(std::move(options));
    // _Exit does not flush stream buffers, so without this the end of the output could be lost
    // when it goes to a pipe or file.
    std::cout.flush();
    // Leave at once: the engines' worker threads need no orderly stop here.
    std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option given last, without its value, matches neither this branch nor the next and
        // ends in the final one, which leads to the usage message.
        if (arg == "--password" && i + 1 < argc) {
            options.password = argv[++i];
        } else if (arg == "--lines" && i + 1 < argc) {
            // strtol returns 0 for text that does not start with a number, which prints the whole
            // tree.
            options.lines = std::strtol(argv[++i], nullptr, 10);
        } else if (!arg.empty() && arg[0] != '-' && options.file.empty()) {
            // Reached only while no file is set, so a second file name falls through to the usage
            // error.
            options.file = std::filesystem::absolute(arg);
        } else {
            // Clearing the file is the signal for the check after the loop, even when a valid name
            // came earlier.
            options.file.clear();
            break;
        }
    }
    if (options.file.empty()) {
        std::cerr << "usage: load [--password TEXT] [--lines N] FILE\n";
        return 2;
    }
    // Declared outside the callback so that the task object remains after the callback returns.
    std::optional<QCoro::Task<>> task;
    // A zero timer delays the start until exec is running, as the pauses and awaits inside run
    // need a live event loop. Capturing by reference works because main stays in exec meanwhile.
    QTimer::singleShot(0, [&] { task.emplace(drive(options)); });
    return app.exec();
}
