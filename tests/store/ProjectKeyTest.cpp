#include "store/ProjectKey.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace wk {
namespace {

namespace fs = std::filesystem;

TEST(ProjectKeyForPath, ReplacesEveryUtf16UnitThatIsNotAsciiAlphanumeric) {
    const std::pair<const char*, const char*> cases[] = {
        {"/Users/anna/Projekte/app", "-Users-anna-Projekte-app"},
        {"/Users/anna/my_app.beta", "-Users-anna-my-app-beta"},
        {"C:\\Users\\anna\\Code", "C--Users-anna-Code"},
        {"/Users/jürgen/x", "-Users-j-rgen-x"},
        {"/a/😀b", "-a---b"}, // outside the Basic Multilingual Plane: two units
        {"/a.b", "-a-b"},
        {"/a_b", "-a-b"},
        {"", ""},
    };
    for (const auto& [path, key] : cases) {
        EXPECT_EQ(projectKeyForPath(path), key) << path;
    }
}

TEST(AssistantProjectDirName, CutsLongKeysAndAddsTheBase36HashOfThePath) {
    // The hashes as the assistant computes them (Java's String.hashCode over UTF-16 units).
    const std::string longA = "/" + std::string(250, 'a');
    std::string umlauts = "/home/anna/";
    for (int i = 0; i < 30; ++i) {
        umlauts += "projekt-ü/";
    }
    umlauts += "😀";
    const std::string just211 = "/home/anna/" + std::string(200, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {"/home/anna/app", "-home-anna-app"},
        {"/" + std::string(199, 'b'), "-" + std::string(199, 'b')}, // exactly 200: as it is
        {longA, "-" + std::string(199, 'a') + "-feo44x"},           // a negative hash
        {umlauts, projectKeyForPath(umlauts).substr(0, 200) + "-7dsdv"},
        {just211, projectKeyForPath(just211).substr(0, 200) + "-5s4lvy"},
    };
    for (const auto& [path, name] : cases) {
        EXPECT_EQ(assistantProjectDirName(path), name) << path;
    }
}

// A folder reached through a link is named as the system resolves it, as the assistant records it.
TEST(ProjectDirNames, AFolderIsNamedAfterItsResolvedPath) {
    test::TempDir dir;
    const std::string real = fs::canonical(dir.path()).string();
    fs::create_directories(dir / "real" / "app");
    fs::create_directory_symlink(dir / "real", dir / "link");
    ProjectDirNames names(dir / "projects");
    EXPECT_EQ(names.nameForFolder(real + "/link/app"), projectKeyForPath(real + "/real/app"));
    // A folder not made yet resolves as far as it exists.
    EXPECT_EQ(names.nameForFolder(real + "/link/neu"), projectKeyForPath(real + "/real/neu"));
    EXPECT_EQ(names.nameFor(real + "/link/app"), projectKeyForPath(real + "/link/app"));
}

} // namespace
} // namespace wk
