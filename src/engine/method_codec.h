#pragma once

// The standard method codec: values, method calls and the three reply forms (success, error with
// code/message/details, not implemented = empty reply). Plain C++.

#include "encodable_value.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace qv::engine {

// A buffer that does not hold a well-formed encoding.
class CodecError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct MethodCall
{
    std::string method;
    EncodableValue arguments;
};

struct MethodError
{
    std::string code;
    std::optional<std::string> message;
    EncodableValue details;
};

// What a reply envelope decodes to.
struct MethodReply
{
    enum class Kind
    {
        Success,
        Error,
        NotImplemented,
    };

    Kind kind = Kind::NotImplemented;
    EncodableValue result;
    MethodError error;
};

class StandardCodec
{
public:
    [[nodiscard]] static EncodableBytes encodeValue(const EncodableValue& value);
    // Throws CodecError for truncated, unknown or trailing data.
    [[nodiscard]] static EncodableValue decodeValue(const EncodableBytes& bytes);

    [[nodiscard]] static EncodableBytes encodeMethodCall(const MethodCall& call);
    [[nodiscard]] static MethodCall decodeMethodCall(const EncodableBytes& bytes);

    [[nodiscard]] static EncodableBytes encodeSuccess(const EncodableValue& result);
    [[nodiscard]] static EncodableBytes encodeError(const MethodError& error);

    // An empty reply means "not implemented".
    [[nodiscard]] static EncodableBytes encodeNotImplemented()
    {
        return {};
    }

    [[nodiscard]] static MethodReply decodeReply(const EncodableBytes& bytes);
};

} // namespace qv::engine
