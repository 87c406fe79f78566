/*
 * Carries out the updater's file, process, clock and message-box work with the Win32 API. Paths
 * and texts are UTF-8 outside and UTF-16 towards Windows, so nearly every call passes through
 * Utf8ToWide or WideToUtf8. The last-error value is shared by all calls on a thread and has to be
 * read before another call replaces it. Queries, listing, folder creation and process start throw
 * UpdaterError; removal and moving return an error text, with nullopt for success.
 */
#include "win32_platform.h"

#include "core/argument_quoting.h"

// clang-format off
#include <windows.h> // first: the other system headers need its types
#include <shellapi.h>
#include <tlhelp32.h>
// clang-format on

#include <algorithm>

namespace qv::updater {

namespace {

// Closes a handle on every way out of a scope. Windows marks failure in two ways, null or
// INVALID_HANDLE_VALUE depending on the call, and neither may be closed. A copy of this object
// would close the same handle twice.
struct HandleCloser
{
    HANDLE handle = nullptr;

    ~HandleCloser()
    {
        if (handle && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};

// Windows gives the second code when a parent folder is missing and the first when only the last
// name is; both mean that nothing is there.
bool isNotFound(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The caller passes the error code it has saved, since the conversions made for the message may
// change the thread's last error.
[[noreturn]] void raiseFor(const char* operation, const std::string& path, DWORD error)
{
    throw UpdaterError(std::string(operation) + " failed: " + WideToUtf8(SystemErrorText(error)) + ": " + path);
}

// Must directly follow the failed call, before anything else can set the last error.
std::string lastErrorText()
{
    return WideToUtf8(SystemErrorText(GetLastError()));
}

// nullopt on success, else the system's text of the first failure. Links and junctions are
// removed themselves, never followed.
std::optional<std::string> removeTreeWide(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return isNotFound(GetLastError()) ? std::nullopt : std::optional<std::string>(lastErrorText());
    }
    // Windows refuses to delete an entry marked read-only, so the mark is cleared first. If that
    // fails, the deletion below fails too and reports it.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    const bool directory = attributes & FILE_ATTRIBUTE_DIRECTORY;
    if (!directory) {
        return DeleteFileW(path.c_str()) ? std::nullopt : std::optional<std::string>(lastErrorText());
    }
    std::optional<std::string> firstError;
    // A junction or folder link is also marked as a directory. Listing it would reach the contents
    // of its target, so it goes straight to RemoveDirectoryW, which removes only the link.
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = data.cFileName;
                // continue in a do loop still runs the condition, so FindNextFileW moves on to the
                // next entry.
                if (name == L"." || name == L"..") {
                    continue;
                }
                // As much as possible is removed even after a failure. The first error is kept
                // because the later failure of RemoveDirectoryW, the folder not being empty, only
                // follows from it.
                if (auto error = removeTreeWide(path + L"\\" + name); error && !firstError) {
                    firstError = error;
                }
            } while (FindNextFileW(find, &data));
            FindClose(find);
        }
    }
    if (!RemoveDirectoryW(path.c_str()) && !firstError) {
        firstError = lastErrorText();
    }
    return firstError;
}

// Owns the process handle and closes it at the end of its life. While the handle is open Windows
// does not give the process id to another process, so m_id stays valid, and the exit code can
// still be read after the end.
class Win32Process : public IProcess
{
public:
    Win32Process(HANDLE handle, std::uint32_t id)
        : m_handle(handle)
        , m_id(id)
    {
    }

    ~Win32Process() override
    {
        CloseHandle(m_handle);
    }

    [[nodiscard]] std::uint32_t id() const override
    {
        return m_id;
    }

    // INFINITE is the largest DWORD, 4294967295, so the wait is cut to one less and a huge timeout
    // cannot turn into an endless wait. A negative timeout becomes 0, which only checks whether
    // the process has ended.
    [[nodiscard]] bool waitForExit(std::chrono::milliseconds timeout) override
    {
        const auto wait = static_cast<DWORD>(std::clamp<long long>(timeout.count(), 0, INFINITE - 1));
        return WaitForSingleObject(m_handle, wait) == WAIT_OBJECT_0;
    }

    // While the process runs, Windows reports STILL_ACTIVE, 259, as its code, so the value has a
    // meaning only after waitForExit has returned true.
    [[nodiscard]] std::optional<std::uint32_t> exitCode() override
    {
        DWORD code = 0;
        if (!GetExitCodeProcess(m_handle, &code)) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(code);
    }

    void terminate(std::uint32_t exitCode) override
    {
        TerminateProcess(m_handle, exitCode);
    }

    [[nodiscard]] std::optional<std::string> imagePath() override
    {
        wchar_t buffer[1040];
        // Goes in as the buffer's room in characters and comes back as the path's length without
        // the terminator. A path that does not fit makes the call fail and gives nullopt.
        DWORD size = 1040;
        if (!QueryFullProcessImageNameW(m_handle, 0, buffer, &size)) {
            return std::nullopt;
        }
        return WideToUtf8(std::wstring(buffer, size));
    }

private:
    HANDLE m_handle;
    std::uint32_t m_id;
};

} // namespace

// Converts in two calls: the first, without a buffer, only measures, and the second fills a string
// of that size. With an explicit length no terminator is counted. An empty input is returned
// early, because the API treats a length of 0 as an error.
std::wstring Utf8ToWide(const std::string& bytes)
{
    if (bytes.empty()) {
        return {};
    }
    const int length = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), length);
    return text;
}

// The reverse of Utf8ToWide, measured and filled in the same way. The sizes differ: a Chinese
// character is usually one UTF-16 unit but three bytes in UTF-8.
std::string WideToUtf8(const std::wstring& text)
{
    if (text.empty()) {
        return {};
    }
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return {};
    }
    std::string bytes(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), length, nullptr, nullptr);
    return bytes;
}

// The system's message for an error code, or for the thread's last error when code is 0. It gives
// "unknown" when Windows has no text for the code.
std::wstring SystemErrorText(unsigned long code)
{
    if (code == 0) {
        code = GetLastError();
    }
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER Windows makes the buffer itself and stores its address through the
    // pointer, hence the cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as
    // %1 as they are, since no values are passed for them.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr,
                       code,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                       reinterpret_cast<wchar_t*>(&buffer),
                       0,
                       nullptr);
    if (length == 0 || !buffer) {
        return L"unknown";
    }
    std::wstring text(buffer, length);
    LocalFree(buffer);
    // System messages end with a line break, which would split the one-line errors built from
    // them: "Access is denied.\r\n" becomes "Access is denied."
    while (!text.empty()
           && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'\t')) {
        text.pop_back();
    }
    return text;
}

void RaiseWindowsError(const char* operation)
{
    // Read before the strings are built, as that may change the last error.
    const DWORD error = GetLastError();
    throw UpdaterError(std::string(operation) + " failed: " + WideToUtf8(SystemErrorText(error)));
}

// Gives the arguments as UTF-8 with the program's name first, like argv. They come from the wide
// command line, so characters outside the system's code page are kept.
std::vector<std::string> SplitCommandLine()
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments) {
        RaiseWindowsError("CommandLineToArgvW");
    }
    std::vector<std::string> tokens;
    for (int i = 0; i < count; ++i) {
        tokens.push_back(WideToUtf8(arguments[i]));
    }
    // CommandLineToArgvW returns the pointers and their texts as one block, so a single LocalFree
    // releases them all.
    LocalFree(arguments);
    return tokens;
}

EntryKind Win32FileSystem::kind(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (isNotFound(error)) {
            return EntryKind::Missing;
        }
        raiseFor("GetFileAttributesW", path, error);
    }
    // Tested before the directory flag, because a junction carries both and must be reported as a
    // link.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return EntryKind::Link;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Directory : EntryKind::File;
}

// The attributes are those of the entry itself, and a junction or folder link has the directory
// flag of its own. Such a link is therefore true here but Link in kind.
bool Win32FileSystem::isDirectory(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (isNotFound(error)) {
            return false;
        }
        raiseFor("GetFileAttributesW", path, error);
    }
    return attributes & FILE_ATTRIBUTE_DIRECTORY;
}

void Win32FileSystem::createDirectories(const std::string& path)
{
    const std::wstring wide = Utf8ToWide(path);
    // Makes each parent in turn, with either slash as separator: "C:\\a\\b" gives "C:", "C:\\a"
    // and "C:\\a\\b". The first is passed over, as a drive cannot be created.
    for (std::size_t at = wide.find_first_of(L"\\/", 0);; at = wide.find_first_of(L"\\/", at + 1)) {
        const std::wstring prefix = wide.substr(0, at);
        const bool isDrive = prefix.size() == 2 && prefix[1] == L':';
        if (!prefix.empty() && !isDrive && !CreateDirectoryW(prefix.c_str(), nullptr)) {
            const DWORD error = GetLastError();
            // Windows may answer "access denied" for a parent that exists but may not be written
            // to, so this does not end the work. Whether the folder is really there is settled by
            // the check at the end.
            if (error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED) {
                raiseFor("CreateDirectoryW", WideToUtf8(prefix), error);
            }
        }
        // Must come before the loop's step, since npos + 1 wraps to 0 and the search would begin
        // again.
        if (at == std::wstring::npos) {
            break;
        }
    }
    if (!isDirectory(path)) {
        raiseFor("CreateDirectoryW", path, ERROR_PATH_NOT_FOUND);
    }
}

std::vector<std::string> Win32FileSystem::list(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((Utf8ToWide(folder) + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // An ordinary folder has at least the "." entry. The root of an empty drive has none, and
        // the search then reports "not found", which means an empty list.
        if (error == ERROR_FILE_NOT_FOUND) {
            return names;
        }
        raiseFor("FindFirstFileW", folder, error);
    }
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(WideToUtf8(name));
        }
    } while (FindNextFileW(find, &data));
    // FindNextFileW returns false both at the end and on an error; only ERROR_NO_MORE_FILES means
    // that the list is complete. The code is saved before FindClose can change it.
    const DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES) {
        raiseFor("FindNextFileW", folder, error);
    }
    return names;
}

std::optional<std::string> Win32FileSystem::removeTree(const std::string& path)
{
    return removeTreeWide(Utf8ToWide(path));
}

std::optional<std::string> Win32FileSystem::removeEntry(const std::string& path)
{
    const std::wstring wide = Utf8ToWide(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // If the attributes cannot be read, DeleteFileW is tried anyway and its error is the one
    // returned, so a missing path is an error here. Folders and links to folders need
    // RemoveDirectoryW, which refuses a folder that is not empty.
    const bool directory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    const BOOL removed = directory ? RemoveDirectoryW(wide.c_str()) : DeleteFileW(wide.c_str());
    return removed ? std::nullopt : std::optional<std::string>(lastErrorText());
}

// WRITE_THROUGH makes the call return only after the move has reached the disk. COPY_ALLOWED does
// not cover folders, so moving a folder to another volume returns an error text.
std::optional<std::string> Win32FileSystem::move(const std::string& source, const std::string& target)
{
    // An existing target is never replaced; a file may be copied and deleted across volumes.
    if (MoveFileExW(
            Utf8ToWide(source).c_str(), Utf8ToWide(target).c_str(), MOVEFILE_WRITE_THROUGH | MOVEFILE_COPY_ALLOWED)) {
        return std::nullopt;
    }
    return "MoveFileExW failed: " + lastErrorText();
}

std::string Win32FileSystem::readFile(const std::string& path)
{
    HandleCloser file{CreateFileW(Utf8ToWide(path).c_str(),
                                  GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr,
                                  OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL,
                                  nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::string text;
    char buffer[8192];
    DWORD got = 0;
    while (ReadFile(file.handle, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        text.append(buffer, got);
    }
    return text;
}

// Append access without general write access makes Windows put the bytes at the end of the file,
// wherever that is at the moment. OPEN_ALWAYS creates the file when it is missing.
bool Win32FileSystem::appendFile(const std::string& path, std::string_view bytes, bool durable)
{
    HandleCloser file{CreateFileW(Utf8ToWide(path).c_str(),
                                  FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr,
                                  OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL,
                                  nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    // A short write counts as a failure, though the bytes already written stay in the file.
    if (!WriteFile(file.handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)
        || written != bytes.size()) {
        return false;
    }
    return !durable || FlushFileBuffers(file.handle);
}

std::uint32_t Win32ProcessApi::currentProcessId()
{
    return GetCurrentProcessId();
}

std::unique_ptr<IProcess> Win32ProcessApi::open(std::uint32_t processId)
{
    // Asks only for what Win32Process needs: SYNCHRONIZE to wait, TERMINATE to end the process,
    // and limited query for the exit code and image path. If Windows refuses one of them the
    // result is null, as for an id that does not exist.
    HANDLE handle = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!handle) {
        return nullptr;
    }
    return std::make_unique<Win32Process>(handle, processId);
}

ProcessSnapshot Win32ProcessApi::snapshot()
{
    ProcessSnapshot result;
    HandleCloser snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
    if (snapshot.handle == INVALID_HANDLE_VALUE) {
        result.status = SnapshotStatus::SnapshotFailed;
        return result;
    }
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is filled in beforehand.
    entry.dwSize = sizeof entry;
    if (!Process32FirstW(snapshot.handle, &entry)) {
        result.status = SnapshotStatus::EnumerationFailed;
        return result;
    }
    do {
        result.processIds.push_back(entry.th32ProcessID);
    } while (Process32NextW(snapshot.handle, &entry));
    return result;
}

std::unique_ptr<IProcess>
Win32ProcessApi::start(const std::vector<std::string>& arguments, const std::string& workingFolder, bool windowless)
{
    // Windows passes a process one string, not a list, so the arguments are joined first.
    // CreateProcessW may write into this string, hence a local copy that can be changed.
    std::wstring commandLine = Utf8ToWide(JoinCommandLine(arguments));
    const std::wstring folder = Utf8ToWide(workingFolder);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr,
                        commandLine.data(),
                        nullptr,
                        nullptr,
                        FALSE,
                        windowless ? CREATE_NO_WINDOW : 0,
                        nullptr,
                        folder.empty() ? nullptr : folder.c_str(),
                        &startup,
                        &info)) {
        RaiseWindowsError("CreateProcessW");
    }
    // The thread handle is not needed and would leak if left open. The process handle goes to
    // Win32Process, which closes it.
    CloseHandle(info.hThread);
    return std::make_unique<Win32Process>(info.hProcess, info.dwProcessId);
}

std::string Win32ProcessApi::systemTarPath()
{
    // Only the system folder's tar: a bare "tar.exe" would be searched for beside the updater
    // and in the working folder first, where anyone could plant one.
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // When the buffer is too small the call returns the size it needs, so a length of MAX_PATH or
    // more means that folder holds no path. The empty result stands for "no tar found".
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    return WideToUtf8(std::wstring(folder, length) + L"\\tar.exe");
}

// Milliseconds since the system started. Setting the system time does not affect it, so
// differences are usable as durations; its steps are those of the system timer, usually 10 to 16
// ms.
std::int64_t Win32Clock::monotonicMs()
{
    return static_cast<std::int64_t>(GetTickCount64());
}

void Win32Clock::sleepFor(std::chrono::milliseconds duration)
{
    Sleep(static_cast<DWORD>(duration.count()));
}

LocalTime Win32Clock::localNow()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    // SYSTEMTIME holds the full year and counts months from 1, so the values need no adjusting.
    return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

// The box has no owner window, and the call returns only after the user has closed it.
void Win32Ui::showError(const std::string& caption, const std::string& text)
{
    MessageBoxW(nullptr, Utf8ToWide(text).c_str(), Utf8ToWide(caption).c_str(), MB_OK | MB_ICONERROR);
}

} // namespace qv::updater
