#pragma once

// Named channels carrying encoded messages between the engine's two sides. Plain C++.

#include "method_codec.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace qv::engine {

using BinaryReply = std::function<void(const EncodableBytes& reply)>;
using BinaryMessageHandler = std::function<void(const EncodableBytes& message, BinaryReply reply)>;

class BinaryMessenger
{
public:
    // One handler per channel; an empty handler removes it.
    void setMessageHandler(const std::string& channel, BinaryMessageHandler handler);

    // Delivers to the channel's handler; without one the reply is empty (not implemented).
    void send(const std::string& channel, const EncodableBytes& message, BinaryReply reply = {});

    [[nodiscard]] bool hasHandler(const std::string& channel) const;

private:
    std::map<std::string, BinaryMessageHandler> m_handlers;
};

// The answer side of one method call; exactly one of the three forms should be sent.
class MethodResult
{
public:
    explicit MethodResult(BinaryReply reply)
        : m_reply(std::move(reply))
    {
    }

    void success(const EncodableValue& result = EncodableValue());
    void error(const std::string& code,
               const std::optional<std::string>& message = std::nullopt,
               const EncodableValue& details = EncodableValue());
    void notImplemented();

    [[nodiscard]] bool isAnswered() const
    {
        return m_answered;
    }

private:
    void answer(const EncodableBytes& bytes);

    BinaryReply m_reply;
    bool m_answered = false;
};

using MethodCallHandler = std::function<void(const MethodCall& call, std::shared_ptr<MethodResult> result)>;

class MethodChannel
{
public:
    MethodChannel(BinaryMessenger& messenger, std::string name)
        : m_messenger(messenger)
        , m_name(std::move(name))
    {
    }

    void setMethodCallHandler(MethodCallHandler handler);
    void invokeMethod(const std::string& method,
                      const EncodableValue& arguments,
                      std::function<void(const MethodReply&)> onReply);

    [[nodiscard]] const std::string& name() const
    {
        return m_name;
    }

private:
    BinaryMessenger& m_messenger;
    std::string m_name;
};

} // namespace qv::engine
