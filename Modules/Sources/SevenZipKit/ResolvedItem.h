#pragma once
// The archive writer's own form of the edits once they are matched against
// the source archive: every source entry that survives and every entry that
// is added, in the order the bridge writes them. Internal to the writer.
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "SevenZipBridge/sevenzip_bridge_write.h"
#include "SevenZipKit/ArchiveUpdateItem.h"

namespace SevenZipKit {

class ResolvedItem {
public:
    // The source entry is carried over with its stored data and properties.
    struct Keep {
        std::uint32_t sourceIndex = 0;
    };
    using Move = ArchiveUpdateItem::Move;
    using AddFile = ArchiveUpdateItem::AddFile;
    using AddData = ArchiveUpdateItem::AddData;
    using AddDirectory = ArchiveUpdateItem::AddDirectory;
    // The alternatives are in the order of the bridge's operation codes.
    using Value = std::variant<Keep, Move, AddFile, AddData, AddDirectory>;

    // From any one of the cases.
    template <typename T>
        requires std::is_constructible_v<Value, T&&>
    ResolvedItem(T&& value) : value_(std::forward<T>(value)) {}

    const Value& value() const { return value_; }
    template <typename T>
    const T* as() const { return std::get_if<T>(&value_); }

    // SZ_OP_KEEP, SZ_OP_SET_PROPERTIES, SZ_OP_ADD_FILE, SZ_OP_ADD_DATA or SZ_OP_ADD_DIRECTORY.
    SZUpdateOp bridgeOperation() const { return static_cast<SZUpdateOp>(value_.index()); }

private:
    Value value_;
};

struct ResolvedEdits {
    std::vector<ResolvedItem> kept;   // surviving source entries, in source index order
    std::vector<ResolvedItem> added;  // new entries, in the order of the edits
};

// Matches edits against a source archive of `sourceCount` entries (none: a
// new archive). A removal wins over any move of the same index, a later move
// over an earlier one, and the AppleDouble companion of a removed entry
// (`sidecarTarget` gives the entry a companion describes, or -1) goes with it.
ResolvedEdits resolveEdits(const std::vector<ArchiveUpdateItem>& edits, std::optional<std::uint32_t> sourceCount,
                           const std::function<std::int32_t(std::uint32_t)>& sidecarTarget);

// A date as the bridge's record time: whole seconds since 1970, cut toward
// zero; -1 (no time) when absent. A date a second or more before 1970 is
// negative and so counts as no time as well.
std::int64_t bridgeModificationTime(const std::optional<Date>& date);

}  // namespace SevenZipKit
