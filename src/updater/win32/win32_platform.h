#pragma once

#include "core/updater_platform.h"

#include <string>
#include <vector>

namespace qv::updater {

// UTF-8 ⇄ UTF-16 with the system's UTF-8 code page and no flags; unconvertible input gives
// empty text, never an error.
[[nodiscard]] std::wstring Utf8ToWide(const std::string& bytes);
[[nodiscard]] std::string WideToUtf8(const std::wstring& text);
// The system's message for a code (0: the thread's last error), trailing blanks and line ends
// removed; "unknown" when the system has none.
[[nodiscard]] std::wstring SystemErrorText(unsigned long code);
[[noreturn]] void RaiseWindowsError(const char* operation);
// The process command line split by the system, as UTF-8 tokens.
[[nodiscard]] std::vector<std::string> SplitCommandLine();

class Win32FileSystem : public IFileSystem
{
public:
    [[nodiscard]] EntryKind kind(const std::string& path) override;
    [[nodiscard]] bool isDirectory(const std::string& path) override;
    void createDirectories(const std::string& path) override;
    [[nodiscard]] std::vector<std::string> list(const std::string& folder) override;
    [[nodiscard]] std::optional<std::string> removeTree(const std::string& path) override;
    [[nodiscard]] std::optional<std::string> removeEntry(const std::string& path) override;
    [[nodiscard]] std::optional<std::string> move(const std::string& source, const std::string& target) override;
    [[nodiscard]] std::string readFile(const std::string& path) override;
    [[nodiscard]] bool appendFile(const std::string& path, std::string_view bytes, bool durable) override;
};

class Win32ProcessApi : public IProcessApi
{
public:
    [[nodiscard]] std::uint32_t currentProcessId() override;
    [[nodiscard]] std::unique_ptr<IProcess> open(std::uint32_t processId) override;
    [[nodiscard]] ProcessSnapshot snapshot() override;
    [[nodiscard]] std::unique_ptr<IProcess>
    start(const std::vector<std::string>& arguments, const std::string& workingFolder, bool windowless) override;
    [[nodiscard]] std::string systemTarPath() override;
};

class Win32Clock : public IClock
{
public:
    [[nodiscard]] std::int64_t monotonicMs() override;
    void sleepFor(std::chrono::milliseconds duration) override;
    [[nodiscard]] LocalTime localNow() override;
};

class Win32Ui : public IUi
{
public:
    void showError(const std::string& caption, const std::string& text) override;
};

} // namespace qv::updater
