#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wk {

struct PathRule {
    std::string id; // random UUID text identifying the rule in lists
    std::string from;
    std::string to;
    friend bool operator==(const PathRule&, const PathRule&) = default;
};

// A new rule with a fresh id.
PathRule makePathRule(std::string from, std::string to);

struct PathMapper {
    struct Rule {
        std::vector<std::string> from; // forms of the normalised source prefix, tried in order
        std::string to;                // normalised target prefix
        std::size_t length = 0;        // characters of the source prefix; the sort key
        // Folders directly below the source prefix that get another name below the target (the
        // store's project folders, whose names follow their project's path); ASCII names, for a
        // Windows source lower-cased.
        std::map<std::string, std::string> renamedChildren;
    };
    std::vector<Rule> rules; // longest source prefix first
    bool sourceWindows = false;
    bool targetWindows = false;
};

// Compiles the user's rules: blank- and separator-trimmed, incomplete and no-op rules dropped,
// longest source first (stable). Rules compiled `ahead` come first and win ties.
PathMapper buildPathMapper(const std::vector<PathRule>& rules, bool sourceWindows, bool targetWindows,
                           std::vector<PathMapper::Rule> ahead = {});

// A rule under which the folders directly below its source are renamed: `children` maps their
// names on the source side to those on the target side.
// The rule is kept where source and target read the same; the target is a POSIX path.
PathMapper::Rule folderRenamingRule(std::string_view from, std::string_view to,
                                    const std::map<std::string, std::string>& children, bool sourceWindows);

// The forms a rule's source is matched in, canonically composed, so that two sources can be compared;
// empty for a blank source.
std::vector<std::string> ruleSourceForms(std::string_view from, bool sourceWindows);

// The path under the longest rule that matches at a path boundary, or nothing.
std::optional<std::string> mapPath(const PathMapper& mapper, std::string_view path);
// The same mapping appended to `out` (which is left as it was when the path does not map); a path
// decided on bytes alone costs no allocation once `out` has room.
bool mapPathInto(const PathMapper& mapper, std::string_view path, std::string& out);

// Removes trailing separators ("/", for Windows also the backslash), keeping a lone root and a
// drive root such as C:/.
std::string trimTrailingSeparators(std::string_view text, bool windows);
// The rest of a mapped path with the target's separators; unchanged when neither side is Windows.
std::string convertSeparators(std::string_view rest, bool sourceWindows, bool targetWindows);

} // namespace wk
