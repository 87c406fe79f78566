/*
 * Measures a cache folder and empties it while sparing the folders a caller still holds. Both
 * operations walk the tree without following the links inside it, and both report failure as text
 * rather than by an exception from the file system. Clearing works from the bottom up, so that a
 * folder is removed only after its contents.
 */
#include "setting_cache.h"

#include <filesystem>
#include <system_error>

namespace qv::settingcache {

namespace fs = std::filesystem;

namespace {

fs::path toPath(const QString& text)
{
    // Going through UTF-16 keeps names in any script intact, whatever the system's narrow encoding
    // is.
    return fs::path(text.toStdU16String());
}

QString toText(const fs::path& path)
{
    return QString::fromStdU16String(path.u16string());
}

// Whether something below the folder was kept.
bool clearTree(const fs::path& folder, const std::function<bool(const QString&)>& isHeld)
{
    bool kept = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        // A link is checked before anything that would follow it.
        if (entry.is_symlink() || !entry.is_directory()) {
            fs::remove(entry.path());
            continue;
        }
        // A held folder is skipped as a whole, without looking inside. Files are removed without
        // asking isHeld.
        if (isHeld && isHeld(toText(entry.path()))) {
            kept = true;
            continue;
        }
        // A kept folder keeps its parents too. If a/b is held, a/x.txt is deleted, a/b stays, and
        // the result for a is true, so a is not removed.
        if (clearTree(entry.path(), isHeld)) {
            kept = true;
        } else {
            fs::remove(entry.path());
        }
    }
    return kept;
}

} // namespace

DirectorySize computeDirectorySize(const QString& folder)
{
    DirectorySize result;
    std::error_code error;
    fs::recursive_directory_iterator it(toPath(folder), fs::directory_options::none, error);
    if (error) {
        result.error = QString::fromStdString(error.message());
        return result;
    }
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            result.error = QString::fromStdString(error.message());
            return result;
        }
        std::error_code entryError;
        // The entry's own error code is separate from the walk's, so one unreadable file is passed
        // over and the count goes on.
        if (it->is_symlink(entryError) || !it->is_regular_file(entryError)) {
            continue;
        }
        const std::uintmax_t size = it->file_size(entryError);
        if (!entryError) {
            result.bytes += static_cast<std::int64_t>(size);
        }
    }
    // A failed increment turns the iterator into the end iterator and leaves the loop, so the
    // error has to be checked here as well. The bytes counted so far stay in the result.
    if (error) {
        result.error = QString::fromStdString(error.message());
    }
    return result;
}

std::optional<QString> clearFolderKeeping(const QString& folder, const std::function<bool(const QString&)>& isHeld)
{
    try {
        const fs::path root = toPath(folder);
        if (fs::is_symlink(fs::symlink_status(root))) {
            // The cache folder itself replaced by a link: drop the link, never what it points to.
            fs::remove(root);
        } else if (fs::exists(root)) {
            clearTree(root, isHeld);
        }
        // Makes the folder again after its link was dropped, or when it was missing from the
        // start; an existing folder is left as it is.
        fs::create_directories(root);
        return std::nullopt;
    } catch (const fs::filesystem_error& e) {
        // The first failure ends the clearing, so entries not yet reached stay on disk.
        return QString::fromStdString(e.code().message());
    }
}

} // namespace qv::settingcache
