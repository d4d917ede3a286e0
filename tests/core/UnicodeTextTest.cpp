#include "core/UnicodeText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wk::text {
namespace {

// "e" + combining acute accent, and the precomposed "é".
const std::string kDecomposedE = "e\xCC\x81";
const std::string kComposedE = "\xC3\xA9";
// Family emoji: man ZWJ woman ZWJ girl, one user-perceived character of 5 code points.
const std::string kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
// Flag of Germany: two regional indicators.
const std::string kFlagDe = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";

TEST(UnicodeText, GraphemesKeepClustersAndOriginalBytes) {
    const std::string text = "a" + kDecomposedE + kFamily + "\r\n" + kFlagDe + "z";
    const std::vector<std::string> expected{"a", kDecomposedE, kFamily, "\r\n", kFlagDe, "z"};
    EXPECT_EQ(graphemes(text), expected);
    EXPECT_EQ(graphemeCount(text), 6u);
    EXPECT_EQ(graphemeCount(""), 0u);
    EXPECT_EQ(graphemeCount("a\r\nb"), 3u);
    EXPECT_EQ(graphemeCount("/Users/max"), 10u);
    EXPECT_TRUE(graphemes("").empty());
}

TEST(UnicodeText, GraphemesLeaveIllFormedBytesUntouched) {
    const std::string text = std::string("a\xFF") + "b\xC3";
    std::string joined;
    for (const auto& g : graphemes(text)) {
        joined += g;
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(graphemeCount(text), 4u);
}

TEST(UnicodeText, FirstGraphemesCutsBetweenClusters) {
    const std::string text = kDecomposedE + kFamily + "x";
    EXPECT_EQ(firstGraphemes(text, 0), "");
    EXPECT_EQ(firstGraphemes(text, 1), kDecomposedE);
    EXPECT_EQ(firstGraphemes(text, 2), kDecomposedE + kFamily);
    EXPECT_EQ(firstGraphemes(text, 3), text);
    EXPECT_EQ(firstGraphemes(text, 99), text);
    EXPECT_EQ(firstGraphemes("", 3), "");
}

TEST(UnicodeText, NfcMakesCanonicallyEquivalentTextsEqual) {
    EXPECT_EQ(nfc("/Users/Ren" + kDecomposedE), "/Users/Ren" + kComposedE);
    EXPECT_EQ(nfc("/Users/Ren" + kComposedE), "/Users/Ren" + kComposedE);
    // Hangul syllable from its jamo, and the order of combining marks (dot below before dot above).
    EXPECT_EQ(nfc("\xE1\x84\x80\xE1\x85\xA1"), "\xEA\xB0\x80");
    EXPECT_EQ(nfc("q\xCC\x87\xCC\xA3"), nfc("q\xCC\xA3\xCC\x87"));
    EXPECT_EQ(nfc(""), "");
    EXPECT_EQ(nfc("plain ascii"), "plain ascii");
}

TEST(UnicodeText, ToLowerIsFullDefaultMappingRegardlessOfLocale) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"C:\\Users\\MAX", "c:\\users\\max"},
        {"\xC3\x84RGER", "\xC3\xA4rger"},         // Ä → ä
        {"\xC4\xB0", "i\xCC\x87"},                // İ → i + combining dot above (full mapping)
        {"I", "i"},                               // never dotless ı, whatever the user locale
        {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"}, // ΣΑ → σα (final sigma only at a word end)
        {"\xE1\xBA\x9E", "\xC3\x9F"},             // ẞ → ß
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toLower(c.in), c.out) << c.in;
    }
}

TEST(UnicodeText, TrimBlanksRemovesSpaceSeparatorsAndTabsOnly) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"  /Users/max \t", "/Users/max"},
        {"\xC2\xA0/a\xE3\x80\x80", "/a"},       // no-break space, ideographic space
        {"\xE2\x80\x82x y\xE2\x80\x89", "x y"}, // en space, thin space; inner blanks stay
        {"\n/a\n", "\n/a\n"},                   // line breaks are not blanks
        {"\xE2\x80\x8B"
         "a",
         "\xE2\x80\x8B"
         "a"}, // zero-width space is Cf, not Zs
        {" \t ", ""},
        {"", ""},
        {"\xFF ", "\xFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimBlanks(c.in), c.out) << c.in;
    }
}

TEST(UnicodeText, Utf16LengthCountsSurrogatePairsTwice) {
    EXPECT_EQ(utf16Length(""), 0u);
    EXPECT_EQ(utf16Length("abc"), 3u);
    EXPECT_EQ(utf16Length(kComposedE), 1u);
    EXPECT_EQ(utf16Length(kDecomposedE), 2u);
    EXPECT_EQ(utf16Length(kFamily), 8u);
    EXPECT_EQ(utf16Length("\xE2\x82\xAC"), 1u);
}

TEST(UnicodeText, IsValidUtf8RejectsEveryIllFormedShape) {
    EXPECT_TRUE(isValidUtf8(""));
    EXPECT_TRUE(isValidUtf8("plain"));
    EXPECT_TRUE(isValidUtf8(kFamily + kComposedE));
    EXPECT_TRUE(isValidUtf8("\xF4\x8F\xBF\xBF")); // U+10FFFF
    const std::string bad[] = {
        "\xFF",
        "\xC3", // stray byte, truncated sequence
        "\xC0\xAF",
        "\xE0\x80\xAF",     // overlong forms of "/"
        "\xED\xA0\x80",     // encoded surrogate
        "\xF4\x90\x80\x80", // beyond U+10FFFF
        "\x80",
        std::string("ok\xE2\x82", 4),
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(isValidUtf8(b)) << testing::PrintToString(b);
    }
}

TEST(UnicodeText, BidiControlsAreShownByTheirCodePoints) {
    EXPECT_EQ(showBidiControls("Rechnung\u202Efdp.exe"), "Rechnung<U+202E>fdp.exe");
    EXPECT_EQ(showBidiControls("\u2066a\u2069\u200Fb\u061Cc"), "<U+2066>a<U+2069><U+200F>b<U+061C>c");
    EXPECT_EQ(showBidiControls("Grüße – „ok“ \u2013 \u2028"), "Grüße – „ok“ \u2013 \u2028");
    EXPECT_EQ(showBidiControls("\xE2\x80"), "\xE2\x80"); // cut short: left as it is
}

} // namespace
} // namespace wk::text
