/*
 * Carries out the updater's file, process, clock and error-box work with POSIX and Linux calls,
 * among them renameat2, pidfds and /proc. File calls fail in different ways: queries, listing and
 * folder creation throw UpdaterError, removal and moving return an error text with nullopt for
 * success, and reading or appending gives an empty string or false. A move is one rename, or copy,
 * rename and delete when source and target lie on different file systems. Process objects own a
 * pidfd, and their exit code is known only after a wait has seen the process end.
 */
#include "posix_platform.h"

#include "core/updater.h"
#include "core/updater_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern char** environ;

namespace qv::updater {

namespace {

// Added to the target's name while a copy is under way: "/opt/app" is first built as
// "/opt/app.qv-partial", in the same folder, so that the last step can be a plain rename.
constexpr const char* partialSuffix = ".qv-partial";

// The text is copied into a string at once, since strerror may reuse its buffer on a later call.
std::string systemMessage(int error)
{
    return std::strerror(error);
}

// Takes the errno value as an argument because cleanup calls such as closedir, or the building of
// the message, may change errno before it is read.
[[noreturn]] void raise(const std::string& operation, const std::string& path, int error)
{
    throw UpdaterError(operation + " failed: " + systemMessage(error) + ": " + path);
}

// Closes a descriptor on every way out of a scope. Where a function returns errno, the value is
// taken before this destructor runs, so the close cannot alter the reported error. A copy of this
// object would close the same descriptor twice.
struct FdCloser
{
    int fd = -1;

    ~FdCloser()
    {
        // A failed open leaves a negative value here, and there is nothing to close then.
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// nullopt on success, else errno of the first failure. Links are removed, never followed.
std::optional<int> removeTreeAt(const std::string& path)
{
    struct stat st
    {
    };

    // lstat describes a link itself, so a link to a folder takes the unlink branch below and the
    // folder's contents stay. A path that is already gone counts as removed, so the call can be
    // repeated after an interruption.
    if (::lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? std::nullopt : std::optional<int>(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        return ::unlink(path.c_str()) == 0 || errno == ENOENT ? std::nullopt : std::optional<int>(errno);
    }
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        return errno;
    }
    // The names are gathered and the folder closed before the recursion, so nothing is removed
    // under a running readdir and a deep tree does not hold one open descriptor per level.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    std::optional<int> firstError;
    // A failed entry does not stop the loop: the rest is still removed, and the first error is the
    // one reported.
    for (const auto& name : names) {
        if (const auto error = removeTreeAt(path + "/" + name); error && !firstError) {
            firstError = error;
        }
    }
    // When a child could not be removed, this rmdir fails as well because the folder is not empty.
    // Keeping firstError reports the child's error, which is the cause.
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT && !firstError) {
        firstError = errno;
    }
    return firstError;
}

// Copies the bytes and permission bits of one regular file, the umask still applying to the bits.
// On failure an incomplete target stays behind; move clears it away with the rest of the partial
// tree.
std::optional<int> copyFile(const std::string& from, const std::string& to, mode_t mode)
{
    FdCloser in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) {
        return errno;
    }
    // O_EXCL makes an existing target an EEXIST error instead of overwriting it or writing through
    // a link of that name.
    FdCloser out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777)};
    if (out.fd < 0) {
        return errno;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in.fd, buffer, sizeof buffer);
        // A signal that interrupts the read has lost no data, so the same read is tried again.
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (got == 0) {
            break;
        }
        // write may take fewer bytes than offered. If got is 65536 and the first call takes 40000,
        // the next one starts at buffer + 40000 with 25536 left.
        for (ssize_t done = 0; done < got;) {
            const ssize_t written = ::write(out.fd, buffer + done, static_cast<size_t>(got - done));
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return errno;
            }
            done += written;
        }
    }
    // Write errors may show up only when the data reaches the disk. They have to be known here,
    // because move deletes the source once the copy is reported as complete.
    if (::fsync(out.fd) != 0) {
        return errno;
    }
    return std::nullopt;
}

// Copies a file, link or folder with all below it, and stops at the first error, unlike
// removeTreeAt, since an incomplete copy is of no use. The target must not exist yet; what was
// made before an error is left for the caller to remove.
std::optional<int> copyTree(const std::string& from, const std::string& to)
{
    struct stat st
    {
    };

    if (::lstat(from.c_str(), &st) != 0) {
        return errno;
    }
    // A link is made anew with the same target text and not followed, so a relative link stays
    // relative. readlink writes no terminator, hence the resize to the length it returns.
    if (S_ISLNK(st.st_mode)) {
        std::string target(4096, '\0');
        const ssize_t length = ::readlink(from.c_str(), target.data(), target.size());
        if (length < 0) {
            return errno;
        }
        target.resize(static_cast<size_t>(length));
        return ::symlink(target.c_str(), to.c_str()) == 0 ? std::nullopt : std::optional<int>(errno);
    }
    if (S_ISREG(st.st_mode)) {
        return copyFile(from, to, st.st_mode);
    }
    // Sockets, pipes and devices have no contents to copy, so one of them anywhere in the tree
    // fails the whole copy.
    if (!S_ISDIR(st.st_mode)) {
        return EINVAL;
    }
    if (::mkdir(to.c_str(), st.st_mode & 07777) != 0) {
        return errno;
    }
    DIR* dir = ::opendir(from.c_str());
    if (!dir) {
        return errno;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    // The folder was made above, before its entries, since each child needs its parent to exist.
    for (const auto& name : names) {
        if (const auto error = copyTree(from + "/" + name, to + "/" + name)) {
            return error;
        }
    }
    return std::nullopt;
}

// Returns 0 or the errno value. The check for an existing target and the rename are one step in
// the kernel, so a target that appears in between is not overwritten; it gives EEXIST. Source and
// target on different file systems give EXDEV, which move relies on.
int renameNoReplace(const std::string& from, const std::string& to)
{
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1 /* RENAME_NOREPLACE */) == 0) {
        return 0;
    }
    return errno;
}

// Owns the pidfd given to it and closes it at the end of its life. The pidfd stays bound to one
// process even if the system hands its number to another, so waiting and killing go through it and
// not through m_pid.
class PosixProcess : public IProcess
{
public:
    PosixProcess(std::uint32_t pid, int pidfd, bool isChild)
        : m_pid(pid)
        , m_pidfd(pidfd)
        , m_isChild(isChild)
    {
    }

    ~PosixProcess() override
    {
        ::close(m_pidfd);
    }

    [[nodiscard]] std::uint32_t id() const override
    {
        return m_pid;
    }

    // True once the process has ended, false on timeout or a poll error. It also collects the exit
    // code, so exitCode has nothing to give before this has returned true.
    [[nodiscard]] bool waitForExit(std::chrono::milliseconds timeout) override
    {
        // A child can be reaped only once, so a code already collected answers later calls without
        // another wait.
        if (m_exitCode) {
            return true;
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The time left is worked out anew on each round, so an interrupted poll does not
            // start the full timeout again.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // poll takes an int, so one round waits an hour at most. A timeout of two hours takes
            // two rounds, the deadline check below sending it back into the loop. A timeout that
            // has run out gives 0, which still polls once without blocking.
            const int wait = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 3600000));
            pollfd fd{m_pidfd, POLLIN, 0};
            const int ready = ::poll(&fd, 1, wait);
            // A pidfd becomes readable when its process ends, so the reaping that follows does not
            // have to block.
            if (ready > 0) {
                reap();
                return true;
            }
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0 || wait == 0 || std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
        }
    }

    [[nodiscard]] std::optional<std::uint32_t> exitCode() override
    {
        return m_exitCode;
    }

    void terminate(std::uint32_t) override
    {
        // POSIX has no chosen exit code for a killed process; SIGKILL cannot be caught or ignored.
        ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0);
    }

    // Reads the link that /proc keeps to the running program. Nullopt when it cannot be read, for
    // example because the process is gone or belongs to another user.
    [[nodiscard]] std::optional<std::string> imagePath() override
    {
        std::string target(4096, '\0');
        const std::string link = "/proc/" + std::to_string(m_pid) + "/exe";
        const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
        if (length <= 0) {
            return std::nullopt;
        }
        target.resize(static_cast<size_t>(length));
        return target;
    }

private:
    // Called by waitForExit after the pidfd has signalled the end. Only the parent can collect a
    // process's status, so the two kinds of process part here.
    void reap()
    {
        if (!m_isChild) {
            m_exitCode = 0; // another process's child: its code is not ours to read
            return;
        }
        siginfo_t info{};
        // If the status cannot be collected, m_exitCode stays empty: waitForExit still returns
        // true and exitCode gives nullopt.
        if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(m_pidfd), &info, WEXITED | WNOHANG) != 0) {
            return;
        }
        // si_status holds the exit code after a normal exit and the signal number otherwise. A
        // child ended by SIGSEGV, signal 11, gives -11, stored as 4294967285.
        if (info.si_code == CLD_EXITED) {
            m_exitCode = static_cast<std::uint32_t>(info.si_status);
        } else {
            // A crash reads as a negative code, as a crashed program's status does on Windows.
            m_exitCode = static_cast<std::uint32_t>(-info.si_status);
        }
    }

    std::uint32_t m_pid;
    int m_pidfd;
    // True for processes made by start, false for those found by open; it decides whether reap may
    // ask for a status.
    bool m_isChild;
    std::optional<std::uint32_t> m_exitCode;
};

} // namespace

// Tells what the path itself is, without following a link. ENOTDIR means that a parent in the path
// is not a folder, so nothing can exist there and it counts as Missing. Other errors, such as
// denied access, throw, so they are not mistaken for a free name.
EntryKind PosixFileSystem::kind(const std::string& path)
{
    struct stat st
    {
    };

    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return EntryKind::Missing;
        }
        raise("lstat", path, errno);
    }
    if (S_ISLNK(st.st_mode)) {
        return EntryKind::Link;
    }
    if (S_ISDIR(st.st_mode)) {
        return EntryKind::Directory;
    }
    return S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Other;
}

// Follows links, unlike kind: a link to a folder is true here but Link there. A link whose target
// is gone gives ENOENT and so false.
bool PosixFileSystem::isDirectory(const std::string& path)
{
    struct stat st
    {
    };

    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return false;
        }
        raise("stat", path, errno);
    }
    return S_ISDIR(st.st_mode);
}

void PosixFileSystem::createDirectories(const std::string& path)
{
    if (path.empty()) {
        return;
    }
    // Makes each parent in turn: "/opt/app/x" gives "/opt", "/opt/app" and "/opt/app/x". The
    // search starts at 1 to pass over the root's slash.
    for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string prefix = path.substr(0, at);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            raise("mkdir", prefix, errno);
        }
        // The last round has used the whole path. Leaving before the loop's step matters, since
        // npos + 1 wraps to 0 and the search would begin again.
        if (at == std::string::npos) {
            break;
        }
    }
    // EEXIST was accepted above, but the name may belong to a plain file, so the result is checked
    // at the end.
    if (!isDirectory(path)) {
        raise("mkdir", path, ENOTDIR);
    }
}

std::vector<std::string> PosixFileSystem::list(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        raise("opendir", folder, errno);
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // must be zero beforehand.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    // Saved before closedir, which may change errno.
    const int error = errno;
    ::closedir(dir);
    if (error != 0) {
        raise("readdir", folder, error);
    }
    return names;
}

std::optional<std::string> PosixFileSystem::removeTree(const std::string& path)
{
    if (const auto error = removeTreeAt(path)) {
        return systemMessage(*error);
    }
    return std::nullopt;
}

// Removes a single entry: a folder has to be empty, and a link goes without its target. Unlike
// removeTree, a path that does not exist is an error here.
std::optional<std::string> PosixFileSystem::removeEntry(const std::string& path)
{
    struct stat st
    {
    };

    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return ::rmdir(path.c_str()) == 0 ? std::nullopt : std::optional<std::string>(systemMessage(errno));
    }
    return ::unlink(path.c_str()) == 0 ? std::nullopt : std::optional<std::string>(systemMessage(errno));
}

// Nullopt means that the target is in place and the source gone. Only EXDEV leads to the copy; for
// other errors, such as an existing target, a copy would not help.
std::optional<std::string> PosixFileSystem::move(const std::string& source, const std::string& target)
{
    const int error = renameNoReplace(source, target);
    if (error == 0) {
        return std::nullopt;
    }
    if (error != EXDEV) {
        return "rename failed: " + systemMessage(error);
    }
    // The final rename would refuse an existing target as well; asking first saves copying a whole
    // tree for nothing.
    if (kind(target) != EntryKind::Missing) {
        return "rename failed: " + systemMessage(EEXIST);
    }
    const std::string partial = target + partialSuffix;
    removeTreeAt(partial); // the rest of an earlier, interrupted copy
    // On an error here or in the rename below, only the partial copy is removed, so the source is
    // still complete.
    if (const auto copyError = copyTree(source, partial)) {
        removeTreeAt(partial);
        return "copy failed: " + systemMessage(*copyError);
    }
    if (const int renameError = renameNoReplace(partial, target); renameError != 0) {
        removeTreeAt(partial);
        return "rename failed: " + systemMessage(renameError);
    }
    // The target is already whole at this point. A failure here leaves it in place, with what
    // remains of the source, and is still reported as an error.
    if (const auto removeError = removeTreeAt(source)) {
        return "delete after copy failed: " + systemMessage(*removeError);
    }
    return std::nullopt;
}

// An empty string stands for an empty file, one that cannot be opened and one whose reading fails
// midway, so callers cannot tell these apart.
std::string PosixFileSystem::readFile(const std::string& path)
{
    FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        return {};
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got < 0 ? std::string() : text;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
}

// O_APPEND puts each write at the current end of the file, even when another process writes to it
// too. With durable set, true also means that fsync has succeeded.
bool PosixFileSystem::appendFile(const std::string& path, std::string_view bytes, bool durable)
{
    FdCloser file{::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)};
    if (file.fd < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(file.fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return !durable || ::fsync(file.fd) == 0;
}

std::uint32_t PosixProcessApi::currentProcessId()
{
    return static_cast<std::uint32_t>(::getpid());
}

std::unique_ptr<IProcess> PosixProcessApi::open(std::uint32_t processId)
{
    // Larger values would turn negative as a pid_t, and 0 is no process that can be opened.
    if (processId == 0 || processId > 0x7FFFFFFFu) {
        return nullptr;
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0));
    if (pidfd < 0) {
        return nullptr;
    }
    return std::make_unique<PosixProcess>(processId, pidfd, false);
}

// Lists the numeric folder names in /proc. A process may end right after being listed, so a later
// open of its id can return null.
ProcessSnapshot PosixProcessApi::snapshot()
{
    ProcessSnapshot result;
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        result.status = SnapshotStatus::SnapshotFailed;
        return result;
    }
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        // The whole name must be a number: "1234" passes, while for "self" strtoul stops at the
        // first character and end equals d_name.
        if (end != entry->d_name && *end == '\0' && pid <= 0x7FFFFFFFul) {
            result.processIds.push_back(static_cast<std::uint32_t>(pid));
        }
    }
    ::closedir(proc);
    if (result.processIds.empty()) {
        result.status = SnapshotStatus::EnumerationFailed;
    }
    return result;
}

// Starts the program named by the first argument and returns it as a child whose exit code can be
// read. The last parameter has no use here. Failures throw, so the result is not null.
std::unique_ptr<IProcess>
PosixProcessApi::start(const std::vector<std::string>& arguments, const std::string& workingFolder, bool)
{
    if (arguments.empty()) {
        throw UpdaterError("posix_spawn failed: no program");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workingFolder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    }
    // The pointers refer to the strings in arguments, which outlive the call. The list must end
    // with a null pointer.
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // An argument vector and the program by its path: no shell, no search of the working folder.
    const int error = ::posix_spawn(&pid, arguments.front().c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw UpdaterError("posix_spawn failed: " + systemMessage(error));
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // Without a pidfd the child could not be watched, so it is killed and reaped before the throw.
    // errno is saved first because both calls may change it.
    if (pidfd < 0) {
        const int openError = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw UpdaterError("pidfd_open failed: " + systemMessage(openError));
    }
    return std::make_unique<PosixProcess>(static_cast<std::uint32_t>(pid), pidfd, true);
}

std::string PosixProcessApi::systemTarPath()
{
    // bsdtar refuses absolute names, ".." and writes through links unless told otherwise; it is
    // never told otherwise here.
    return "/usr/bin/bsdtar";
}

// This clock does not jump when the system time is set, so differences between two readings are
// usable as durations. 12 s and 345678901 ns give 12345.
std::int64_t PosixClock::monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void PosixClock::sleepFor(std::chrono::milliseconds duration)
{
    // 1500 ms becomes 1 s and 500000000 ns, as tv_nsec must stay below one second. After a signal
    // nanosleep stores the rest in pause, so the next round sleeps only for what is left.
    timespec pause{static_cast<time_t>(duration.count() / 1000), static_cast<long>(duration.count() % 1000) * 1000000};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

LocalTime PosixClock::localNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    // tm counts years from 1900 and months from 0, hence the two additions.
    return LocalTime{static_cast<unsigned>(local.tm_year + 1900),
                     static_cast<unsigned>(local.tm_mon + 1),
                     static_cast<unsigned>(local.tm_mday),
                     static_cast<unsigned>(local.tm_hour),
                     static_cast<unsigned>(local.tm_min),
                     static_cast<unsigned>(local.tm_sec),
                     static_cast<unsigned>(now.tv_nsec / 1000000)};
}

namespace {

// The first executable file of that name in PATH's folders; empty when there is none.
std::string findOnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    std::size_t start = 0;
    while (start <= folders.size()) {
        // The last folder has no colon after it, so npos is cut to the string's size. For
        // "/usr/bin:/bin" end is 8 and then 13; start becomes 14 and the loop ends.
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder.front() != '/') {
            continue; // a relative entry would depend on where the updater was started
        }
        const std::string candidate = folder + "/" + name;
        struct stat info = {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// Whether the locale the environment names reads text as UTF-8.
bool localeIsUtf8()
{
    const char* locale = nullptr;
    // The order is that of the C library: the first of these that is set and not empty decides, so
    // LANG counts only when the other two say nothing.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    std::string lower = locale != nullptr ? locale : "";
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

// Runs the tool with the arguments as they are, no shell between, and waits until it ends. With
// utf8, a tool started under a locale that is not UTF-8 (a station started without LANG) gets one,
// since such a tool takes its arguments in the locale's encoding and would refuse the Chinese text.
bool runDialog(const std::vector<std::string>& arguments, bool utf8)
{
    // The result says whether the tool was started, not how it ended: its exit status is not
    // looked at. False lets showError try the next tool.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    std::string utf8Locale = "LC_ALL=C.UTF-8";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // The old LC_ALL is left out so that the one added below is the only one. LC_ALL is the
        // variable to set because it overrides LC_CTYPE and LANG.
        if (!utf8 || std::strncmp(*entry, "LC_ALL=", 7) != 0) {
            envp.push_back(*entry);
        }
    }
    if (utf8) {
        envp.push_back(utf8Locale.data());
    }
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv.front(), nullptr, nullptr, argv.data(), utf8 ? envp.data() : environ) != 0) {
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

} // namespace

// Writes to standard error first, so the message is out even if no dialog can be shown. With a
// dialog, the call returns only after the user has closed it.
void PosixUi::showError(const std::string& caption, const std::string& text)
{
    std::fprintf(stderr, "%s\n%s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    if (m_log) {
        m_log->Error(caption + "\n" + text);
    }
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        return; // no desktop to show it on
    }
    const bool needsUtf8 = !localeIsUtf8();
    if (const std::string zenity = findOnPath("zenity"); !zenity.empty()) {
        // Without --no-markup zenity would read characters such as < and & in the text as markup.
        // Joining the text to its option keeps one that starts with a dash from being taken as
        // another option.
        if (runDialog({zenity, "--error", "--no-markup", "--title=" + caption, "--text=" + text}, needsUtf8)) {
            return;
        }
    }
    if (const std::string kdialog = findOnPath("kdialog"); !kdialog.empty()) {
        if (runDialog({kdialog, "--title", caption, "--error", text}, needsUtf8)) {
            return;
        }
    }
    // xmessage draws with the X server's core fonts, which hold no Chinese glyphs on a stock
    // desktop, and shows UTF-8 as Latin-1: it gets the box in plain ASCII.
    if (const std::string xmessage = findOnPath("xmessage"); !xmessage.empty()) {
        const PlainBox plain = PlainAsciiBox(text);
        (void)runDialog({xmessage, "-center", "-title", plain.caption, "-buttons", "OK", plain.text}, false);
    }
}

} // namespace qv::updater
