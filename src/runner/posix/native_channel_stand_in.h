#pragma once

#include "engine/messenger.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv::runner {

class QtInputModeSwitcher;

// The outcome of protectPath: nullopt on success, else the channel error to send.
struct NativeError
{
    std::string code;
    std::string message;
    engine::EncodableValue details;
};

// Answers the native channel "com.velbrook.app/windows_native" on Linux with the nearest real
// thing: owner-only permissions for protectPath, the X server's caps-lock state, the focused
// widget's input method for the input-mode pair. The alarm-volume methods succeed and only log,
// as no mixer is driven here; every other method (Wi-Fi included) is not implemented.
class NativeChannelStandIn
{
public:
    using LogSink = std::function<void(const std::string& line)>;

    // Without a sink, lines go to standard error.
    explicit NativeChannelStandIn(LogSink log = {});
    ~NativeChannelStandIn();
    NativeChannelStandIn(const NativeChannelStandIn&) = delete;
    NativeChannelStandIn& operator=(const NativeChannelStandIn&) = delete;

    // Becomes the channel's handler on the messenger; the handler lives as long as this object.
    void install(engine::BinaryMessenger& messenger);

    void handle(const engine::MethodCall& call, engine::MethodResult& result);

    // A folder gets 0700 and everything below it 0700 (folders) or 0600 (files); a file gets 0600.
    // Symbolic links are never followed: a link as the path is refused, links inside are skipped.
    [[nodiscard]] static std::optional<NativeError> protectPath(const engine::EncodableValue& arguments);

private:
    LogSink m_log;
    std::unique_ptr<QtInputModeSwitcher> m_inputMode;
    std::shared_ptr<bool> m_alive;
};

} // namespace qv::runner
