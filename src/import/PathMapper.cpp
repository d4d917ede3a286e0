#include "import/PathMapper.h"

#include <algorithm>

#include "core/FileUtil.h"
#include "core/UnicodeText.h"

namespace wk {

namespace {

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isSeparator(std::string_view character, bool windows) {
    return character == "/" || (windows && character == "\\");
}

std::string replaceAll(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

enum class Quick { match, noMatch, unknown };

// Decides a form against a path on bytes alone where that gives the same answer as the
// character-wise comparison: an ASCII form (without CR, the one ASCII character that can join
// its neighbour into one cluster) against a path whose head is ASCII as well. Anything else, or
// a separator followed by a non-ASCII byte (which could be a combining mark on it), is left to
// the full Unicode comparison.
Quick quickMatch(std::string_view form, std::string_view path, bool windows) {
    if (!isAscii(form) || form.find('\r') != std::string_view::npos) {
        return Quick::unknown;
    }
    const std::size_t length = form.size();
    if (path.size() < length) {
        return isAscii(path) ? Quick::noMatch : Quick::unknown;
    }
    const std::string_view head = path.substr(0, length);
    if (!isAscii(head) || (path.size() > length && static_cast<unsigned char>(path[length]) >= 0x80)) {
        return Quick::unknown;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const char c = windows ? asciiLower(head[i]) : head[i];
        if (c != form[i]) {
            return Quick::noMatch;
        }
    }
    if (path.size() == length) {
        return Quick::match;
    }
    const char next = path[length];
    if (next == '/' || (windows && next == '\\')) {
        const bool wholeCharacter =
            path.size() == length + 1 || static_cast<unsigned char>(path[length + 1]) < 0x80;
        return wholeCharacter ? Quick::match : Quick::unknown;
    }
    return Quick::noMatch;
}

// The full comparison: the key (the path, lower-cased for Windows sources) must start with the
// form character by character under canonical equivalence; the rest is cut from the original path
// by the form's character count, so the path's own spelling of the rest is kept.
struct SlowMatcher {
    SlowMatcher(std::string_view key, bool windowsSource) : path(key), windows(windowsSource) {}

    std::string_view path;
    bool windows;
    bool prepared = false;
    std::vector<std::string> keyCharacters;
    std::vector<std::string> pathCharacters;

    std::optional<std::string> rest(std::string_view form) {
        if (!prepared) {
            const std::string key = windows ? text::toLower(path) : std::string(path);
            keyCharacters = text::graphemes(key);
            pathCharacters = text::graphemes(path);
            prepared = true;
        }
        const std::size_t count = text::graphemeCount(form);
        if (keyCharacters.size() < count) {
            return std::nullopt;
        }
        std::string head;
        for (std::size_t i = 0; i < count; ++i) {
            head += keyCharacters[i];
        }
        if (text::nfc(head) != text::nfc(form)) {
            return std::nullopt;
        }
        if (pathCharacters.size() <= count) {
            return std::string();
        }
        if (!isSeparator(pathCharacters[count], windows)) {
            return std::nullopt;
        }
        std::string out;
        for (std::size_t i = count; i < pathCharacters.size(); ++i) {
            out += pathCharacters[i];
        }
        return out;
    }
};

} // namespace

PathRule makePathRule(std::string from, std::string to) {
    return PathRule{newUuid(), std::move(from), std::move(to)};
}

std::string trimTrailingSeparators(std::string_view text, bool windows) {
    std::vector<std::string> characters = text::graphemes(text);
    while (characters.size() >= 2) {
        if (!isSeparator(characters.back(), windows)) {
            break;
        }
        if (windows && characters.size() == 3 && characters[1] == ":") {
            break; // a drive root keeps its separator
        }
        characters.pop_back();
    }
    std::string out;
    for (const auto& c : characters) {
        out += c;
    }
    return out;
}

std::string convertSeparators(std::string_view rest, bool sourceWindows, bool targetWindows) {
    if (!sourceWindows && !targetWindows) {
        return std::string(rest);
    }
    const char target = targetWindows ? '\\' : '/';
    if (isAscii(rest)) {
        // In ASCII text a separator is always a character of its own.
        std::string out(rest);
        for (char& c : out) {
            if (c == '/' || (sourceWindows && c == '\\')) {
                c = target;
            }
        }
        return out;
    }
    std::string out;
    out.reserve(rest.size());
    for (const auto& c : text::graphemes(rest)) {
        out += isSeparator(c, sourceWindows) ? std::string(1, target) : c;
    }
    return out;
}

namespace {
std::vector<std::string> sourceForms(const std::string& src, bool sourceWindows) {
    if (sourceWindows) {
        return {text::toLower(replaceAll(src, '/', '\\')), text::toLower(replaceAll(src, '\\', '/'))};
    }
    return {src};
}
} // namespace

std::vector<std::string> ruleSourceForms(std::string_view from, bool sourceWindows) {
    const std::string src = trimTrailingSeparators(text::trimBlanks(from), sourceWindows);
    if (src.empty()) {
        return {};
    }
    std::vector<std::string> forms = sourceForms(src, sourceWindows);
    for (auto& form : forms) {
        form = text::nfc(form);
    }
    return forms;
}

namespace {
// A rule from its source and target, blanks and trailing separators trimmed; nothing when either
// is empty or the rule would change nothing.
std::optional<PathMapper::Rule> compileRule(std::string_view from, std::string_view to, bool sourceWindows,
                                            bool targetWindows) {
    std::string src = trimTrailingSeparators(text::trimBlanks(from), sourceWindows);
    std::string dst = trimTrailingSeparators(text::trimBlanks(to), targetWindows);
    if (src.empty() || dst.empty() || (sourceWindows == targetWindows && text::nfc(src) == text::nfc(dst))) {
        return std::nullopt;
    }
    PathMapper::Rule compiled;
    compiled.from = sourceForms(src, sourceWindows);
    compiled.to = std::move(dst);
    compiled.length = text::graphemeCount(src);
    return compiled;
}

} // namespace

PathMapper::Rule folderRenamingRule(std::string_view from, std::string_view to,
                                    const std::map<std::string, std::string>& children, bool sourceWindows) {
    // Kept even where source and target read the same: the renamed folders still change.
    const std::string src = trimTrailingSeparators(text::trimBlanks(from), sourceWindows);
    PathMapper::Rule rule;
    rule.from = sourceForms(src, sourceWindows);
    rule.to = trimTrailingSeparators(text::trimBlanks(to), false);
    rule.length = text::graphemeCount(src);
    for (const auto& [source, target] : children) {
        rule.renamedChildren.emplace(sourceWindows ? text::asciiLower(source) : source, target);
    }
    return rule;
}

PathMapper buildPathMapper(const std::vector<PathRule>& rules, bool sourceWindows, bool targetWindows,
                           std::vector<PathMapper::Rule> ahead) {
    PathMapper mapper;
    mapper.rules = std::move(ahead);
    mapper.sourceWindows = sourceWindows;
    mapper.targetWindows = targetWindows;
    for (const auto& rule : rules) {
        if (auto compiled = compileRule(rule.from, rule.to, sourceWindows, targetWindows)) {
            mapper.rules.push_back(std::move(*compiled));
        }
    }
    std::stable_sort(
        mapper.rules.begin(), mapper.rules.end(),
        [](const PathMapper::Rule& a, const PathMapper::Rule& b) { return a.length > b.length; });
    return mapper;
}

namespace {

bool isSeparatorByte(char c, bool windows) {
    return c == '/' || (windows && c == '\\');
}

// The rest of a matched path with its first folder renamed, when the rule renames it.
std::optional<std::string> renamedRest(const PathMapper& mapper, const PathMapper::Rule& rule,
                                       std::string_view rest) {
    if (rule.renamedChildren.empty() || rest.empty()) {
        return std::nullopt;
    }
    std::size_t end = 1;
    while (end < rest.size() && !isSeparatorByte(rest[end], mapper.sourceWindows)) {
        ++end;
    }
    std::string name(rest.substr(1, end - 1));
    if (mapper.sourceWindows) {
        name = text::asciiLower(name);
    }
    const auto it = rule.renamedChildren.find(name);
    if (it == rule.renamedChildren.end()) {
        return std::nullopt;
    }
    return std::string(rest.substr(0, 1)) + it->second + std::string(rest.substr(end));
}

// Appends a target and the rest of a matched path in the target's form.
void appendTarget(const PathMapper& mapper, std::string_view to, std::string_view rest, std::string& out) {
    const std::size_t start = out.size();
    out += to;
    const std::size_t tailStart = out.size();
    if (!mapper.sourceWindows && !mapper.targetWindows) {
        out += rest;
    } else if (isAscii(rest)) {
        // In ASCII text a separator is always a character of its own.
        const char target = mapper.targetWindows ? '\\' : '/';
        out += rest;
        for (std::size_t i = tailStart; i < out.size(); ++i) {
            if (isSeparatorByte(out[i], mapper.sourceWindows)) {
                out[i] = target;
            }
        }
    } else {
        out += convertSeparators(rest, mapper.sourceWindows, mapper.targetWindows);
    }
    // A target that keeps its separator (the root, a drive root) already ends where the rest
    // begins: "/" + "/.ssh" is "/.ssh", not "//.ssh".
    if (out.size() > tailStart && tailStart > start &&
        isSeparatorByte(out[tailStart - 1], mapper.targetWindows) &&
        isSeparatorByte(out[tailStart], mapper.targetWindows)) {
        out.erase(tailStart, 1);
    }
}

void appendMapped(const PathMapper& mapper, const PathMapper::Rule& rule, std::string_view rest,
                  std::string& out) {
    if (const auto renamed = renamedRest(mapper, rule, rest)) {
        appendTarget(mapper, rule.to, *renamed, out);
    } else {
        appendTarget(mapper, rule.to, rest, out);
    }
}

} // namespace

bool mapPathInto(const PathMapper& mapper, std::string_view path, std::string& out) {
    if (mapper.rules.empty() || path.empty()) {
        return false;
    }
    SlowMatcher slow(path, mapper.sourceWindows);
    for (const auto& rule : mapper.rules) {
        for (const auto& form : rule.from) {
            switch (quickMatch(form, path, mapper.sourceWindows)) {
            case Quick::match:
                appendMapped(mapper, rule, path.substr(form.size()), out);
                return true;
            case Quick::noMatch:
                break;
            case Quick::unknown:
                if (const std::optional<std::string> rest = slow.rest(form)) {
                    appendMapped(mapper, rule, *rest, out);
                    return true;
                }
                break;
            }
        }
    }
    return false;
}

std::optional<std::string> mapPath(const PathMapper& mapper, std::string_view path) {
    std::string out;
    if (!mapPathInto(mapper, path, out)) {
        return std::nullopt;
    }
    return out;
}

} // namespace wk
