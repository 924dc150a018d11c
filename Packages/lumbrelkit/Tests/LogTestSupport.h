#pragma once
// Keeps the tests' records out of the user's own log store: every test gets
// a fresh store folder, and debug records are kept.
#include "Platform/LogStore.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace LogTestSupport {

class Environment : public testing::Environment {
public:
    void SetUp() override {
        fallback_ = std::make_unique<TestSupport::TempDir>();
        setenv("XDG_STATE_HOME", fallback_->path().c_str(), 1);
        setenv("ZOLVANE_LOG_DEBUG", "1", 1);
    }
    void TearDown() override { fallback_.reset(); }

private:
    std::unique_ptr<TestSupport::TempDir> fallback_;
};

inline testing::Environment* const registered = testing::AddGlobalTestEnvironment(new Environment);

class StoreTest : public testing::Test {
protected:
    void SetUp() override { Platform::LogStore::useFolderForTesting(dir.path() / "log"); }
    void TearDown() override { Platform::LogStore::useFolderForTesting({}); }

    // Every line of the store's files, oldest generation first.
    std::vector<std::string> storedLines() const {
        std::vector<std::string> lines;
        for (const char* name : {Platform::LogStore::kPreviousFileName, Platform::LogStore::kCurrentFileName}) {
            std::string text = TestSupport::readFile(dir.path() / "log" / name);
            size_t pos = 0;
            for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
                lines.push_back(text.substr(pos, nl - pos));
            EXPECT_EQ(pos, text.size()) << "unterminated line in " << name;
        }
        return lines;
    }

    TestSupport::TempDir dir;
};

}  // namespace LogTestSupport
