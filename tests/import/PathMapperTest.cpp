/*
 * Pins down how prefix rules turn one path into another, working on strings alone. Most cases go
 * the whole way: text pairs become rules, the rules are compiled into a mapper for one source and
 * one target system, and each path comes back rewritten or as no value. Matching compares
 * normalized text, but the part after the prefix is handed back in its own spelling apart from its
 * separators. The last tests look at the compiled rules and at the two separator helpers directly.
 */
#include "import/PathMapper.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wk {
namespace {

// An expected std::nullopt means that no rule applies, which is a different answer from a path
// returned with the same text.
struct MapCase {
    std::string path;
    std::optional<std::string> expected;
};

void expectMappings(const PathMapper& mapper, const std::vector<MapCase>& cases) {
    for (const auto& c : cases) {
        // The checks share one source line, so the path in the message is what tells a failing
        // case apart. EXPECT lets the remaining cases run.
        EXPECT_EQ(mapPath(mapper, c.path), c.expected) << "path: " << c.path;
    }
}

// Keeps the pairs in the order given, because that order decides between rules of equal length.
// Both flags default to false, which means POSIX on both sides.
PathMapper mapperOf(std::vector<std::pair<std::string, std::string>> pairs, bool sourceWindows = false,
                    bool targetWindows = false) {
    std::vector<PathRule> rules;
    for (auto& [from, to] : pairs) {
        rules.push_back(makePathRule(from, to));
    }
    return buildPathMapper(rules, sourceWindows, targetWindows);
}

// Spelled as UTF-8 bytes so that the normalization form under test is fixed and cannot change when
// the source is edited or saved.
const std::string kAcute = "\xCC\x81";      // combining acute accent
// One code point in two bytes. "e" followed by kAcute is two code points in three bytes, yet
// canonically the same text.
const std::string kComposedE = "\xC3\xA9";  // é
const std::string kKelvin = "\xE2\x84\xAA"; // KELVIN SIGN, lower-cases to "k"
const std::string kDottedI = "\xC4\xB0";    // İ, lower-cases to i + combining dot above
const std::string kDotAbove = "\xCC\x87";

TEST(PathMapper, PosixLongestRuleAtPathBoundary) {
    // The shorter rule comes first, so the longer one has to win by length and not by position.
    // "/Users/max/devtools" starts with the text of the longer rule, but a "t" follows it instead
    // of a separator, so the shorter rule maps it.
    const auto mapper = mapperOf({{"/Users/max", "/Users/anna"}, {"/Users/max/dev", "/Volumes/Work"}});
    expectMappings(mapper, {
                               {"/Users/max/dev/app", "/Volumes/Work/app"},
                               {"/Users/max/devtools", "/Users/anna/devtools"},
                               {"/Users/max", "/Users/anna"},
                               {"/Users/max/", "/Users/anna/"},
                               {"/Users/maxine/x", std::nullopt},
                               {"/Users/Max/x", std::nullopt},
                               {"cd /Users/max", std::nullopt},
                               {"", std::nullopt},
                           });
}

TEST(PathMapper, WindowsSourceIgnoresCaseAndSeparatorStyleOfThePrefix) {
    // The prefix matches with all backslashes or with all slashes. "C:\Users/Max\x" mixes the two
    // inside the prefix and stays unmapped, while "C:\Users\Max/x\y" mixes them only after it and
    // maps.
    const auto mapper = mapperOf({{"C:\\Users\\Max", "/Users/anna"}}, true);
    expectMappings(mapper, {
                               {"C:\\Users\\Max\\Projects\\app", "/Users/anna/Projects/app"},
                               {"c:/users/max/x", "/Users/anna/x"},
                               {"C:\\Users\\Max/x\\y", "/Users/anna/x/y"},
                               {"C:\\Users/Max\\x", std::nullopt},
                               {"C:\\Users\\Maxine", std::nullopt},
                               {"D:\\Data", std::nullopt},
                               {"C:\\USERS\\MAX", "/Users/anna"},
                               // the rest keeps its own case and doubled separators
                               {"C:\\Users\\Max\\\\Mixed\\Case", "/Users/anna//Mixed/Case"},
                           });
}

TEST(PathMapper, RulesAreTrimmedAndIncompleteOrNoOpRulesDropped) {
    expectMappings(mapperOf({}), {{"/Users/max", std::nullopt}});
    // Only the "//" rule survives, trimmed to "/". The path "//" is then that prefix plus the rest
    // "/", which gives "/x/", while "/" is the prefix alone and gives "/x".
    expectMappings(mapperOf({{"", "/Users/anna"}, {"/Users/max", " \t "}, {"//", "/x"}}),
                   {{"/Users/max", std::nullopt}, {"//", "/x/"}, {"/", "/x"}});
    // blanks (also no-break space) and trailing separators on both sides do not matter
    expectMappings(mapperOf({{" \xC2\xA0/Users/max//\t", "  /Users/anna/ "}}),
                   {{"/Users/max/x", "/Users/anna/x"}, {"/Users/max", "/Users/anna"}});
    // a line break is not a blank, so the rule keeps it and matches nothing normal
    expectMappings(mapperOf({{"/Users/max\n", "/Users/anna"}}), {{"/Users/max/x", std::nullopt}});
    // identical sides on the same kind of system: dropped, paths stay unmapped
    expectMappings(mapperOf({{"/Users/max", "/Users/max/"}}), {{"/Users/max/x", std::nullopt}});
    // canonically equivalent sides are identical too
    expectMappings(mapperOf({{"/Users/Ren" + kComposedE, "/Users/Rene" + kAcute}}),
                   {{"/Users/Ren" + kComposedE + "/x", std::nullopt}});
    // identical sides across kinds of systems stay: the separators of the rest still change
    expectMappings(mapperOf({{"C:\\x", "C:\\x"}}, true, false), {{"C:\\x\\y\\z", "C:\\x/y/z"}});
}

// A root keeps its own separator when trimmed, so a root source needs a second one behind it to
// reach a path boundary.
TEST(PathMapper, RootRulesNeedASeparatorAfterTheRoot) {
    // A root target is joined with one separator: what the user sees is the path that is used.
    expectMappings(mapperOf({{"/Users/max", "/"}}),
                   {{"/Users/max/x", "/x"}, {"/Users/max/.ssh", "/.ssh"}, {"/Users/max", "/"}});
    // The target already ends in a separator, so the one that starts the rest must not be added
    // again: "D:\" and "\x\y" join to "D:\x\y".
    expectMappings(mapperOf({{"/Users/max", "D:\\"}}, false, true),
                   {{"/Users/max/x/y", "D:\\x\\y"}, {"/Users/max", "D:\\"}});
    // "//srv/x" splits into "/" and "/srv/x". In "/srv/x" an "s" follows the prefix directly, so
    // the rule does not reach ordinary absolute paths.
    expectMappings(mapperOf({{"/", "/mnt/old"}}), {
                                                      {"/", "/mnt/old"},
                                                      {"//srv/x", "/mnt/old/srv/x"},
                                                      {"/srv/x", std::nullopt},
                                                  });
    // "C:/\Users" matches through the slash spelling "c:/" with the backslash as boundary. "C:"
    // lacks the separator that belongs to the root and does not match.
    expectMappings(mapperOf({{"C:\\", "/mnt/c"}}, true), {
                                                             {"C:\\", "/mnt/c"},
                                                             {"c:/", "/mnt/c"},
                                                             {"C:\\\\Users", "/mnt/c/Users"},
                                                             {"C:/\\Users", "/mnt/c/Users"},
                                                             {"C:\\Users", std::nullopt},
                                                             {"C:", std::nullopt},
                                                         });
}

TEST(PathMapper, EquallyLongRulesKeepTheUsersOrder) {
    // both sources have 10 characters and both match under a Windows source
    const std::pair<std::string, std::string> a{"C:\\Users\\m", "/first"};
    const std::pair<std::string, std::string> b{"c:/users/M", "/second"};
    // Both rules compile to the same lower-cased prefixes, so only their position can decide.
    // Ordering by length must therefore leave ties as they were.
    expectMappings(mapperOf({a, b}, true), {{"C:\\Users\\M\\x", "/first/x"}});
    expectMappings(mapperOf({b, a}, true), {{"C:\\Users\\M\\x", "/second/x"}});
}

TEST(PathMapper, PosixSourceTreatsBackslashAsOrdinaryCharacter) {
    // The final backslash belongs to the folder name: it is not trimmed from the rule and has to
    // be present in the path.
    expectMappings(mapperOf({{"/a\\", "/b"}}), {{"/a\\/x\\y", "/b/x\\y"}, {"/a/x", std::nullopt}});
    expectMappings(mapperOf({{"/a", "/b"}}), {{"/a\\x", std::nullopt}, {"/a/x\\y", "/b/x\\y"}});
}

TEST(PathMapper, WindowsTargetGetsBackslashes) {
    // The trailing backslash of the target is trimmed first, so the bare prefix maps to "D:\max"
    // and the rest brings its own separator.
    expectMappings(mapperOf({{"/Users/max", "D:\\max\\"}}, false, true),
                   {{"/Users/max/a/b", "D:\\max\\a\\b"}, {"/Users/max", "D:\\max"}});
    // Even between two Windows systems the slashes of the rest become backslashes.
    expectMappings(mapperOf({{"C:\\Users\\Max", "D:\\Max"}}, true, true),
                   {{"c:/users/max/a\\b", "D:\\Max\\a\\b"}});
}

// The place where the rest begins has to be found in the path itself. The composed prefix takes 12
// bytes and the decomposed one 13, so cutting at the byte length of the rule would split or
// swallow a character.
TEST(PathMapper, CanonicallyEquivalentSpellingsMatchAndTheRestKeepsItsOwn) {
    const std::string composed = "/Users/Ren" + kComposedE;
    const std::string decomposed = "/Users/Rene" + kAcute;
    expectMappings(mapperOf({{composed, "/home/rene"}}),
                   {
                       {decomposed + "/Caf" + kComposedE, "/home/rene/Caf" + kComposedE},
                       {composed + "/x", "/home/rene/x"},
                   });
    expectMappings(mapperOf({{decomposed, "/home/rene"}}),
                   {
                       {composed + "/Cafe" + kAcute, "/home/rene/Cafe" + kAcute},
                       {composed, "/home/rene"},
                   });
    // a combining mark on the last letter or on the separator makes another character: no boundary
    expectMappings(mapperOf({{"/Users/max", "/home/max"}}),
                   {
                       {"/Users/max" + kAcute + "/x", std::nullopt},
                       {"/Users/max/" + kAcute + "x", std::nullopt},
                       {"/Users/max/" + kComposedE, "/home/max/" + kComposedE},
                   });
}

TEST(PathMapper, WindowsSourceUsesFullDefaultLowerCasing) {
    // The Kelvin sign takes three bytes and its lower-case form one, so lower-casing also shifts
    // byte offsets between the path and the rule.
    expectMappings(mapperOf({{"C:\\Users\\Kim", "/home/kim"}}, true),
                   {{"C:\\Users\\" + kKelvin + "im\\x", "/home/kim/x"}});
    // Lower-casing only ASCII letters would leave Ä and ä different, and the first path would stay
    // unmapped.
    expectMappings(mapperOf({{"C:\\Users\\\xC3\x84RGER", "/home/a"}}, true),
                   {{"c:/users/\xC3\xA4rger/x", "/home/a/x"}, {"C:\\Users\\\xC3\x84rger\\x", "/home/a/x"}});
    // İ lower-cases to i with a combining dot, never to a plain or dotless i
    expectMappings(mapperOf({{"C:\\" + kDottedI + "nfo", "/info"}}, true),
                   {
                       {"c:\\i" + kDotAbove + "nfo\\x", "/info/x"},
                       {"c:\\info\\x", std::nullopt},
                   });
}

TEST(PathMapper, CompiledRulesCarryFormsLengthAndOrder) {
    const auto mapper = buildPathMapper(
        {makePathRule("C:/Users/Max/", "/a"), makePathRule("C:\\Users\\Ren" + kComposedE + "\\x", "/b")},
        true, false);
    // Has to be an ASSERT, since the lines below index both rules and would read past the end of a
    // shorter vector.
    ASSERT_EQ(mapper.rules.size(), 2u);
    // The rule given second comes first because it is longer. Each rule holds its prefix in both
    // separator styles, already lower-cased, the backslash form in front.
    EXPECT_EQ(mapper.rules[0].from, (std::vector<std::string>{"c:\\users\\ren" + kComposedE + "\\x",
                                                              "c:/users/ren" + kComposedE + "/x"}));
    EXPECT_EQ(mapper.rules[0].length, 15u); // characters, not bytes
    EXPECT_EQ(mapper.rules[1].from, (std::vector<std::string>{"c:\\users\\max", "c:/users/max"}));
    EXPECT_EQ(mapper.rules[1].to, "/a");
    EXPECT_TRUE(mapper.sourceWindows);
    EXPECT_FALSE(mapper.targetWindows);

    // Two rules with the same sides still compare unequal, so equality of rules cannot stand for
    // equality of their texts.
    const PathRule one = makePathRule("/a", "/b");
    const PathRule two = makePathRule("/a", "/b");
    EXPECT_NE(one.id, two.id);
    EXPECT_EQ(one.id.size(), 36u);
    EXPECT_NE(one, two);
}

TEST(PathMapper, TrimTrailingSeparators) {
    struct Case {
        std::string text;
        bool windows;
        std::string expected;
    };
    // A root is cut back to its first separator, in whichever style that one has: "C:\\/" ends as
    // "C:\", while "C:/" stays as it is. With windows false, a trailing backslash is part of the
    // name.
    const Case cases[] = {
        {"/", false, "/"},
        {"//", false, "/"},
        {"/Users/max//", false, "/Users/max"},
        {"/a\\", false, "/a\\"},
        {"C:\\Users\\max\\", true, "C:\\Users\\max"},
        {"C:\\", true, "C:\\"},
        {"C:/", true, "C:/"},
        {"C:\\\\/", true, "C:\\"},
        {"\\\\server\\share\\", true, "\\\\server\\share"},
        {"ab/", true, "ab"},
        {"", false, ""},
        {"/x/" + kAcute, false, "/x/" + kAcute}, // "/" with a mark is not a separator
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimTrailingSeparators(c.text, c.windows), c.expected) << c.text;
    }
}

TEST(PathMapper, ConvertSeparators) {
    struct Case {
        std::string rest;
        bool sourceWindows, targetWindows;
        std::string expected;
    };
    // Separators are replaced one for one, so doubled ones stay doubled, and a drive inside the
    // rest gets no special treatment. From POSIX to Windows an ordinary backslash stays, after
    // which it looks like any separator.
    const Case cases[] = {
        {"/a\\b//c", false, false, "/a\\b//c"},
        {"\\a/b\\\\D:\\x", true, false, "/a/b//D:/x"},
        {"/a\\b", false, true, "\\a\\b"},
        {"/a\\b", true, true, "\\a\\b"},
        {"/Caf" + kComposedE + "\\x", true, false, "/Caf" + kComposedE + "/x"},
        {"/" + kAcute + "\\x", true, false, "/" + kAcute + "/x"},
        {"", true, false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(convertSeparators(c.rest, c.sourceWindows, c.targetWindows), c.expected) << c.rest;
    }
}

} // namespace
} // namespace wk
