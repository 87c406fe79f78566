#include "native_replies.h"

#include "engine/messenger.h"
#include "text_conversion.h"

namespace qv::runner {

std::string NativeReplies::windowsErrorText(std::uint32_t code) const
{
    std::u16string text = m_platform.systemErrorText(code);
    while (!text.empty()
           && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ' || text.back() == u'\t')) {
        text.pop_back();
    }
    if (text.empty()) {
        return "Windows error " + std::to_string(code);
    }
    return utf16ToUtf8Lenient(text);
}

void NativeReplies::replyInvalidArguments(engine::MethodResult& result, const std::string& message)
{
    result.error("invalid_arguments", message, engine::EncodableValue());
}

void NativeReplies::replyWindowsError(engine::MethodResult& result,
                                      const std::string& operation,
                                      std::uint32_t code) const
{
    result.error("windows_error",
                 operation + ": " + windowsErrorText(code),
                 engine::EncodableValue(static_cast<std::int64_t>(code)));
}

} // namespace qv::runner
