/*
 * Checks the in-memory model of an archive's entries and the small types around it. Items are
 * built directly, without opening an archive, and are identified by a random id that also keys the
 * ArchiveItemMap tables. Parent and child links are ids as well, so paths and sort keys of implied
 * folders can be worked out only with the table that holds their parents. The table tests treat
 * copies as sharing storage until one changes, and compare long random runs with a standard map.
 * The last tests pin the texts of item types, errors and engine ids.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <set>
#include <unordered_map>
#include <random>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "Core/ArchiveError.h"
#include "Core/DecodingError.h"
#include "Core/Engine/ArchiveEngineType.h"
#include "Core/Models/ArchiveItem.h"
#include "Core/Models/EntryKeys.h"
#include "Core/Models/NaturalSortKey.h"
#include "Core/Models/ArchiveItemMap.h"

using namespace Core;

// The extension is what follows the last dot, but a dot at the very start or end gives none:
// ".hidden" and "a." both have an empty one. A directory has none even when named "photos.2024",
// whereas a virtual_ folder does: "implied.d" gives "d". Besides names that start with a dot,
// "Icon" followed by a carriage return counts as hidden.
TEST(ArchiveItemTest, ExtensionHiddenAndFolderRules) {
    struct Case {
        const char* name;
        ArchiveItemType type;
        const char* ext;
        bool hidden;
        bool folder;
    };
    const Case cases[] = {
        {"report.tar.gz", ArchiveItemType::file, "gz", false, false},
        {".DS_Store", ArchiveItemType::file, "", true, false},
        {"a.", ArchiveItemType::file, "", false, false},
        {"README", ArchiveItemType::file, "", false, false},
        {".hidden", ArchiveItemType::file, "", true, false},
        {"Icon\r", ArchiveItemType::file, "", true, false},
        {"Icon", ArchiveItemType::file, "", false, false},
        {"photos.2024", ArchiveItemType::file, "2024", false, false},
        {"photos.2024", ArchiveItemType::directory, "", false, true},
        {"inner.zip", ArchiveItemType::archive, "zip", false, false},
        {"implied.d", ArchiveItemType::virtual_, "d", false, true},
        {"", ArchiveItemType::root, "", false, false},
    };
    for (const auto& c : cases) {
        ArchiveItem item(std::nullopt, c.name, std::nullopt, c.type);
        EXPECT_EQ(item.ext(), c.ext) << c.name;
        EXPECT_EQ(item.isHidden(), c.hidden) << c.name;
        EXPECT_EQ(item.isFolder(), c.folder) << c.name;
        // Only directories start with a (empty) child list.
        EXPECT_EQ(item.children().has_value(), c.type == ArchiveItemType::directory) << c.name;
        // Other types have no list at all, and dereferencing the empty optional would be
        // undefined.
        if (item.children()) {
            EXPECT_TRUE(item.children()->empty());
        }
    }
}

// Two items built from the same arguments are still different items, with their own ids, unequal
// and hashing apart. Sizes that were not given read -1, which leaves 0 free to be a real size.
TEST(ArchiveItemTest, StartingValuesAndIdentity) {
    ArchiveItem a(3, "a.txt", "dir/a.txt", ArchiveItemType::file);
    ArchiveItem b(3, "a.txt", "dir/a.txt", ArchiveItemType::file);
    EXPECT_EQ(a.compressedSize(), -1);
    EXPECT_EQ(a.uncompressedSize(), -1);
    // One check covers all five: the expression turns true as soon as any of the optional fields
    // holds a value.
    EXPECT_FALSE(a.parent() || a.url() || a.archiveTypeId() || a.modificationDate() || a.posixPermissions());
    EXPECT_FALSE(a.icon().isValid());
    EXPECT_FALSE(a.id().isNull());
    EXPECT_NE(a.id(), b.id());
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == a);
    EXPECT_NE(std::hash<ArchiveItem>{}(a), std::hash<ArchiveItem>{}(b));

    // The two numbers after the parent are the compressed and then the uncompressed size. Using 10
    // and 0 shows up a swap, and also a zero mistaken for a missing size.
    ArchiveItem sized(0, "b", std::nullopt, ArchiveItemType::file, a.id(), 10, 0);
    EXPECT_EQ(sized.compressedSize(), 10);
    EXPECT_EQ(sized.uncompressedSize(), 0);
    EXPECT_EQ(sized.parent(), a.id());
}

// Ids come from a generator per thread: items made on different worker
// threads at once must still never share one.
TEST(ArchiveItemTest, IdsAreDistinctRandomUuidsAcrossThreads) {
    // Four threads with 20000 items each make 80000 ids to compare.
    constexpr int threads = 4, perThread = 20000;
    std::vector<std::vector<QUuid>> made(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // Each worker appends only to its own inner vector, and the outer one is never resized, so
        // no lock is needed. `t` is captured by value because the loop goes on changing it.
        workers.emplace_back([&made, t] {
            for (int i = 0; i < perThread; ++i)
                made[t].push_back(ArchiveItem(i, "f", std::nullopt, ArchiveItemType::file).id());
        });
    }
    // The vectors may be read only after every worker has finished, and destroying a thread that
    // was not joined would end the program.
    for (auto& worker : workers) worker.join();
    std::set<QUuid> distinct;
    for (const auto& ids : made) {
        for (const auto& id : ids) {
            EXPECT_EQ(id.version(), QUuid::Random);
            EXPECT_EQ(id.variant(), QUuid::DCE);
            distinct.insert(id);
        }
    }
    // The set drops repeats, so a single shared id would leave 79999.
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(threads * perThread));
}

// A virtual_ item starts without a child list and gets one from the first addChild. The list
// allows repeats, and removing an id takes out every occurrence: x, y, x becomes y alone.
TEST(ArchiveItemTest, ChildrenRenameAndNestedArchive) {
    ArchiveItem folder(std::nullopt, "f", std::nullopt, ArchiveItemType::virtual_);
    auto x = QUuid::createUuid(), y = QUuid::createUuid();
    folder.removeChild(x);  // no list yet: nothing happens
    EXPECT_FALSE(folder.children());
    folder.addChild(x);
    folder.addChild(y);
    folder.addChild(x);
    EXPECT_EQ(*folder.children(), (std::vector<QUuid>{x, y, x}));
    folder.removeChild(x);
    EXPECT_EQ(*folder.children(), std::vector<QUuid>{y});

    ArchiveItem nested(1, "inner.zip", "inner.zip", ArchiveItemType::archive);
    // Renaming leaves the extension as it was, so the item still says "zip" under a name that ends
    // in ".7z".
    nested.setName("renamed.7z");
    EXPECT_EQ(nested.name(), "renamed.7z");
    EXPECT_EQ(nested.ext(), "zip");
    // One call stores both the location on disk and the archive type of the nested archive.
    nested.set("/tmp/x/inner.zip", "zip");
    EXPECT_EQ(nested.url(), std::filesystem::path("/tmp/x/inner.zip"));
    EXPECT_EQ(nested.archiveTypeId(), "zip");
}

// The optional fields share one byte of flags: every value must come back
// as given, including the ones a sentinel would have swallowed.
TEST(ArchiveItemTest, OptionalFieldsAndExtensionsKeepTheirValues) {
    // A zero date is a real date, so it has to stay distinct from no date at all.
    const ArchiveItem::Date epoch{};
    const auto parent = QUuid::createUuid();
    // Every argument sits at an extreme that could be confused with "not set": the largest 32-bit
    // index, zero sizes, the zero date and permissions of 0.
    ArchiveItem full(std::numeric_limits<std::uint32_t>::max(), "a.txt", "a.txt", ArchiveItemType::file, parent, 0,
                     0, epoch, 0);
    EXPECT_EQ(full.index(), std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(full.parent(), parent);
    EXPECT_EQ(full.modificationDate(), epoch);
    EXPECT_EQ(full.posixPermissions(), 0);
    // Clearing one optional field must leave the others set, hence the second look at the index.
    full.setParent(std::nullopt);
    EXPECT_EQ(full.parent(), std::nullopt);
    EXPECT_EQ(full.index(), std::numeric_limits<std::uint32_t>::max());

    ArchiveItem zero(0u, "b", std::nullopt, ArchiveItemType::file);
    EXPECT_EQ(zero.index(), 0u);
    EXPECT_EQ(zero.modificationDate(), std::nullopt);

    // A name whose extension starts too far in to be an offset.
    const std::string longName = std::string(70000, 'n') + ".bin";
    // The extension begins 70001 characters in, which is more than 16 bits can count, so it must
    // be kept in some way other than a short offset.
    ArchiveItem longOne(std::nullopt, longName, std::nullopt, ArchiveItemType::file);
    EXPECT_EQ(longOne.ext(), "bin");

    ArchiveItem renamed(std::nullopt, "photo.jpeg", std::nullopt, ArchiveItemType::file);
    // An extension set by hand survives renaming. That includes an empty one: after setExt("") the
    // new name "x.gz" does not bring "gz" back.
    renamed.setExt("png");
    renamed.setName("other");
    EXPECT_EQ(renamed.ext(), "png");
    renamed.setExt("");
    EXPECT_EQ(renamed.ext(), "");
    renamed.setName("x.gz");
    EXPECT_EQ(renamed.ext(), "");
}

// Items of a batch share one allocation: each must stay valid for as long
// as any pointer to it lives, whatever becomes of the batch and the others.
TEST(ArchiveItemTest, KeysOfImpliedFoldersAndTheirDropOnRename) {
    using Core::ArchiveItem;
    using Core::ArchiveItemType;
    // A chain of root, stored directory and two implied folders, plus one item with no parent. The
    // implied ones carry no path of their own, so it must be derived from their parents.
    auto root = std::make_shared<ArchiveItem>(std::nullopt, "/", std::string("/"), ArchiveItemType::root);
    auto stored = std::make_shared<ArchiveItem>(0, "top", std::string("top/"), ArchiveItemType::directory, root->id());
    auto implied = std::make_shared<ArchiveItem>(std::nullopt, "Mid", std::nullopt, ArchiveItemType::virtual_,
                                                 stored->id());
    auto deeper = std::make_shared<ArchiveItem>(std::nullopt, "low", std::nullopt, ArchiveItemType::virtual_,
                                                implied->id());
    auto loose = std::make_shared<ArchiveItem>(std::nullopt, "alone", std::nullopt, ArchiveItemType::virtual_);
    // Parents are referred to by id, so the table has to hold them for a path to be built.
    Core::ArchiveItemMap entries{{root->id(), root}, {stored->id(), stored}, {implied->id(), implied},
                                 {deeper->id(), deeper}, {loose->id(), loose}};
    struct Case {
        std::shared_ptr<ArchiveItem> item;
        std::string path;
    };
    // A stored path is used as it stands, with its trailing slash. Below it names are joined with
    // a single slash: "top/" and "Mid" give "top/Mid", and "low" below that gives "top/Mid/low".
    // Without a parent the name alone is the path.
    for (const auto& c : std::vector<Case>{{root, "/"}, {stored, "top/"}, {implied, "top/Mid"},
                                           {deeper, "top/Mid/low"}, {loose, "alone"}}) {
        EXPECT_EQ(Core::archivePath(*c.item, entries), c.path) << c.item->name();
    }

    EXPECT_FALSE(implied->hasKeys());
    // The range from 0 to the size takes in the whole table. Keys are not made on construction, as
    // the check before this call shows.
    Core::makeEntryKeys(entries, 0, entries.size());
    EXPECT_TRUE(implied->hasKeys());
    EXPECT_EQ(implied->nameKey(), Core::naturalSortKey("Mid"));
    EXPECT_EQ(implied->pathKey(), Core::naturalSortKey("top/Mid"));
    EXPECT_EQ(implied->foldedName(), "mid");
    EXPECT_EQ(deeper->foldedName(), "low");  // the name itself, kept once
    // The keys were derived from the old name, so a rename drops them and they have to be made
    // again before use. The table is passed once more because the path key depends on the parents.
    implied->setName("Other");
    EXPECT_FALSE(implied->hasKeys());
    Core::makeEntryKeys(*implied, entries);
    EXPECT_EQ(implied->foldedName(), "other");
}

TEST(ArchiveItemTest, BatchItemsOutliveTheirBatchAndEachOther) {
    // Declared outside the block so that it outlives both the batch and the first item.
    std::shared_ptr<ArchiveItem> kept;
    {
        // The batch has room for two items. Asking for a third throws, and must not disturb the
        // two already handed out.
        ArchiveItemBatch batch(2);
        auto first = batch.make(0u, "first.txt", "d/first.txt", ArchiveItemType::file);
        kept = batch.make(1u, "second.txt", "d/second.txt", ArchiveItemType::file);
        EXPECT_THROW(batch.make(2u, "third", std::nullopt, ArchiveItemType::file), std::length_error);
        EXPECT_NE(first->id(), kept->id());
    }
    // By now the batch and its first item are gone, so these reads work only if the remaining
    // pointer keeps the shared memory alive.
    EXPECT_EQ(kept->name(), "second.txt");
    EXPECT_EQ(kept->virtualPath(), "d/second.txt");
    EXPECT_EQ(kept->ext(), "txt");
}

namespace {

// All these items have index 0, so only their ids tell them apart as table keys.
std::shared_ptr<ArchiveItem> fileItem(const char* name) {
    return std::make_shared<ArchiveItem>(0u, name, name, ArchiveItemType::file);
}

// Collects names into a set so that comparisons do not depend on the table's order.
std::set<std::string> names(const ArchiveItemMap& table) {
    std::set<std::string> result;
    for (const auto& [id, item] : table) result.insert(item->name());
    return result;
}

}  // namespace

// Equal entry addresses show that two tables use the same storage. The const lookup on the copy
// makes sure the check itself cannot be what separates them.
TEST(ArchiveItemMapTest, CopiesShareUntilOneChangesAndNeverSeeEachOthersChanges) {
    const auto a = fileItem("a"), b = fileItem("b"), c = fileItem("c");
    ArchiveItemMap original{{a->id(), a}, {b->id(), b}};
    ArchiveItemMap copy = original;
    // Reading either, even through a non-const table, shares the one table.
    EXPECT_EQ(&*std::as_const(copy).find(a->id()), &*original.find(a->id()));

    // Erasing what the copy does not hold leaves it sharing.
    EXPECT_EQ(copy.erase(c->id()), 0u);
    EXPECT_EQ(&*std::as_const(copy).find(a->id()), &*original.find(a->id()));

    // The first real change must give the copy storage of its own. The original keeps a and b
    // while the copy ends with b and c.
    copy.erase(a->id());
    copy[c->id()] = c;
    EXPECT_EQ(names(original), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(names(copy), (std::set<std::string>{"b", "c"}));

    // The same in the other direction: adding to the original and then emptying it must not reach
    // the copy.
    original.emplace(c->id(), c);
    original.clear();
    EXPECT_TRUE(original.empty());
    EXPECT_EQ(names(copy), (std::set<std::string>{"b", "c"}));
    // Both copies hold the same items, as a copied std map would.
    EXPECT_EQ(copy.at(b->id()), b);
}

// The iterator is taken while the table is alone, and the copy then makes its storage shared.
// Erasing through it must still remove b from this table and only from this one.
TEST(ArchiveItemMapTest, ErasingThroughAnIteratorTakenBeforeACopyLeavesTheCopyWhole) {
    const auto a = fileItem("a"), b = fileItem("b"), c = fileItem("c");
    ArchiveItemMap table{{a->id(), a}, {b->id(), b}, {c->id(), c}};
    auto it = table.find(b->id());
    const ArchiveItemMap kept = table;
    it = table.erase(it);
    EXPECT_EQ(names(table), (std::set<std::string>{"a", "c"}));
    EXPECT_EQ(names(kept), (std::set<std::string>{"a", "b", "c"}));

    // Erasing while walking a shared table visits every entry once.
    ArchiveItemMap walked = kept;
    std::size_t visited = 0;
    // erase returns the entry to visit next, so the loop must not advance on its own as well.
    // Three entries therefore give three visits.
    for (auto at = walked.begin(); at != walked.end(); ++visited) at = walked.erase(at);
    EXPECT_EQ(visited, 3u);
    EXPECT_TRUE(walked.empty());
    EXPECT_EQ(kept.size(), 3u);
}

// The table against a std map, through growth, erasures that shift probe
// runs and move the last entry, erasing while walking, and copies taken in
// between: every id must stay findable exactly while the model holds it.
TEST(ArchiveItemMapTest, AgreesWithAStdMapThroughGrowthErasuresAndCopies) {
    // The fixed seed repeats the sequence of operations. The ids are new random values on each
    // run, so their hashes differ between runs.
    std::mt19937 random(7);
    // With 40 rounds of 400 steps, 16000 operations fall on 3000 ids, so most ids come up several
    // times and insertions meet existing entries.
    std::vector<QUuid> ids(3000);
    for (auto& id : ids) id = QUuid::createUuid();
    std::vector<std::shared_ptr<ArchiveItem>> items;
    // Eight items serve as values for all the ids, so a table key here is not the id of the item
    // stored under it.
    for (int i = 0; i < 8; ++i) items.push_back(fileItem(std::to_string(i).c_str()));

    ArchiveItemMap table;
    std::unordered_map<QUuid, std::shared_ptr<ArchiveItem>, UuidHash> model;
    std::vector<std::pair<ArchiveItemMap, std::unordered_map<QUuid, std::shared_ptr<ArchiveItem>, UuidHash>>> copies;
    // Walking finds entries that should not be there, and looking up every id finds those that are
    // lost or can't be reached. The fatal checks only leave this lambda, so the caller carries on
    // with the next round.
    const auto agree = [&](const ArchiveItemMap& t, const auto& m) {
        ASSERT_EQ(t.size(), m.size());
        std::size_t walked = 0;
        for (const auto& [id, item] : t) {
            ASSERT_TRUE(m.contains(id));
            EXPECT_EQ(m.at(id), item);
            ++walked;
        }
        EXPECT_EQ(walked, m.size());
        for (const auto& id : ids) {
            ASSERT_EQ(t.contains(id), m.contains(id));
            if (m.contains(id)) {
                EXPECT_EQ(t.find(id)->second, m.at(id));
            }
        }
    };
    for (int round = 0; round < 40; ++round) {
        for (int step = 0; step < 400; ++step) {
            const QUuid& id = ids[random() % ids.size()];
            const auto& item = items[random() % items.size()];
            // The same operation goes to both containers and their results are compared. emplace
            // must leave an existing value alone, while the first and third cases replace it.
            switch (random() % 4) {
            case 0: table[id] = item; model[id] = item; break;
            case 1: EXPECT_EQ(table.emplace(id, item).second, model.emplace(id, item).second); break;
            case 2: table.insert_or_assign(id, item); model.insert_or_assign(id, item); break;
            default: EXPECT_EQ(table.erase(id), model.erase(id)); break;
            }
        }
        // Rounds 0, 5 and so on to 35 leave eight pairs behind, each taken when the table held
        // different entries.
        if (round % 5 == 0) copies.emplace_back(table, model);
        if (round % 7 == 3) {
            // Erase about a third while walking.
            for (auto at = table.begin(); at != table.end();) {
                if (random() % 3 == 0) {
                    // The model goes first because the id is read through the iterator, which the
                    // table's erase then replaces.
                    model.erase(at->first);
                    at = table.erase(at);
                } else {
                    ++at;
                }
            }
        }
        agree(table, model);
    }
    // Checked only after all the rounds, so any later change that leaked into a copy shows up
    // here.
    for (const auto& [t, m] : copies) agree(t, m);
}

// Nothing is erased here, so the walk must match the order of insertion exactly, whatever the ids
// hash to.
TEST(ArchiveItemMapTest, WalksInTheOrderEntriesWereAdded) {
    std::vector<std::shared_ptr<ArchiveItem>> made;
    ArchiveItemMap table;
    for (int i = 0; i < 100; ++i) {
        made.push_back(fileItem(std::to_string(i).c_str()));
        table.emplace(made.back()->id(), made.back());
    }
    std::size_t at = 0;
    for (const auto& [id, item] : table) EXPECT_EQ(item, made[at++]);
    EXPECT_THROW(table.at(QUuid::createUuid()), std::out_of_range);
}

// The JSON form is an object whose single key is the type's name and whose value is empty.
// virtual_ is written as "virtual", without the underscore the enumerator needs because the word
// is reserved in C++.
TEST(ArchiveItemTypeTest, SortsInDeclarationOrderAndCodesAsKeyedObjects) {
    EXPECT_LT(ArchiveItemType::file, ArchiveItemType::directory);
    EXPECT_LT(ArchiveItemType::root, ArchiveItemType::archive);
    EXPECT_LT(ArchiveItemType::virtual_, ArchiveItemType::unknown);

    EXPECT_EQ(nlohmann::json(ArchiveItemType::unknown).dump(), R"({"unknown":{}})");
    EXPECT_EQ(nlohmann::json(ArchiveItemType::virtual_).dump(), R"({"virtual":{}})");
    for (auto type : {ArchiveItemType::file, ArchiveItemType::directory, ArchiveItemType::root, ArchiveItemType::archive,
                      ArchiveItemType::virtual_, ArchiveItemType::unknown}) {
        EXPECT_EQ(nlohmann::json(type).get<ArchiveItemType>(), type);
    }

    // Two known keys, no key, an unknown key and a key in the wrong case are all refused with the
    // same message, so exactly one recognised key is required.
    for (const char* text : {R"({"file": {}, "root": {}})", R"({})", R"({"folder": {}})", R"({"File": {}})"}) {
        try {
            nlohmann::json::parse(text).get<ArchiveItemType>();
            ADD_FAILURE() << text << " decoded";
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), DecodingError::Kind::typeMismatch) << text;
            EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.") << text;
        }
    }
    EXPECT_THROW(nlohmann::json::parse(R"("file")").get<ArchiveItemType>(), DecodingError);
}

// Only xadError adds its number to the text. With an empty message the space before the bracket
// stays, giving " (error 0)".
TEST(ArchiveErrorTest, Descriptions) {
    struct Case {
        ArchiveError error;
        const char* description;
    };
    const Case cases[] = {
        {ArchiveError::invalidArchive("x.zip is not an archive"), "x.zip is not an archive"},
        {ArchiveError::loadFailed(""), ""},
        {ArchiveError::extractionFailed("Nothing to extract"), "Nothing to extract"},
        {ArchiveError::xadError(-3, "Bad data"), "Bad data (error -3)"},
        {ArchiveError::xadError(0, ""), " (error 0)"},
        {ArchiveError::saveRefused("The file changed on disk"), "The file changed on disk"},
        {ArchiveError::passwordCancelled(), "Password entry was cancelled."},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.error.what(), c.description);
        EXPECT_EQ(c.error.errorDescription(), c.description);
    }
    EXPECT_EQ(ArchiveError::xadError(-3, "Bad data").code(), -3);
    EXPECT_EQ(ArchiveError::passwordCancelled().kind(), ArchiveError::Kind::passwordCancelled);
}

// Reading an id ignores case, so "7ZIP" is accepted, but the spelling must otherwise match: "7z"
// and " xad" give no engine. Writing always uses the lower-case form.
TEST(ArchiveEngineTypeTest, ConfigIds) {
    EXPECT_EQ(configId(ArchiveEngineType::xad), "xad");
    EXPECT_EQ(configId(ArchiveEngineType::sevenZip), "7zip");
    EXPECT_EQ(configId(ArchiveEngineType::lz4), "lz4");
    EXPECT_EQ(archiveEngineTypeFromConfigId("7ZIP"), ArchiveEngineType::sevenZip);
    EXPECT_EQ(archiveEngineTypeFromConfigId("Xad"), ArchiveEngineType::xad);
    EXPECT_EQ(archiveEngineTypeFromConfigId("lz4"), ArchiveEngineType::lz4);
    for (const char* other : {"", "7z", "sevenZip", " xad", "rar"}) {
        EXPECT_EQ(archiveEngineTypeFromConfigId(other), std::nullopt) << other;
    }
}
