/*
 * Carries method calls over named channels. invokeMethod encodes a call and sends it through the
 * messenger; the handler set under that name decodes it, runs the registered function and answers
 * through a MethodResult, whose bytes travel back through the reply callback to be decoded for the
 * caller. Nothing is queued: a handler runs inside send, and its reply may come before send
 * returns or later. Channels of one name on the same messenger share a single handler entry, which
 * stays set after a channel is gone.
 */
#include "messenger.h"

namespace qv::engine {

void BinaryMessenger::setMessageHandler(const std::string& channel, BinaryMessageHandler handler)
{
    if (handler) {
        m_handlers[channel] = std::move(handler);
    } else {
        m_handlers.erase(channel);
    }
}

void BinaryMessenger::send(const std::string& channel, const EncodableBytes& message, BinaryReply reply)
{
    const auto it = m_handlers.find(channel);
    if (it == m_handlers.end()) {
        if (reply) {
            reply({});
        }
        return;
    }
    // A copy: the handler may replace itself while running.
    const BinaryMessageHandler handler = it->second;
    // A caller that wants no reply still gets a callable one passed on, so handlers can call it
    // without a check.
    handler(message, reply ? std::move(reply) : BinaryReply([](const EncodableBytes&) {}));
}

bool BinaryMessenger::hasHandler(const std::string& channel) const
{
    return m_handlers.contains(channel);
}

void MethodResult::answer(const EncodableBytes& bytes)
{
    if (m_answered) {
        return;
    }
    // Set before the reply runs, so a second answer made from inside the callback is dropped like
    // any later one.
    m_answered = true;
    if (m_reply) {
        m_reply(bytes);
    }
}

void MethodResult::success(const EncodableValue& result)
{
    answer(StandardCodec::encodeSuccess(result));
}

void MethodResult::error(const std::string& code,
                         const std::optional<std::string>& message,
                         const EncodableValue& details)
{
    answer(StandardCodec::encodeError({code, message, details}));
}

void MethodResult::notImplemented()
{
    answer(StandardCodec::encodeNotImplemented());
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler)
{
    if (!handler) {
        m_messenger.setMessageHandler(m_name, {});
        return;
    }
    m_messenger.setMessageHandler(m_name,
                                  [handler = std::move(handler)](const EncodableBytes& message, BinaryReply reply) {
                                      // Shared, so the handler may keep the result and answer
                                      // after this call has returned.
                                      auto result = std::make_shared<MethodResult>(std::move(reply));
                                      MethodCall call;
                                      try {
                                          call = StandardCodec::decodeMethodCall(message);
                                      } catch (const CodecError& e) {
                                          result->error("malformed_call", std::string(e.what()));
                                          return;
                                      }
                                      // Outside the try: a CodecError thrown by the handler itself
                                      // is not reported as a malformed call.
                                      handler(call, result);
                                  });
}

void MethodChannel::invokeMethod(const std::string& method,
                                 const EncodableValue& arguments,
                                 std::function<void(const MethodReply&)> onReply)
{
    m_messenger.send(m_name,
                     StandardCodec::encodeMethodCall({method, arguments}),
                     [onReply = std::move(onReply)](const EncodableBytes& bytes) {
                         if (!onReply) {
                             return;
                         }
                         MethodReply reply;
                         try {
                             reply = StandardCodec::decodeReply(bytes);
                         } catch (const CodecError& e) {
                             reply.kind = MethodReply::Kind::Error;
                             // A reply that cannot be decoded reaches the caller as an ordinary
                             // error, so onReply runs for it too.
                             reply.error = {"malformed_reply", std::string(e.what()), EncodableValue()};
                         }
                         onReply(reply);
                     });
}

} // namespace qv::engine
