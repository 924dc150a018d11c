// Handles and results of the bridge's C interface, for its tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "SevenZipBridge/sevenzip_bridge.h"

namespace BridgeTest {

struct Closer {
    // unique_ptr does not call its deleter for a null pointer, so a failed open never reaches
    // sz_close.
    void operator()(SZArchiveHandle* h) const { sz_close(h); }
};
using Handle = std::unique_ptr<SZArchiveHandle, Closer>;

// A failed open is recorded with EXPECT and still returns, so the caller may get a null handle.
inline Handle open(const std::filesystem::path& path, const char* password = nullptr) {
    char* error = nullptr;
    Handle h(sz_open(path.c_str(), password, nullptr, &error));
    EXPECT_TRUE(h) << path << ": " << (error ? error : "");
    free(error);
    return h;
}

struct Outcome {
    int32_t code = 99;
    std::string message;
};

// Takes ownership of the bridge's error text.
inline Outcome takeResult(int32_t code, char* error) {
    // The text is copied before it is freed; a null error becomes an empty message.
    Outcome o{code, error ? error : ""};
    free(error);
    return o;
}

inline Outcome extractAll(SZArchiveHandle* h, const std::filesystem::path& dest, SZProgressFunc progress = nullptr,
                          void* context = nullptr) {
    char* error = nullptr;
    // The call stands in its own statement because it fills error. Nested in the arguments of
    // takeResult, it could run after error had been read.
    const int32_t code = sz_extract_all(h, dest.c_str(), progress, context, &error);
    return takeResult(code, error);
}

}  // namespace BridgeTest
