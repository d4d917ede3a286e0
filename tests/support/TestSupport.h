#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace wk::test {

namespace fs = std::filesystem;

// A fresh temporary folder for one test, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& relative) const { return path_ / relative; }

  private:
    fs::path path_;
};

// Sets (or with nothing, unsets) an environment variable for the lifetime of the object.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// Strings as the argv or envp of exec and posix_spawn: owns them, ends with a null pointer.
class ExecStrings {
  public:
    explicit ExecStrings(std::vector<std::string> strings) : strings_(std::move(strings)) {
        for (auto& s : strings_) {
            pointers_.push_back(s.data());
        }
        pointers_.push_back(nullptr);
    }
    ExecStrings(const ExecStrings&) = delete;
    ExecStrings& operator=(const ExecStrings&) = delete;
    char* const* get() { return pointers_.data(); }

  private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// Writes a file, creating its parent folders.
void put(const fs::path& file, std::string_view bytes);
std::string slurp(const fs::path& file);

// Every path below `root`, relative and sorted, folders with a trailing "/".
std::vector<std::string> listTree(const fs::path& root);

// The message of the TransferError that `action` throws; "(kein Fehler)" when it throws none.
// Any other exception fails the test that calls it.
std::string transferMessage(const std::function<void()>& action);

} // namespace wk::test

// Expects `statement` to throw a TransferError whose message is exactly `text`.
#define EXPECT_TRANSFER_ERROR(statement, text)                                                               \
    EXPECT_EQ(::wk::test::transferMessage([&] { statement; }), text)
