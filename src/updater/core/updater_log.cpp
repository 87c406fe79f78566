/*
 * Turns messages into stamped lines with a level and appends them to the log file. The public
 * methods all end in write, which creates the folder, reads the clock and swallows exceptions, so
 * logging is possible even while another error is being handled.
 */
#include "updater_log.h"

#include "path_rules.h"
#include "updater_platform.h"

#include <cstdio>

namespace qv::updater {

UpdaterLog::UpdaterLog(std::string logPath, IFileSystem& fs, IClock& clock, const PathRules& paths)
    : m_logPath(std::move(logPath))
    , m_fs(fs)
    , m_clock(clock)
    , m_paths(paths)
{
}

void UpdaterLog::Info(const std::string& message) noexcept
{
    write("INFO", message);
}

void UpdaterLog::Error(const std::string& message) noexcept
{
    write("ERROR", message);
}

void UpdaterLog::ErrorWithException(const std::string& message, const std::exception& error) noexcept
{
    // Joining the texts can throw before write is entered, and an exception leaving a noexcept
    // function would end the program.
    try {
        write("ERROR", message + "\n" + error.what());
    } catch (...) {
        // the line is lost; the caller carries on
    }
}

void UpdaterLog::write(const char* level, const std::string& message) noexcept
{
    try {
        const std::string folder = m_paths.parent(m_logPath);
        if (!folder.empty()) {
            m_fs.createDirectories(folder);
        }
        const LocalTime t = m_clock.localNow();
        char stamp[64];
        std::snprintf(stamp,
                      sizeof stamp,
                      "%04u-%02u-%02uT%02u:%02u:%02u.%03u",
                      t.year,
                      t.month,
                      t.day,
                      t.hour,
                      t.minute,
                      t.second,
                      t.millisecond);
        const std::string line = std::string(stamp) + " [" + level + "] " + message + "\n";
        // Not flushed to disk, which keeps logging cheap; a failed append is ignored.
        static_cast<void>(m_fs.appendFile(m_logPath, line, false));
    } catch (...) {
        // the line is lost; the caller carries on
    }
}

} // namespace qv::updater
