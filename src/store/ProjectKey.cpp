#include "store/ProjectKey.h"

#include <cstdint>
#include <utility>

#include "core/FileUtil.h"
#include "store/StoreLayout.h"

namespace wk {

namespace fs = std::filesystem;

std::string projectKeyForPath(std::string_view path) {
    std::string key;
    key.reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        auto c = static_cast<unsigned char>(path[i]);
        if (c < 0x80) {
            bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            key += alnum ? static_cast<char>(c) : '-';
            ++i;
            continue;
        }
        // A UTF-8 sequence: one code unit in UTF-16, two outside the Basic Multilingual Plane.
        std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        bool complete = i + length <= path.size();
        for (std::size_t k = 1; complete && k < length; ++k) {
            complete = (static_cast<unsigned char>(path[i + k]) & 0xC0) == 0x80;
        }
        if (!complete || length == 1) {
            key += '-'; // a stray byte counts as one unit
            ++i;
            continue;
        }
        key += length == 4 ? "--" : "-";
        i += length;
    }
    return key;
}

namespace {

// The hash the assistant names long project folders with, as Java's String.hashCode: 32-bit
// wrap-around over the UTF-16 code units.
std::int32_t utf16StringHash(std::string_view utf8) {
    std::uint32_t h = 0;
    const auto add = [&h](std::uint32_t unit) { h = h * 31u + unit; };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        bool complete = length > 1 && i + length <= utf8.size();
        for (std::size_t k = 1; complete && k < length; ++k) {
            complete = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
        }
        if (!complete) {
            add(c < 0x80 ? c : 0xFFFD); // a stray byte decodes to the replacement character
            ++i;
            continue;
        }
        std::uint32_t code = c & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            add(0xD800u + (code >> 10));
            add(0xDC00u + (code & 0x3FFu));
        } else {
            add(code);
        }
        i += length;
    }
    return static_cast<std::int32_t>(h);
}

std::string base36(std::uint64_t value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36]);
        value /= 36;
    } while (value != 0);
    return digits;
}

} // namespace

std::string assistantProjectDirName(std::string_view path) {
    std::string key = projectKeyForPath(path);
    // The key is ASCII (every other code unit became "-"), so bytes are characters.
    if (key.size() <= kLongProjectKey) {
        return key;
    }
    const std::int64_t hash = utf16StringHash(path);
    key.resize(kLongProjectKey);
    return key + "-" + base36(static_cast<std::uint64_t>(hash < 0 ? -hash : hash));
}

ProjectDirNames::ProjectDirNames(fs::path projectsDir) : projectsDir_(std::move(projectsDir)) {}

std::string ProjectDirNames::nameFor(const std::string& path) {
    std::string name = assistantProjectDirName(path);
    if (name.size() <= kLongProjectKey) {
        return name;
    }
    // The folder is listed once, on the first long key, and the first long name per cut kept:
    // listing it again for every key made an import of many long paths quadratic.
    if (!listed_) {
        listed_ = true;
        for (auto& existing : listFolderNames(projectsDir_)) {
            if (existing.size() > kLongProjectKey && existing[kLongProjectKey] == '-') {
                firstByCut_.emplace(existing.substr(0, kLongProjectKey), std::move(existing));
            }
        }
    }
    // A long name handed out now is (or is about to become) a folder that later paths with the
    // same cut reuse, as they would find it when listing again.
    return firstByCut_.emplace(name.substr(0, kLongProjectKey), name).first->second;
}

std::string ProjectDirNames::nameForFolder(const std::string& folder) {
    return nameFor(resolvedPath(folder));
}

std::string projectDirName(const std::string& path, const ClaudeLocations& locations) {
    return ProjectDirNames(locations.configDir / store::kProjectsDir).nameFor(path);
}

} // namespace wk
