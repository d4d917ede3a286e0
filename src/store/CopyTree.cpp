#include "store/CopyTree.h"

#include <cerrno>

#include "core/FileUtil.h"

namespace wk {

namespace fs = std::filesystem;

CopyCounts copyTree(const fs::path& source, const fs::path& target, bool overwrite,
                    const CopyTransform& transform) {
    fs::create_directories(target);
    if (!fs::is_directory(target)) {
        throwFileError("create_directories", target, ENOTDIR);
    }

    CopyCounts counts;
    for (const auto& entry : fs::directory_iterator(source)) {
        const fs::path& from = entry.path();
        const fs::path to = target / from.filename();

        if (isFolderFollowing(from)) {
            // A folder (or a link to one) is merged into whatever folder is at the target.
            CopyCounts inner = copyTree(from, to, overwrite, transform);
            counts.copied += inner.copied;
            counts.skipped += inner.skipped;
            continue;
        }

        // Anything at the target is in the way, a dangling link included.
        if (entryExists(to)) {
            if (!overwrite) {
                ++counts.skipped;
                continue;
            }
            // A file is replaced by the rename below, so it is the old or the new one at any
            // moment; only a folder (or a link source) has to go first.
            std::error_code ec;
            if (fs::is_directory(fs::symlink_status(to, ec)) || fs::is_symlink(entry.symlink_status())) {
                fs::remove_all(to);
            }
        }

        if (transform && transform(from, to)) {
            ++counts.copied;
            continue;
        }

        if (fs::is_symlink(entry.symlink_status())) {
            fs::copy_symlink(from, to);
        } else {
            copyFileAtomically(from, to);
        }
        ++counts.copied;
    }
    return counts;
}

} // namespace wk
