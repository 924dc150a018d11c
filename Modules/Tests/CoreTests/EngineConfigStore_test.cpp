/*
 * Checks how engine choices are named, kept in user defaults and moved between two defaults
 * stores. A fixture joins a temporary settings file, a fake catalog and stores opened on demand.
 * Most store tests put raw bytes into the defaults, open a store, and compare both its answers and
 * what the file then holds. Since opening a store writes the automatic flag, stored values have to
 * be in place before that call. The migration test works on two defaults objects directly and
 * counts log records to tell a copy from a skipped one.
 */
#include "Core/Engine/ArchiveEngineConfigStore.h"
#include "Core/Engine/ArchiveEngineType.h"

#include "Platform/LogStore.h"
#include "SevenZipBridge/sevenzip_bridge.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <map>

using namespace Core;
using Platform::DefaultsData;
using Platform::UserDefaults;
using TestSupport::TempDir;
using json = nlohmann::json;

namespace {

// zip: 7-Zip (default) or XAD; rar: XAD only; lz4: listed as "LZ4", which
// the store's case-sensitive check never matches.
class FakeCatalog final : public ArchiveTypeCatalogProtocol {
public:
    std::vector<std::string> allFormatIds() const override { return {"zip", "rar", "lz4"}; }
    // An unknown format gets an empty list, so no engine can be chosen for it.
    std::vector<EngineDto> engineOptions(std::string_view formatId) const override {
        if (formatId == "zip") return {EngineDto{"7zip", {}, true}, EngineDto{"xad", {}, std::nullopt}};
        if (formatId == "rar") return {EngineDto{"xad", {}, std::nullopt}};
        if (formatId == "lz4") return {EngineDto{"LZ4", {}, std::nullopt}};
        return {};
    }
    // Answers without looking at the option list. lz4 therefore has a default engine although no
    // explicit choice for it passes the store's check.
    std::optional<ArchiveEngineType> defaultEngine(std::string_view formatId) const override {
        if (formatId == "zip") return ArchiveEngineType::sevenZip;
        if (formatId == "rar") return ArchiveEngineType::xad;
        if (formatId == "lz4") return ArchiveEngineType::lz4;
        return std::nullopt;
    }
};

// Takes the characters without a terminating zero, so comparing two values compares exactly the
// text written in the test.
DefaultsData bytes(const std::string& text) { return DefaultsData{{text.begin(), text.end()}}; }

// Gives JSON null when the key is absent and throws if the bytes are not JSON. Comparing parsed
// values ignores key order and spacing; the byte layout needs a comparison of its own.
json storedConfigs(const UserDefaults& d) {
    auto data = d.data(ArchiveEngineConfigStore::configsKey);
    if (!data) return nullptr;
    return json::parse(data->bytes.begin(), data->bytes.end());
}

// The order of the members matters: defaults builds its path from dir, so dir has to be
// constructed first and is destroyed last.
struct Fixture {
    TempDir dir;
    UserDefaults defaults{dir / "shared.json", true};
    std::shared_ptr<FakeCatalog> catalog = std::make_shared<FakeCatalog>();
    // Each call makes a new store over the same defaults and catalog, so a second one starts from
    // what the first has written.
    std::unique_ptr<ArchiveEngineConfigStore> open() {
        return std::make_unique<ArchiveEngineConfigStore>(catalog, defaults);
    }
};

}  // namespace

// Two spellings exist for an engine: the configuration id, matched in any letter case but not
// trimmed, and the display name, matched exactly. Neither lookup accepts the other's spelling of
// 7-Zip.
TEST(ArchiveEngineTypeTest, ConfigIdIgnoresCaseDisplayNameDoesNot) {
    EXPECT_EQ(archiveEngineTypeFromConfigId("7ZIP"), ArchiveEngineType::sevenZip);
    EXPECT_EQ(archiveEngineTypeFromConfigId("7-Zip"), std::nullopt);
    EXPECT_EQ(archiveEngineTypeFromConfigId(" xad"), std::nullopt);
    EXPECT_EQ(archiveEngineTypeFromDisplayName("7-Zip"), ArchiveEngineType::sevenZip);
    EXPECT_EQ(archiveEngineTypeFromDisplayName("7zip"), std::nullopt);
    EXPECT_EQ(archiveEngineTypeFromDisplayName("lz4"), std::nullopt);
    EXPECT_EQ(archiveEngineTypeFromDisplayName("XAD (The Unarchiver)"), ArchiveEngineType::xad);
    EXPECT_EQ(archiveEngineTypeFromDisplayName("LZ4"), ArchiveEngineType::lz4);
    // JSON uses the display name in both directions, which is why the configuration id "7zip"
    // throws below.
    for (auto type : allArchiveEngineTypes) {
        EXPECT_EQ(json(type).get<std::string>(), displayName(type));
        EXPECT_EQ(json(type).get<ArchiveEngineType>(), type);
    }
    EXPECT_THROW(json("7zip").get<ArchiveEngineType>(), json::exception);
}

TEST(ArchiveEngineTypeTest, LibraryVersionsAreTheLinkedLibraries) {
    EXPECT_EQ(libraryVersion(ArchiveEngineType::sevenZip), sz_version());
    EXPECT_NE(libraryVersion(ArchiveEngineType::xad).find("libarchive"), std::string::npos);
    // A dot at index 1 means a major version of one digit, as in "1.x"; the streamed text shows
    // the real version if this fails.
    EXPECT_EQ(libraryVersion(ArchiveEngineType::lz4).find('.'), 1u) << libraryVersion(ArchiveEngineType::lz4);
}

TEST(ArchiveEngineConfigStoreTest, FreshInstallIsAutomaticAndStoresTheFlag) {
    Fixture f;
    auto store = f.open();
    EXPECT_TRUE(store->overrides().empty());
    EXPECT_TRUE(store->isAutomatic());
    // Opening alone writes the flag, while the choices key stays absent until a choice is made.
    EXPECT_EQ(f.defaults.object(ArchiveEngineConfigStore::automaticKey), Platform::DefaultsValue(true));
    EXPECT_FALSE(f.defaults.contains(ArchiveEngineConfigStore::configsKey));
    EXPECT_EQ(store->selectedEngine("zip"), ArchiveEngineType::sevenZip);
    EXPECT_EQ(store->selectedEngine("unknown"), std::nullopt);
}

TEST(ArchiveEngineConfigStoreTest, LoadKeepsAllowedChoicesAndTheLaterOfTwo) {
    // In these cases automatic is true exactly when no override survives loading, because no flag
    // is stored beforehand and the store has to derive it.
    struct Case {
        const char* stored;
        std::map<std::string, ArchiveEngineType> overrides;
        bool automatic;
    };
    const Case cases[] = {
        {R"js([{"formatId":"zip","engineId":"XAD (The Unarchiver)"}])js", {{"zip", ArchiveEngineType::xad}}, false},
        // An engine the catalog does not list for the format is dropped.
        {R"js([{"formatId":"rar","engineId":"7-Zip"}])js", {}, true},
        {R"js([{"formatId":"lz4","engineId":"LZ4"}])js", {}, true},
        {R"js([{"formatId":"zip","engineId":"XAD (The Unarchiver)"},{"engineId":"7-Zip","formatId":"zip","extra":1}])js",
         {{"zip", ArchiveEngineType::sevenZip}}, false},
        // One bad element (a configuration id, a missing key, not an array,
        // not JSON) makes the whole value undecodable.
        {R"js([{"formatId":"rar","engineId":"XAD (The Unarchiver)"},{"formatId":"zip","engineId":"7zip"}])js", {}, true},
        {R"js([{"formatId":"zip"}])js", {}, true},
        {R"js({"formatId":"zip","engineId":"7-Zip"})js", {}, true},
        {"not json", {}, true},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.defaults.set(ArchiveEngineConfigStore::configsKey, bytes(c.stored));
        auto store = f.open();
        EXPECT_EQ(store->overrides(), c.overrides) << c.stored;
        EXPECT_EQ(store->isAutomatic(), c.automatic) << c.stored;
        // The derived flag is written back, so the next opening finds a stored one.
        EXPECT_EQ(f.defaults.object(ArchiveEngineConfigStore::automaticKey), Platform::DefaultsValue(c.automatic));
        // Loading never rewrites the stored choices.
        EXPECT_EQ(f.defaults.data(ArchiveEngineConfigStore::configsKey), bytes(c.stored));
    }
}

TEST(ArchiveEngineConfigStoreTest, StoredFlagWinsOverTheOverrides) {
    Fixture f;
    f.defaults.set(ArchiveEngineConfigStore::configsKey, bytes(R"js([{"formatId":"zip","engineId":"XAD (The Unarchiver)"}])js"));
    // With a flag already stored, the store does not derive one. Otherwise the zip override would
    // turn automatic mode off, as in the loading cases.
    f.defaults.set(ArchiveEngineConfigStore::automaticKey, true);
    auto store = f.open();
    EXPECT_TRUE(store->isAutomatic());
    // The XAD override is loaded but has no effect while automatic is on; switching the flag off
    // brings it into use without setting it again.
    EXPECT_EQ(store->selectedEngine("zip"), ArchiveEngineType::sevenZip);
    store->setAutomatic(false);
    EXPECT_EQ(store->selectedEngine("zip"), ArchiveEngineType::xad);
    EXPECT_EQ(store->selectedEngine("rar"), ArchiveEngineType::xad);  // no override: catalog default
    // Reads through a separate defaults object on the same file, so the new flag has to be visible
    // beyond the object the store writes to.
    EXPECT_EQ(UserDefaults(f.defaults.file(), true).object(ArchiveEngineConfigStore::automaticKey),
              Platform::DefaultsValue(false));
}

TEST(ArchiveEngineConfigStoreTest, SetSelectedEngineStoresOnlyAllowedChoices) {
    Fixture f;
    auto store = f.open();
    int writes = 0;
    // Connected after open(), whose own write of the automatic flag must not be counted.
    QObject::connect(&f.defaults, &UserDefaults::valueChanged, [&](const QString&) { ++writes; });

    // Refused because rar offers XAD alone. The unknown format further down is refused because its
    // option list is empty.
    store->setSelectedEngine(ArchiveEngineType::sevenZip, "rar");
    store->setSelectedEngine(ArchiveEngineType::lz4, "lz4");  // catalog spells it "LZ4"
    store->setSelectedEngine(ArchiveEngineType::xad, "unknown");
    store->setAutomatic(true);  // unchanged: nothing written
    EXPECT_EQ(writes, 0);
    EXPECT_FALSE(f.defaults.contains(ArchiveEngineConfigStore::configsKey));

    store->setSelectedEngine(ArchiveEngineType::xad, "zip");
    // One signal for one choice: the list of choices is written and the automatic flag is left as
    // it was.
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(storedConfigs(f.defaults), json::parse(R"js([{"formatId":"zip","engineId":"XAD (The Unarchiver)"}])js"));
    EXPECT_EQ(store->selectedEngine("zip"), ArchiveEngineType::sevenZip);  // still automatic
    store->setAutomatic(false);
    EXPECT_EQ(store->selectedEngine("zip"), ArchiveEngineType::xad);

    // A second store on the same file sees the choice; the stored data is compact.
    auto again = f.open();
    EXPECT_FALSE(again->isAutomatic());
    EXPECT_EQ(again->selectedEngine("zip"), ArchiveEngineType::xad);
    auto raw = f.defaults.data(ArchiveEngineConfigStore::configsKey)->bytes;
    // The JSON library sorts object keys, so engineId comes before formatId whatever order they
    // were set in. This pins the exact bytes, which the parsed comparison above cannot do.
    EXPECT_EQ(std::string(raw.begin(), raw.end()), R"js([{"engineId":"XAD (The Unarchiver)","formatId":"zip"}])js");
}

TEST(ArchiveEngineConfigStoreTest, MigrationCopiesOnceAndLogs) {
    TempDir dir;
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    Platform::LogStore::useFolderForTesting(dir / "log");
    // Counts the records that start with the migration text and checks the category and level of
    // each one found. A prefix test is used, so whatever follows that text does not matter.
    auto migrations = [](auto since) {
        int n = 0;
        for (const auto& e : Platform::LogStore::readCurrentProcess(since))
            if (e.message.rfind("Migrated the engine settings into the app group", 0) == 0) {
                ++n;
                EXPECT_EQ(e.category, "engine");
                EXPECT_EQ(e.level, static_cast<int>(Platform::LogStore::Level::notice));
            }
        return n;
    };
    const std::string stored = R"js([{"formatId":"zip","engineId":"7-Zip"}])js";
    // Starts one second back so that a record stamped slightly early is still counted.
    const auto since = std::chrono::system_clock::now() - std::chrono::seconds(1);

    UserDefaults standard(dir / "standard.json");
    UserDefaults shared(dir / "shared.json", true);
    ArchiveEngineConfigStore::migrateToSharedDefaults(standard, shared);  // nothing to copy
    // Source and target are the same object here, which must neither log nor create the key.
    ArchiveEngineConfigStore::migrateToSharedDefaults(shared, shared);
    EXPECT_EQ(migrations(since), 0);
    EXPECT_FALSE(shared.contains(ArchiveEngineConfigStore::configsKey));

    standard.set(ArchiveEngineConfigStore::configsKey, bytes(stored));
    standard.set(ArchiveEngineConfigStore::automaticKey, false);
    ArchiveEngineConfigStore::migrateToSharedDefaults(standard, shared);
    EXPECT_EQ(shared.data(ArchiveEngineConfigStore::configsKey), bytes(stored));
    EXPECT_EQ(shared.object(ArchiveEngineConfigStore::automaticKey), Platform::DefaultsValue(false));
    // Two keys were copied, but the migration leaves a single record.
    EXPECT_EQ(migrations(since), 1);

    // The target holds the key: it keeps its own values, no record.
    standard.set(ArchiveEngineConfigStore::configsKey, bytes("[])js"));
    // Both source values now differ from the target's, so a second copy would show up in the
    // comparisons that follow.
    standard.set(ArchiveEngineConfigStore::automaticKey, true);
    ArchiveEngineConfigStore::migrateToSharedDefaults(standard, shared);
    EXPECT_EQ(shared.data(ArchiveEngineConfigStore::configsKey), bytes(stored));
    EXPECT_EQ(shared.object(ArchiveEngineConfigStore::automaticKey), Platform::DefaultsValue(false));
    EXPECT_EQ(migrations(since), 1);
    // Takes the log store off the test folder while dir still exists, so later logging does not go
    // to a folder that is gone.
    Platform::LogStore::useFolderForTesting({});
}
