#pragma once

#include <exception>
#include <string>

namespace qv::updater {

class IClock;
class IFileSystem;
class PathRules;

// The update log. Keeps no open file: each line opens, appends and closes, so a killed updater
// loses nothing. A line that cannot be written is dropped; the log never fails the run.
class UpdaterLog
{
public:
    UpdaterLog(std::string logPath, IFileSystem& fs, IClock& clock, const PathRules& paths);

    void Info(const std::string& message) noexcept;
    void Error(const std::string& message) noexcept;
    // The error's text stands on the next physical line, without time or level.
    void ErrorWithException(const std::string& message, const std::exception& error) noexcept;

    [[nodiscard]] const std::string& path() const
    {
        return m_logPath;
    }

private:
    void write(const char* level, const std::string& message) noexcept;

    std::string m_logPath;
    IFileSystem& m_fs;
    IClock& m_clock;
    const PathRules& m_paths;
};

} // namespace qv::updater
