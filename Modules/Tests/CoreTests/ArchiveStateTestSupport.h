/*
 * Puts an archive model into the opened state in memory, without an archive being read. Items are
 * collected in a Tree, whose root and entries have the types that TestState::show takes, and show
 * installs them step by step before loading the children. Parents and children refer to each other
 * by id, so the id map has to travel with the root.
 */
#pragma once
// Helpers for the archive state tests: a model whose internal steps tests may
// call, settings in a scratch file, and entry trees built by path.
#include "Core/Engine/ArchiveEngineSelector.h"
#include "Core/Formats/ArchiveTypeCatalog.h"
#include "Core/State/ArchiveState.h"
#include "Platform/UserDefaults.h"
#include "TestSupport.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace StateTest {

// The 7-Zip engine for every format, whatever the settings say.
struct SevenZipSelector : Core::ArchiveEngineSelectorProtocol {
    // The format is ignored, so an unknown one gets this engine too, and engineType below never
    // answers empty.
    std::shared_ptr<Core::ArchiveEngine> engine(std::string_view) const override {
        return Core::makeArchiveEngine(Core::ArchiveEngineType::sevenZip);
    }
    std::shared_ptr<Core::ArchiveEngine> engine(Core::ArchiveEngineType) const override {
        return Core::makeArchiveEngine(Core::ArchiveEngineType::sevenZip);
    }
    std::optional<Core::ArchiveEngineType> engineType(std::string_view) const override {
        return Core::ArchiveEngineType::sevenZip;
    }
};

// A using-declaration in a struct makes the inherited name public, so tests can call steps and
// inspect fields that are protected in the base.
struct TestState : Core::ArchiveState {
    using ArchiveState::ArchiveState;
    using ArchiveState::addEntries;
    using ArchiveState::contentGeneration_;
    using ArchiveState::isBeforeByPath;
    using ArchiveState::makePasswordResolver;
    using ArchiveState::passwordCancelledOutcome;
    using ArchiveState::passwords_;
    using ArchiveState::receiveStatusUpdates;
    using ArchiveState::reset;
    using ArchiveState::clearRunningOperationCancel;
    using ArchiveState::hasRunningOperation;
    using ArchiveState::setRunningOperationCancel;
    using ArchiveState::setRoot;
    using ArchiveState::setSelectedItem;
    using ArchiveState::tempDirectories_;
    using ArchiveState::updateStatus;
    using ArchiveState::updateStatusText;
    using ArchiveState::addCancel_;
    using ArchiveState::addCancellations_;
    using ArchiveState::openGeneration_;
    using ArchiveState::pinnedEngines_;
    using ArchiveState::pendingAdds_;
    using ArchiveState::runningExtractions_;
    using ArchiveState::setCanBeEdited;
    using ArchiveState::setIsBusy;
    using ArchiveState::setUrl;
    using ArchiveState::setHasArchive;

    // Shows a tree as an opened, editable archive at `url`, at its root.
    void show(const std::shared_ptr<Core::ArchiveItem>& root, const Core::ArchiveItemMap& entries,
              const std::filesystem::path& url) {
        root->set(url, "zip");
        setHasArchive(true);
        setUrl(url);
        setCanBeEdited(true);
        setRoot(root);
        addEntries(entries);
        setSelectedItem(root);
        // Called without arguments, so the root, entries and selection it can draw on are set
        // first.
        loadChildren();
    }
};

inline const Core::ArchiveTypeCatalog& catalog() {
    // Built on the first call and shared by later ones; as the function is inline, all test
    // sources get the same instance.
    static Core::ArchiveTypeCatalog instance;
    return instance;
}

// Settings in a scratch file, so tests never touch the user's.
struct ScratchDefaults {
    // Declared before the settings: the folder must exist when their path is formed, and it
    // outlives them on destruction.
    TestSupport::TempDir dir;
    Platform::UserDefaults defaults{dir / "defaults.json"};
};

using Item = std::shared_ptr<Core::ArchiveItem>;

// Builds a tree under a root: add("a/b.txt") makes b.txt under folder a,
// folders are made on the way.
struct Tree {
    Item root = std::make_shared<Core::ArchiveItem>(std::nullopt, "/", std::string("/"), Core::ArchiveItemType::root);
    // The root counts as an entry, so the first item added gets number 1.
    Core::ArchiveItemMap entries{{root->id(), root}};
    std::map<std::string, Item> byPath;

    Item add(const std::string& path, Core::ArchiveItemType type = Core::ArchiveItemType::file, std::int64_t size = 0,
             std::optional<Core::ArchiveItem::Date> date = std::nullopt, std::optional<std::int64_t> mode = std::nullopt) {
        auto slash = path.rfind('/');
        Item parent = root;
        std::string name = path;
        if (slash != std::string::npos) {
            std::string parentPath = path.substr(0, slash);
            // The recursive call registers the missing folder before the item is numbered: on a
            // fresh tree, add("a/b.txt") gives a number 1 and b.txt number 2.
            parent = byPath.count(parentPath) ? byPath[parentPath] : add(parentPath, Core::ArchiveItemType::directory);
            name = path.substr(slash + 1);
        }
        auto item = std::make_shared<Core::ArchiveItem>(std::uint32_t(entries.size()), name, path, type, parent->id(),
                                                        size, size, date, mode);
        parent->addChild(item->id());
        entries[item->id()] = item;
        // Adding a path again makes a second item, and lookups then find the newer one.
        byPath[path] = item;
        return item;
    }
    // An unknown path throws std::out_of_range instead of inserting a null item.
    Item operator[](const std::string& path) { return byPath.at(path); }
};

// Keeps the order of the items, so sorting can be checked against a plain list; the items must not
// be null.
inline std::vector<std::string> names(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i->name());
    return out;
}

}  // namespace StateTest
