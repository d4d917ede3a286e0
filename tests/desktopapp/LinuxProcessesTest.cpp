#include "desktopapp/LinuxProcesses.h"

#include <gtest/gtest.h>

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
    [](const auto& info) { return std::string(info.param.label); });

TEST(DesktopFile, BaseNameMustBeTheIdentifierDotDesktop) {
    EXPECT_TRUE(isDesktopFileFor("/usr/share/applications/com.anthropic.claudefordesktop.desktop", kId));
    EXPECT_TRUE(isDesktopFileFor("com.anthropic.claudefordesktop.desktop", kId));
    EXPECT_FALSE(isDesktopFileFor("/usr/share/applications/xcom.anthropic.claudefordesktop.desktop", kId));
    EXPECT_FALSE(isDesktopFileFor("/usr/share/applications/com.anthropic.claudefordesktop.desktop.bak", kId));
    EXPECT_FALSE(isDesktopFileFor("/com.anthropic.claudefordesktop.desktop/other.desktop", kId));
    EXPECT_FALSE(isDesktopFileFor("", kId));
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

} // namespace
} // namespace wk::linuxproc
