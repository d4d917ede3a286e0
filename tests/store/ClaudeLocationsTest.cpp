/*
 * Checks how fromEnvironment derives the home, app and config folders from five environment
 * variables. Each table row gives the variables' values and the three expected paths; the test
 * sets the variables, resolves once and compares after expand has filled in the real home folder.
 */
#include "store/ClaudeLocations.h"

#include <optional>

#include <gtest/gtest.h>

#include <ostream>

#include "support/TestSupport.h"

namespace wk {
namespace {

namespace fs = std::filesystem;

// An empty optional means the variable is not set at all, which is different from being set to an
// empty string.
struct EnvCase {
    const char* name;
    std::optional<std::string> wkHome, appDir, configDir, claudeConfig, xdg;
    // Expected values; "<home>" stands for the user's home folder.
    std::string home, expectedAppDir, expectedConfigDir;
};

// Test output names the case, not the bytes of the struct.
void PrintTo(const EnvCase& c, std::ostream* out) {
    *out << c.name;
}

std::string expand(std::string s) {
    const std::string marker = "<home>";
    // Replaces the first marker only; text without one is returned unchanged.
    if (auto pos = s.find(marker); pos != std::string::npos) {
        s.replace(pos, marker.size(), userHomeFolder());
    }
    return s;
}

class ClaudeLocationsTest : public ::testing::TestWithParam<EnvCase> {};

TEST_P(ClaudeLocationsTest, ResolvesFromEnvironment) {
    const auto& c = GetParam();
    // These must be named objects: temporaries would be destroyed before fromEnvironment runs.
    test::ScopedEnv a("WANDERKISTE_HOME", c.wkHome), b("WANDERKISTE_APPDIR", c.appDir),
        d("WANDERKISTE_CONFIGDIR", c.configDir), e("CLAUDE_CONFIG_DIR", c.claudeConfig),
        f("XDG_CONFIG_HOME", c.xdg);
    auto loc = fromEnvironment();
    EXPECT_EQ(loc.home, expand(c.home));
    EXPECT_EQ(loc.appDir.string(), expand(c.expectedAppDir));
    EXPECT_EQ(loc.configDir.string(), expand(c.expectedConfigDir));
}

const std::nullopt_t unset = std::nullopt;

// A specific variable beats a general one: /a wins over /b for the config folder. A set
// WANDERKISTE_HOME also switches XDG_CONFIG_HOME off, so /h with /xdg gives /h/.config/Claude. An
// empty XDG value counts as unset, but empty WANDERKISTE values are taken literally.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClaudeLocationsTest,
    ::testing::Values(
        EnvCase{"Defaults", unset, unset, unset, unset, unset, "<home>", "<home>/.config/Claude",
                "<home>/.claude"},
        EnvCase{"EmptyXdgIsUnset", unset, unset, unset, unset, "", "<home>", "<home>/.config/Claude",
                "<home>/.claude"},
        EnvCase{"Xdg", unset, unset, unset, unset, "/xdg", "<home>", "/xdg/Claude", "<home>/.claude"},
        EnvCase{"OnlyClaudeConfigDir", unset, unset, unset, "/x", unset, "<home>", "<home>/.config/Claude",
                "/x"},
        EnvCase{"OwnConfigDirWins", unset, unset, "/a", "/b", unset, "<home>", "<home>/.config/Claude", "/a"},
        EnvCase{"HomeAndAppDir", "/h", "/app", unset, unset, unset, "/h", "/app", "/h/.claude"},
        EnvCase{"HomeMovesBothDefaultsEvenWithXdg", "/h", unset, unset, unset, "/xdg", "/h",
                "/h/.config/Claude", "/h/.claude"},
        EnvCase{"TildeIsNotExpanded", "~/other", unset, unset, unset, unset, "~/other",
                "~/other/.config/Claude", "~/other/.claude"},
        EnvCase{"EmptyValuesAreSet", "", "", "", unset, unset, "", "", ""}),
    [](const auto& test) { return std::string(test.param.name); });

// A relative home would make the derived folders depend on the working directory.
TEST(ClaudeLocations, UserHomeFolderIsAnAbsolutePath) {
    EXPECT_EQ(userHomeFolder().front(), '/');
}

} // namespace
} // namespace wk
