/*
 * Answers the calls of one method channel with POSIX and Qt means. A call reaches handle() through
 * the callback that install() registers; handle() picks the branch by method name and replies once
 * on the result it is given. For protectPath the static helpers report failure as a NativeError,
 * an empty optional meaning success, and handle() turns that into the channel's reply. The
 * callback shares the m_alive flag with the object, so a call that arrives after destruction is
 * answered without touching the object.
 */
#include "native_channel_stand_in.h"

#include "qt_input_mode_switcher.h"
#include "x11_caps_lock_probe.h"

#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace qv::runner {

namespace {

constexpr const char* channelName = "com.velbrook.app/windows_native";

NativeError invalidArguments(const std::string& message)
{
    return {"invalid_arguments", message, engine::EncodableValue()};
}

// "windows_error" is the code the application knows for a failed system call; here it carries
// errno.
NativeError systemError(int error, const std::string& what)
{
    return {"windows_error", what + ": " + std::strerror(error), engine::EncodableValue(std::int32_t{error})};
}

bool isValidUtf8(const std::string& text)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being kept for a
    // next call. The conversion to QString is what runs the decoder, so hasError() has a meaning
    // only after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size()))));
    return !decoder.hasError();
}

// Changes the mode of the path itself, never of a link's target.
std::optional<NativeError> restrictMode(const std::string& path, mode_t mode)
{
    if (::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
        return systemError(errno, "chmod " + path);
    }
    return std::nullopt;
}

std::optional<NativeError> restrictContents(const std::string& folder)
{
    std::error_code error;
    // The iterator does not descend into linked folders; links themselves are skipped below.
    std::filesystem::recursive_directory_iterator it(folder, error);
    if (error) {
        return systemError(error.value(), "list " + folder);
    }
    // A folder is yielded before its contents and opened only by the next increment; by then it
    // already has 0700, so its owner can list it.
    for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            return systemError(error.value(), "list " + folder);
        }
        const std::string entry = it->path().string();

        struct stat info
        {
        };

        // lstat describes a link itself, so a link matches neither test below and keeps its mode,
        // as do sockets, pipes and devices.
        if (::lstat(entry.c_str(), &info) != 0) {
            return systemError(errno, "stat " + entry);
        }
        std::optional<NativeError> failure;
        if (S_ISDIR(info.st_mode)) {
            failure = restrictMode(entry, 0700);
        } else if (S_ISREG(info.st_mode)) {
            failure = restrictMode(entry, 0600);
        }
        if (failure) {
            return failure;
        }
    }
    // A failed increment can leave the iterator at its end, which stops the loop before the check
    // inside it runs. Without this one a partial walk would count as success.
    if (error) {
        return systemError(error.value(), "list " + folder);
    }
    return std::nullopt;
}

} // namespace

NativeChannelStandIn::NativeChannelStandIn(LogSink log)
    : m_log(std::move(log))
    , m_inputMode(std::make_unique<QtInputModeSwitcher>())
    , m_alive(std::make_shared<bool>(true))
{
    // The other methods call m_log without testing it, so it must hold a callable from here on.
    if (!m_log) {
        m_log = [](const std::string& line) {
            std::fprintf(stderr, "Tavrin: %s\n", line.c_str());
            std::fflush(stderr);
        };
    }
}

NativeChannelStandIn::~NativeChannelStandIn()
{
    *m_alive = false;
}

void NativeChannelStandIn::install(engine::BinaryMessenger& messenger)
{
    engine::MethodChannel channel(messenger, channelName);
    channel.setMethodCallHandler(
        [this, alive = m_alive](const engine::MethodCall& call, std::shared_ptr<engine::MethodResult> result) {
            // The flag is read before any member: once the destructor has cleared it, the captured
            // object is gone.
            if (!*alive) {
                result->notImplemented();
                return;
            }
            handle(call, *result);
        });
}

void NativeChannelStandIn::handle(const engine::MethodCall& call, engine::MethodResult& result)
{
    const std::string& method = call.method;
    if (method == "protectPath") {
        if (const auto failure = protectPath(call.arguments)) {
            result.error(failure->code, failure->message, failure->details);
        } else {
            result.success();
        }
        return;
    }
    if (method == "getCapsLockState") {
        const std::optional<bool> state = X11CapsLockProbe::readNow();
        // An unknown state is sent as an empty value, which differs from false.
        result.success(state ? engine::EncodableValue(*state) : engine::EncodableValue());
        return;
    }
    if (method == "setAsciiInputMode") {
        result.success(engine::EncodableValue(m_inputMode->setAsciiInputMode()));
        return;
    }
    if (method == "restoreInputMode") {
        result.success(engine::EncodableValue(m_inputMode->restoreInputMode()));
        return;
    }
    if (method == "acquireAlarmMaximumVolume" || method == "enforceAlarmMaximumVolume"
        || method == "releaseAlarmMaximumVolume") {
        // No system mixer is driven on Linux; the alarm engine still sees its request granted.
        m_log("native " + method + ": alarm volume left to the system mixer");
        result.success(engine::EncodableValue(true));
        return;
    }
    result.notImplemented();
}

std::optional<NativeError> NativeChannelStandIn::protectPath(const engine::EncodableValue& arguments)
{
    const auto* pathValue = engine::findKey(arguments, "path");
    const auto* path = pathValue ? std::get_if<std::string>(pathValue) : nullptr;
    if (!path || path->empty()) {
        return invalidArguments("protectPath needs a non-empty \"path\"");
    }
    const auto* flagValue = engine::findKey(arguments, "isDirectory");
    const auto* isDirectory = flagValue ? std::get_if<bool>(flagValue) : nullptr;
    if (!isDirectory) {
        return invalidArguments("protectPath needs a boolean \"isDirectory\"");
    }
    if (!isValidUtf8(*path)) {
        return NativeError{"encoding_error", "protectPath: the path is not valid UTF-8", engine::EncodableValue()};
    }
    // front() relies on the empty check above. A relative path would depend on the working folder.
    if (path->front() != '/') {
        return invalidArguments("protectPath needs an absolute path");
    }

    struct stat info
    {
    };

    if (::lstat(path->c_str(), &info) != 0) {
        return systemError(errno, "stat " + *path);
    }
    // A link is neither the file nor the folder asked for: changing it would change its target.
    const bool isFolder = S_ISDIR(info.st_mode);
    const bool isFile = S_ISREG(info.st_mode);
    // The flag must agree with what is on the disk: true for a regular file fails as "not a
    // folder", false for a folder as "not a regular file", both before any mode has changed.
    if (*isDirectory ? !isFolder : !isFile) {
        return invalidArguments(*isDirectory ? "protectPath: not a folder: " + *path
                                             : "protectPath: not a regular file: " + *path);
    }
    // The folder itself comes first, which closes it to other users before its contents are
    // walked.
    if (const auto failure = restrictMode(*path, *isDirectory ? 0700 : 0600)) {
        return failure;
    }
    return *isDirectory ? restrictContents(*path) : std::nullopt;
}

} // namespace qv::runner
