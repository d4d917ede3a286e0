#include "package/SafeNames.h"

#include <gtest/gtest.h>

#include <string>

namespace wk::names {
namespace {

using namespace std::string_literals;

// One table for every name rule: a name from a manifest (component), a ZIP entry (relative path),
// and a file name the export takes along (portable).
struct NameCase {
    std::string name;
    bool component;
    bool relativePath;
    bool portable;
};

TEST(SafeNamesTest, EveryRuleOnOneTable) {
    const NameCase cases[] = {
        {"local_abc", true, true, true},
        {"...", true, true, true},
        {".jsonl-ähnlich", true, true, true},
        {"", false, false, true},
        {".", false, false, true},
        {"..", false, false, true},
        {"a/b", false, true, true},
        {"a/../b", false, false, true},
        {"a/./b", false, false, true},
        {"a//b", false, false, true},
        {"/abs", false, false, true},
        {"a/", false, false, true},
        {"a\\b", false, false, false},
        {"a\0b"s, false, false, false},
        {"a\x01z", false, false, false},
        {"a\x7Fz", false, false, false},
        {"f\xFCr.md", true, false, false}, // Latin-1: a name on disk, but no UTF-8 to carry it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isSafeComponent(c.name), c.component);
        EXPECT_EQ(isSafeRelativePath(c.name), c.relativePath);
        EXPECT_EQ(isPortableName(c.name), c.portable);
    }
}

TEST(SafeNamesTest, LengthLimitCountsTheSuffix) {
    EXPECT_TRUE(isSafeComponent(std::string(250, 'a'), 5));
    EXPECT_FALSE(isSafeComponent(std::string(251, 'a'), 5));
    EXPECT_TRUE(isSafeComponent(std::string(255, 'a')));
    EXPECT_FALSE(isSafeComponent(std::string(256, 'a')));
    EXPECT_EQ(kCliSessionIdSuffix, std::string(".desktop-released.json").size());
}

TEST(SafeNamesTest, PathsHaveADepthAndLengthThatCanBeRemovedAgain) {
    std::string deep = "a";
    for (std::size_t i = 1; i < kDeepestPath; ++i) {
        deep += "/a";
    }
    EXPECT_TRUE(isSafeRelativePath(deep));
    EXPECT_FALSE(isSafeRelativePath(deep + "/a"));
    const std::string longName = std::string(200, 'x') + "/" + std::string(200, 'y');
    std::string longest;
    while (longest.size() + longName.size() + 1 <= kLongestPath) {
        longest += longName + "/";
    }
    longest += std::string(kLongestPath - longest.size(), 'z');
    EXPECT_TRUE(isSafeRelativePath(longest));
    EXPECT_FALSE(isSafeRelativePath(longest + "z"));
}

} // namespace
} // namespace wk::names
