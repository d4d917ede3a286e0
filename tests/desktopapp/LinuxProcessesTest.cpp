#include "desktopapp/LinuxProcesses.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace wk::linuxproc {
namespace {

constexpr const char* kId = "com.anthropic.claudefordesktop";

struct UnitCase {
    const char* label;
    const char* cgroup;
    const char* expected; // nullptr: not an instance
};

// Test output names the case, not the bytes of the struct.
void PrintTo(const UnitCase& c, std::ostream* out) {
    *out << c.label;
}

class AppUnit : public testing::TestWithParam<UnitCase> {};

TEST_P(AppUnit, MatchesTheIdentifierAsAWholeDashPart) {
    const auto& c = GetParam();
    const auto unit = appUnitFor(c.cgroup, kId);
    if (c.expected) {
        ASSERT_TRUE(unit.has_value()) << c.cgroup;
        EXPECT_EQ(*unit, c.expected);
    } else {
        EXPECT_FALSE(unit.has_value()) << c.cgroup << " -> " << unit.value_or("");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cgroups, AppUnit,
    testing::Values(
        UnitCase{"gnomeScope",
                 "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                 "app-gnome-com.anthropic.claudefordesktop-4711.scope\n",
                 "app-gnome-com.anthropic.claudefordesktop-4711.scope"},
        UnitCase{"plainScope",
                 "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                 "app-com.anthropic.claudefordesktop-4711.scope",
                 "app-com.anthropic.claudefordesktop-4711.scope"},
        UnitCase{"kdeService",
                 "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                 "app-kde-com.anthropic.claudefordesktop@3f2a9.service\n",
                 "app-kde-com.anthropic.claudefordesktop@3f2a9.service"},
        UnitCase{"plainService",
                 "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                 "app-com.anthropic.claudefordesktop.service",
                 "app-com.anthropic.claudefordesktop.service"},
        // cgroup v1: the systemd hierarchy carries the unit, other lines do not.
        UnitCase{"cgroupV1",
                 "12:pids:/user.slice/user-1000.slice\n"
                 "1:name=systemd:/user.slice/user-1000.slice/user@1000.service/app.slice/"
                 "app-gnome-com.anthropic.claudefordesktop-99.scope\n",
                 "app-gnome-com.anthropic.claudefordesktop-99.scope"},
        // A sub-cgroup below the unit still belongs to it.
        UnitCase{"subCgroup",
                 "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                 "app-gnome-com.anthropic.claudefordesktop-4711.scope/renderer",
                 "app-gnome-com.anthropic.claudefordesktop-4711.scope"},
        // Longer names that merely contain the identifier, or the identifier outside an app unit.
        UnitCase{"longerIdentifier",
                 "0::/user.slice/user@1000.service/app.slice/"
                 "app-gnome-com.anthropic.claudefordesktop.helper-1.scope",
                 nullptr},
        UnitCase{
            "prefixedIdentifier",
            "0::/user.slice/user@1000.service/app.slice/app-gnome-xcom.anthropic.claudefordesktop-1.scope",
            nullptr},
        UnitCase{"otherApp",
                 "0::/user.slice/user@1000.service/app.slice/app-gnome-org.gnome.Terminal-1.scope", nullptr},
        UnitCase{"outsideAppSlice",
                 "0::/user.slice/user@1000.service/session.slice/com.anthropic.claudefordesktop-1.scope",
                 nullptr},
        UnitCase{
            "sliceNotUnit",
            "0::/user.slice/user@1000.service/app.slice/app-gnome-com.anthropic.claudefordesktop-1.slice",
            nullptr},
        UnitCase{"identifierAfterAt",
                 "0::/user.slice/user@1000.service/app.slice/"
                 "app-gnome-other@com.anthropic.claudefordesktop.service",
                 nullptr},
        UnitCase{"empty", "", nullptr}, UnitCase{"garbage", "garbage without colons", nullptr}),
    [](const auto& test) { return std::string(test.param.label); });

TEST(DesktopFile, BaseNameMustBeTheIdentifierDotDesktop) {
    EXPECT_TRUE(isDesktopFileFor("/usr/share/applications/com.anthropic.claudefordesktop.desktop", kId));
    EXPECT_TRUE(isDesktopFileFor("com.anthropic.claudefordesktop.desktop", kId));
    EXPECT_FALSE(isDesktopFileFor("/usr/share/applications/xcom.anthropic.claudefordesktop.desktop", kId));
    EXPECT_FALSE(isDesktopFileFor("/usr/share/applications/com.anthropic.claudefordesktop.desktop.bak", kId));
    EXPECT_FALSE(isDesktopFileFor("/com.anthropic.claudefordesktop.desktop/other.desktop", kId));
    EXPECT_FALSE(isDesktopFileFor("", kId));
}

// Builds of the desktop app for Linux, each as /proc shows its main process, and processes that
// look like one but are not.
TEST(DesktopAppGroup, FindsTheBuildsOfTheAppAndNothingElse) {
    using namespace std::string_literals;
    const std::string app = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/";
    const std::string terminal = app + "app-org.gnome.Terminal-31.scope\n";
    const struct {
        const char* name;
        std::string cgroup;
        std::string environ;
        std::string executable;
        std::string cmdline;
        std::optional<std::string> group;
    } cases[] = {
        // By the application unit: Electron's own scope, launchers' scopes and services.
        {"scope Electron makes", app + "app-com.anthropic.Claude-4711.scope\n", "",
         "/usr/lib/claude-desktop-unofficial/claude-desktop", "/usr/bin/claude-desktop-unofficial\0"s,
         "unit:app-com.anthropic.Claude-4711.scope"},
        {"GNOME, escaped dashes", app + "app-gnome-claude\\x2ddesktop-4711.scope\n", "", "/usr/bin/bash",
         "bash\0"s, "unit:app-gnome-claude\\x2ddesktop-4711.scope"},
        {"KDE, dashes as they are", app + "app-claude-desktop-unofficial-4711.scope\n", "", "", "",
         "unit:app-claude-desktop-unofficial-4711.scope"},
        {"autostart", app + "app-claude\\x2ddesktop@autostart.service\n", "", "", "",
         "unit:app-claude\\x2ddesktop@autostart.service"},
        {"Flatpak", app + "app-flatpak-com.anthropic.claude\\x2ddesktop-4711.scope\n", "",
         "/app/lib/claude-desktop/electron", "",
         "unit:app-flatpak-com.anthropic.claude\\x2ddesktop-4711.scope"},
        // By the desktop file it was launched from.
        {"AppImage desktop file", terminal,
         "HOME=/home/a\0GIO_LAUNCHED_DESKTOP_FILE=/home/a/.local/share/applications/"
         "io.github.aaddrick.claude-desktop-debian.desktop\0"s,
         "", "",
         "desktop:/home/a/.local/share/applications/io.github.aaddrick.claude-desktop-debian.desktop"},
        // By the command line, started from a terminal.
        {"official package", terminal, "", "/usr/lib/claude-desktop/claude-desktop",
         "/usr/bin/claude-desktop\0"s, "command:/usr/lib/claude-desktop/claude-desktop"},
        {"AppImage", terminal, "", "/tmp/.mount_claudeXyZ/usr/lib/claude-desktop/claude-desktop",
         "/tmp/.mount_claudeXyZ/usr/lib/claude-desktop/claude-desktop\0--no-sandbox\0"s,
         "command:/tmp/.mount_claudeXyZ/usr/lib/claude-desktop/claude-desktop"},
        {"own Electron", terminal, "", "/usr/lib/claude-desktop/node_modules/electron/dist/electron",
         "/usr/lib/claude-desktop/node_modules/electron/dist/electron\0/usr/lib/claude-desktop/node_modules/"
         "electron/dist/resources/app.asar\0"s,
         "command:/usr/lib/claude-desktop/node_modules/electron/dist/electron"},
        {"system Electron (Arch)", terminal, "", "/usr/lib/electron37/electron",
         "/usr/lib/electron37/electron\0/usr/lib/claude-desktop-bin/app.asar\0"s,
         "command:/usr/lib/electron37/electron"},
        {"Nix Electron", terminal, "", "/nix/store/0abc-electron-unwrapped-35/libexec/electron/electron",
         "electron\0/nix/store/1xyz-claude-desktop-0.12.129/lib/claude-desktop/app.asar\0--openDevTools\0"s,
         "command:/nix/store/0abc-electron-unwrapped-35/libexec/electron/electron"},
        // Not the app.
        {"another Electron app", terminal, "", "/usr/lib/electron37/electron",
         "/usr/lib/electron37/electron\0/usr/lib/slack/resources/app.asar\0"s, std::nullopt},
        {"Electron with a file of the app's folder", terminal, "", "/usr/lib/electron37/electron",
         "/usr/lib/electron37/electron\0/usr/lib/claude-desktop/resources/i18n/de-DE.json\0"s, std::nullopt},
        {"editor opening the app's package", terminal, "", "/usr/bin/vim",
         "vim\0/usr/lib/claude-desktop/resources/app.asar\0"s, std::nullopt},
        {"helper program of the app", terminal, "", "/usr/lib/claude-desktop/resources/chrome-native-host",
         "/usr/lib/claude-desktop/resources/chrome-native-host\0"s, std::nullopt},
        {"folder that only starts like the app's", terminal, "", "/usr/lib/electron37/electron",
         "electron\0/usr/lib/claude-desktop-notes/app.asar\0"s, std::nullopt},
        {"build tree named like the app", terminal, "", "/home/a/src/claude-desktop/build/claude-desktop",
         "./claude-desktop\0"s, std::nullopt},
        {"app whose id starts like one of the app's",
         app + "app-gnome-claude\\x2ddesktop\\x2dnotes-4711.scope\n", "", "", "", std::nullopt},
        {"plain name of a Nix package's desktop file", app + "app-gnome-claude-4711.scope\n",
         "GIO_LAUNCHED_DESKTOP_FILE=/run/current-system/sw/share/applications/claude.desktop\0"s,
         "/usr/bin/bash", "bash\0"s, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktopAppGroup({c.cgroup, c.environ, c.executable, c.cmdline}), c.group) << c.name;
    }
}

TEST(Environ, FindsAVariableByItsWholeName) {
    using namespace std::string_literals;
    const std::string block =
        "HOME=/home/a\0GIO_LAUNCHED_DESKTOP_FILE_PID=12\0GIO_LAUNCHED_DESKTOP_FILE=/x/y.desktop\0"s;
    EXPECT_EQ(environValue(block, "GIO_LAUNCHED_DESKTOP_FILE"), "/x/y.desktop");
    EXPECT_EQ(environValue(block, "GIO_LAUNCHED_DESKTOP_FILE_PID"), "12");
    EXPECT_EQ(environValue(block, "HOM"), std::nullopt);
    EXPECT_EQ(environValue("", "HOME"), std::nullopt);
}

TEST(Status, ReadsParentRealUidAndState) {
    const auto fields = parseStatus("Name:\tsleep\nState:\tS (sleeping)\nTgid:\t51\nPid:\t51\nPPid:\t50\n"
                                    "TracerPid:\t0\nUid:\t1000\t0\t0\t0\nGid:\t1000\t1000\t1000\t1000\n");
    EXPECT_EQ(fields.ppid, 50);
    EXPECT_EQ(fields.realUid, 1000);
    EXPECT_EQ(fields.state, 'S');
    EXPECT_EQ(parseStatus("Name:\tx\n").realUid, -1);
}

TEST(MainProcesses, TheRootOfEachGroupIsAnInstance) {
    const std::vector<ProcessRecord> records = {
        {200, 1, "unit:a"},      // main of unit a
        {201, 200, "unit:a"},    // its helpers
        {202, 201, "unit:a"},    //
        {300, 5, "desktop:d"},   // two separate launches sharing one desktop file
        {301, 300, "desktop:d"}, //
        {400, 6, "desktop:d"},   //
        {500, 200, "unit:b"},    // parent is in another group: a main process of its own
    };
    EXPECT_EQ(mainProcesses(records), (std::vector<long>{200, 300, 400, 500}));
    EXPECT_TRUE(mainProcesses({}).empty());
}

// Electron moves its main process into a scope of its own; the zygote it started before stays in the
// scope the launcher made, with the renderers below it.
TEST(MainProcesses, ChromiumHelpersAreNeverInstances) {
    const std::vector<ProcessRecord> records = {
        {200, 10, "unit:app-com.anthropic.Claude-200.scope", false},      // main
        {201, 200, "unit:app-claude-desktop-150.scope", true},            // zygote left behind
        {202, 201, "unit:app-claude-desktop-150.scope", true},            // renderer
        {203, 200, "unit:app-com.anthropic.Claude-200.scope", true},      // utility process
        {204, 203, "unit:app-com.anthropic.Claude-200.scope", false},     // started by the utility process
        {300, 1, "command:/usr/lib/claude-desktop/claude-desktop", true}, // helper whose main is gone
    };
    EXPECT_EQ(mainProcesses(records), std::vector<long>{200});
}

} // namespace
} // namespace wk::linuxproc
