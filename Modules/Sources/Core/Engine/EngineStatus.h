#pragma once
// The statuses engines and the loader send on their status streams.
//
// Stream rules: each statusStream() call makes a new stream that begins with
// idle and becomes the producer's only outlet (AsyncStreamFeed::makeStream);
// producers never finish a stream themselves. A consumer reads it in a
// listening task of its own and stops by cancelling the stream.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace Core {

struct EngineStatus {
    struct ProcessingActivity {
        struct LoadingEngine {
            std::string typeID;  // catalog format id
            bool operator==(const LoadingEngine&) const = default;
        };
        struct EngineLoaded {
            std::string name;
            std::optional<std::string> typeID;
            bool operator==(const EngineLoaded&) const = default;
        };
        struct TemporaryDirectoryCreated {
            std::filesystem::path url;
            bool operator==(const TemporaryDirectoryCreated&) const = default;
        };
        struct EntriesFound {
            std::int64_t count = 0;
            bool operator==(const EntriesFound&) const = default;
        };
        struct EntryExtracted {
            std::filesystem::path url;
            bool operator==(const EntryExtracted&) const = default;
        };
        struct SplitFirstVolume {
            std::string name;
            bool operator==(const SplitFirstVolume&) const = default;
        };
        struct ArchiveURLLost {
            std::string typeID;
            bool operator==(const ArchiveURLLost&) const = default;
        };
        struct InvalidArchiveType {
            std::string typeID;
            bool operator==(const InvalidArchiveType&) const = default;
        };
        struct BuildingTree {
            bool operator==(const BuildingTree&) const = default;
        };

        // Alternatives in declaration order: the index is the case number.
        std::variant<LoadingEngine, EngineLoaded, TemporaryDirectoryCreated, EntriesFound, EntryExtracted,
                     SplitFirstVolume, ArchiveURLLost, InvalidArchiveType, BuildingTree>
            value;
        bool operator==(const ProcessingActivity&) const = default;
    };

    struct Processing {
        std::optional<double> progress;  // absent in every status this system sends
        ProcessingActivity activity;
        bool operator==(const Processing&) const = default;
    };
    struct Error {
        std::exception_ptr error;  // keeps the error's type
        bool operator==(const Error&) const = default;
    };
    struct Cancelled {
        bool operator==(const Cancelled&) const = default;
    };
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Done {
        bool operator==(const Done&) const = default;
    };

    // Alternatives in declaration order: the index is the case number.
    std::variant<Processing, Error, Cancelled, Idle, Done> value;
    bool operator==(const EngineStatus&) const = default;

    static EngineStatus idle() { return {Idle{}}; }
    static EngineStatus done() { return {Done{}}; }
    static EngineStatus cancelled() { return {Cancelled{}}; }
    static EngineStatus error(std::exception_ptr error) { return {Error{std::move(error)}}; }
    template <typename Activity>
    static EngineStatus processing(Activity activity, std::optional<double> progress = std::nullopt) {
        return {Processing{progress, ProcessingActivity{std::move(activity)}}};
    }

    bool isIdle() const { return std::holds_alternative<Idle>(value); }
    bool isDone() const { return std::holds_alternative<Done>(value); }
};

}  // namespace Core
