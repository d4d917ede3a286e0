#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>

namespace wk {

// How the import's journal tells later whether a file or a restored folder is still as the import
// left it.

// A short digest of a file's content (its size and a 64-bit hash) to tell whether it changed; empty
// when the file cannot be read.
std::string fileDigest(const std::filesystem::path& file);
// Whether `file`, whose fileDigest is `now`, still holds what the digest `recorded` was taken of:
// also a digest of the byte-wise kind that journals of older versions hold. False when either
// digest is empty.
bool holdsDigest(const std::filesystem::path& file, const std::string& now, const std::string& recorded);

// The same for a folder tree: names, kinds, sizes and modification times, without following links;
// empty when `folder` is not a folder (a link to one included).
std::string folderFingerprint(const std::filesystem::path& folder);
// The fingerprint of several folders taken as one tree, each entry named relative to its own
// folder: a tree whose entries are partly moved into another folder has the fingerprint of the two
// together. Empty when one of them is not a folder or cannot be read.
std::string folderFingerprint(std::initializer_list<std::filesystem::path> folders);

} // namespace wk
