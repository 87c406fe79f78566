/*
 * Writes and reads a line-based journal of file moves. Each line is a kind, a tab and an escaped
 * value; begin writes the header, and later records are appended to the same file. load rebuilds
 * the header fields and the ordered records, and unfinishedFor uses it to find journals that
 * belong to an install folder. begin has to come before the first record, because load rejects a
 * file that does not start with the header.
 */
#include "update_journal.h"

#include "path_rules.h"
#include "updater_platform.h"

#include <cstdlib>

namespace qv::updater {

namespace {

constexpr const char* magic = "qv-update-journal 1";

// Names may hold any byte but the separators of the record format.
std::string escape(const std::string& value)
{
    std::string out;
    for (const char c : value) {
        switch (c) {
        // The escape sign is itself escaped, so a name that really contains "%09" is written as
        // "%2509" and does not come back as a tab.
        case '%':
            out += "%25";
            break;
        case '\n':
            out += "%0A";
            break;
        case '\r':
            out += "%0D";
            break;
        case '\t':
            out += "%09";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string unescape(const std::string& value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A "%" with fewer than two characters behind it is kept as plain text, so substr always
        // has both digits to read.
        if (value[i] == '%' && i + 2 < value.size()) {
            out += static_cast<char>(std::strtol(value.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

std::string line(const std::string& kind, const std::string& value)
{
    return kind + "\t" + escape(value) + "\n";
}

} // namespace

UpdateJournal::UpdateJournal(IFileSystem& fs, std::string path)
    : m_fs(fs)
    , m_path(std::move(path))
{
}

std::vector<std::string> UpdateJournal::unfinishedFor(IFileSystem& fs,
                                                      const PathRules& paths,
                                                      const std::string& backupDir,
                                                      const std::string& installDir)
{
    std::vector<std::string> found;
    const std::string folder = paths.parent(backupDir);
    if (folder.empty() || fs.kind(folder) != EntryKind::Directory) {
        return found;
    }
    const std::string suffix = fileSuffix;
    for (const auto& name : fs.list(folder)) {
        // The suffix alone is not enough: a name needs at least one character in front of it.
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        const std::string path = paths.join(folder, name);
        const auto contents = UpdateJournal(fs, path).load();
        // Several installations may keep their backups in one folder, so a journal counts only
        // when its recorded install folder is the same path under the platform's rules.
        if (contents && paths.IsSamePath(contents->installDir, installDir)) {
            found.push_back(path);
        }
    }
    return found;
}

void UpdateJournal::begin(Mode mode, const std::string& installDir, const std::string& backupDir)
{
    // Writes are appended, so an old file must go first; otherwise its records would be read as
    // moves of this run.
    if (m_fs.kind(m_path) != EntryKind::Missing) {
        if (const auto error = m_fs.removeEntry(m_path)) {
            throw UpdaterError("failed to delete file " + m_path + ": " + *error);
        }
    }
    // The header goes out in one append with the backup folder last. If the write is cut short,
    // load finds a required field missing and returns nullopt.
    append(std::string(magic) + "\n" + line("mode", mode == Mode::Contents ? "contents" : "whole-folder")
           + line("install-dir", installDir) + line("backup-dir", backupDir));
}

void UpdateJournal::record(const std::string& kind, const std::string& name)
{
    append(line(kind, name));
}

void UpdateJournal::recordAll(const std::string& kind, const std::vector<std::string>& names)
{
    // The lines are joined first so that the whole list costs one append; an empty list leaves the
    // file alone.
    std::string bytes;
    for (const auto& name : names) {
        bytes += line(kind, name);
    }
    if (!bytes.empty()) {
        append(bytes);
    }
}

void UpdateJournal::append(const std::string& bytes)
{
    if (!m_fs.appendFile(m_path, bytes, true)) {
        // Throwing here keeps the caller from going on to a move that the journal does not hold.
        throw UpdaterError("failed to write update journal " + m_path);
    }
}

std::optional<UpdateJournal::Contents> UpdateJournal::load() const
{
    if (m_fs.kind(m_path) == EntryKind::Missing) {
        return std::nullopt;
    }
    const std::string text = m_fs.readFile(m_path);
    Contents contents;
    bool hasMagic = false;
    std::size_t start = 0;
    // A last line without its line feed was cut by a kill during the write: its move never began.
    for (auto end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
        const std::string entry = text.substr(start, end - start);
        if (!hasMagic) {
            if (entry != magic) {
                return std::nullopt;
            }
            hasMagic = true;
            continue;
        }
        const auto tab = entry.find('\t');
        const std::string kind = entry.substr(0, tab);
        // The value is unescaped after the split at the tab, so an escaped tab inside a name
        // cannot be taken for the separator: "backup", tab, "a%09b" gives the kind "backup" and a
        // name with a tab in it.
        const std::string value = tab == std::string::npos ? std::string() : unescape(entry.substr(tab + 1));
        if (kind == "mode") {
            contents.mode = value == "contents" ? Mode::Contents : Mode::WholeFolder;
        } else if (kind == "install-dir") {
            contents.installDir = value;
        } else if (kind == "backup-dir") {
            contents.backupDir = value;
        } else {
            // Unknown kinds are kept in file order and not rejected. The updater relies on this
            // for its own "restoring" records, which this class does not define.
            contents.records.emplace_back(kind, value);
        }
    }
    if (!hasMagic || contents.installDir.empty() || contents.backupDir.empty()) {
        return std::nullopt;
    }
    return contents;
}

} // namespace qv::updater
