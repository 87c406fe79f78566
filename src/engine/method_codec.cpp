/*
 * Turns values, method calls and replies into tagged bytes and back. Writer appends to one growing
 * buffer and Reader walks a finished one with a position that it checks before each read; both
 * recurse through lists and maps and must mirror each other step for step, padding included. The
 * StandardCodec functions put these together: a call is a name followed by its arguments, a reply
 * starts with a flag byte. Input that does not fit raises CodecError, and each decoder ends by
 * checking that no bytes are left over.
 */
#include "method_codec.h"

#include <cstring>

namespace qv::engine {

namespace {

// Wire tags; sizes below 254 take one byte, 254 announces a 16-bit and 255 a 32-bit size.
// Multi-byte numbers are little-endian; doubles are aligned to 8 bytes from the buffer start.
enum Tag : std::uint8_t
{
    // These numbers are the wire format, so changing one breaks the reading of bytes written
    // before. A number not listed here is rejected by Reader.
    TagNull = 0,
    TagTrue = 1,
    TagFalse = 2,
    TagInt32 = 3,
    TagInt64 = 4,
    TagFloat64 = 6,
    TagString = 7,
    TagBytes = 8,
    TagList = 12,
    TagMap = 13,
};

class Writer
{
public:
    void byte(std::uint8_t b)
    {
        m_out.push_back(b);
    }

    template <typename T>
    void raw(T value)
    {
        std::uint8_t buffer[sizeof(T)];
        std::memcpy(buffer, &value, sizeof(T));
        m_out.insert(m_out.end(), buffer, buffer + sizeof(T));
    }

    // A size of 253 is the single byte 253; a size of 300 becomes 254 followed by 44 and 1, since
    // 300 = 1 * 256 + 44.
    void size(std::size_t n)
    {
        if (n < 254) {
            byte(static_cast<std::uint8_t>(n));
        } else if (n <= 0xFFFF) {
            byte(254);
            raw(static_cast<std::uint16_t>(n));
        } else {
            byte(255);
            raw(static_cast<std::uint32_t>(n));
        }
    }

    void align(std::size_t to)
    {
        while (m_out.size() % to != 0) {
            byte(0);
        }
    }

    void value(const EncodableValue& v)
    {
        // The visit picks the write overload for the type held. The overloads for lists and maps
        // call value again for their elements, which is how nesting is written.
        std::visit([this](const auto& x) { write(x); }, static_cast<const EncodableValue::super&>(v));
    }

    EncodableBytes take()
    {
        // Moves the buffer out, so this is the last call on a Writer.
        return std::move(m_out);
    }

private:
    void write(std::monostate)
    {
        byte(TagNull);
    }

    void write(bool b)
    {
        byte(b ? TagTrue : TagFalse);
    }

    void write(std::int32_t v)
    {
        byte(TagInt32);
        raw(v);
    }

    void write(std::int64_t v)
    {
        byte(TagInt64);
        raw(v);
    }

    void write(double v)
    {
        byte(TagFloat64);
        // Padding goes between the tag and the number and counts from the start of the whole
        // buffer. In a success reply holding just a double, the flag is byte 0 and the tag byte 1,
        // so six zeros fill bytes 2 to 7 and the number starts at 8.
        align(8);
        raw(v);
    }

    void write(const std::string& s)
    {
        byte(TagString);
        size(s.size());
        m_out.insert(m_out.end(), s.begin(), s.end());
    }

    void write(const EncodableBytes& b)
    {
        byte(TagBytes);
        size(b.size());
        m_out.insert(m_out.end(), b.begin(), b.end());
    }

    void write(const EncodableList& list)
    {
        byte(TagList);
        size(list.size());
        // Each element carries its own tag, so one list can mix types.
        for (const auto& item : list) {
            value(item);
        }
    }

    void write(const EncodableMap& map)
    {
        byte(TagMap);
        size(map.size());
        for (const auto& [k, v] : map) {
            value(k);
            value(v);
        }
    }

    EncodableBytes m_out;
};

class Reader
{
public:
    explicit Reader(const EncodableBytes& bytes)
        : m_bytes(bytes)
    {
    }

    [[nodiscard]] bool atEnd() const
    {
        return m_pos == m_bytes.size();
    }

    std::uint8_t byte()
    {
        need(1);
        return m_bytes[m_pos++];
    }

    template <typename T>
    T raw()
    {
        need(sizeof(T));
        T value;
        // Copied rather than read through a cast pointer, because the position need not be aligned
        // for T.
        std::memcpy(&value, m_bytes.data() + m_pos, sizeof(T));
        m_pos += sizeof(T);
        return value;
    }

    std::size_t size()
    {
        const std::uint8_t first = byte();
        if (first < 254) {
            return first;
        }
        if (first == 254) {
            return raw<std::uint16_t>();
        }
        return raw<std::uint32_t>();
    }

    void align(std::size_t to)
    {
        // Skips what Writer::align filled in: at position 2 with 8 the remainder is 2, so 6 bytes
        // are passed over without looking at their content.
        const std::size_t mod = m_pos % to;
        if (mod != 0) {
            need(to - mod);
            m_pos += to - mod;
        }
    }

    // Reads one tag and the data that belongs to it, calling itself for elements. The outermost
    // value has depth 0, so a value at depth 64 is still read and one at 65 throws.
    EncodableValue value(int depth = 0)
    {
        // Nesting is bounded so a hostile buffer cannot exhaust the stack.
        if (depth > 64) {
            throw CodecError("value nested too deeply");
        }
        const std::uint8_t tag = byte();
        switch (tag) {
        case TagNull:
            return EncodableValue();
        case TagTrue:
            return EncodableValue(true);
        case TagFalse:
            return EncodableValue(false);
        case TagInt32:
            return EncodableValue(raw<std::int32_t>());
        case TagInt64:
            return EncodableValue(raw<std::int64_t>());
        case TagFloat64:
            align(8);
            return EncodableValue(raw<double>());
        case TagString: {
            const std::size_t n = size();
            // Checked before the string is built, so a size larger than the rest of the buffer
            // neither reads past its end nor allocates for it.
            need(n);
            std::string s(reinterpret_cast<const char*>(m_bytes.data() + m_pos), n);
            m_pos += n;
            return EncodableValue(std::move(s));
        }
        case TagBytes: {
            const std::size_t n = size();
            need(n);
            EncodableBytes b(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_pos),
                             m_bytes.begin() + static_cast<std::ptrdiff_t>(m_pos + n));
            m_pos += n;
            return EncodableValue(std::move(b));
        }
        case TagList: {
            const std::size_t n = size();
            // Each element takes at least one byte: a size beyond the rest is malformed.
            need(n);
            EncodableList list;
            // The check above also bounds this reservation: n is at most the number of bytes left.
            list.reserve(n);
            for (std::size_t i = 0; i < n; ++i) {
                list.push_back(value(depth + 1));
            }
            return EncodableValue(std::move(list));
        }
        case TagMap: {
            const std::size_t n = size();
            // An entry takes at least two bytes, so this is a loose bound; the reads in the loop
            // catch a map that is cut short.
            need(n);
            EncodableMap map;
            for (std::size_t i = 0; i < n; ++i) {
                // Key and value are read in separate statements because the order in which
                // function arguments are evaluated is not fixed.
                EncodableValue k = value(depth + 1);
                EncodableValue v = value(depth + 1);
                // When a key occurs twice, the later entry wins.
                map.insert_or_assign(std::move(k), std::move(v));
            }
            return EncodableValue(std::move(map));
        }
        default:
            throw CodecError("unknown value tag " + std::to_string(tag));
        }
    }

private:
    void need(std::size_t n) const
    {
        // The position never passes the end, so the subtraction cannot wrap, whereas adding a
        // large n to the position could.
        if (m_bytes.size() - m_pos < n) {
            throw CodecError("buffer truncated");
        }
    }

    // Held by reference: the buffer must outlive the reader.
    const EncodableBytes& m_bytes;
    std::size_t m_pos = 0;
};

void expectEnd(const Reader& reader)
{
    // Without this check, a buffer holding two values would pass as its first one.
    if (!reader.atEnd()) {
        throw CodecError("trailing bytes after the encoded value");
    }
}

} // namespace

EncodableBytes StandardCodec::encodeValue(const EncodableValue& value)
{
    Writer writer;
    writer.value(value);
    return writer.take();
}

EncodableValue StandardCodec::decodeValue(const EncodableBytes& bytes)
{
    Reader reader(bytes);
    EncodableValue value = reader.value();
    expectEnd(reader);
    return value;
}

EncodableBytes StandardCodec::encodeMethodCall(const MethodCall& call)
{
    Writer writer;
    writer.value(EncodableValue(call.method));
    // Null arguments still take their tag byte, and the decoder relies on a second value being
    // there.
    writer.value(call.arguments);
    return writer.take();
}

MethodCall StandardCodec::decodeMethodCall(const EncodableBytes& bytes)
{
    Reader reader(bytes);
    EncodableValue method = reader.value();
    const auto* name = std::get_if<std::string>(&method);
    if (!name) {
        throw CodecError("method name is not text");
    }
    // Braces evaluate from left to right: the name is copied first, then the arguments are read
    // from where it ended.
    MethodCall call{*name, reader.value()};
    expectEnd(reader);
    return call;
}

EncodableBytes StandardCodec::encodeSuccess(const EncodableValue& result)
{
    Writer writer;
    // The flag keeps even a null result apart from the empty reply: it encodes as two bytes, the
    // flag and the null tag.
    writer.byte(0);
    writer.value(result);
    return writer.take();
}

EncodableBytes StandardCodec::encodeError(const MethodError& error)
{
    Writer writer;
    writer.byte(1);
    writer.value(EncodableValue(error.code));
    // A missing message is written as null, not left out, so the decoder can count on three values
    // after the flag.
    writer.value(error.message ? EncodableValue(*error.message) : EncodableValue());
    writer.value(error.details);
    return writer.take();
}

MethodReply StandardCodec::decodeReply(const EncodableBytes& bytes)
{
    MethodReply reply;
    // Tested before any read, since taking the flag from an empty buffer would throw instead.
    if (bytes.empty()) {
        reply.kind = MethodReply::Kind::NotImplemented;
        return reply;
    }
    Reader reader(bytes);
    const std::uint8_t flag = reader.byte();
    if (flag == 0) {
        reply.kind = MethodReply::Kind::Success;
        reply.result = reader.value();
    } else if (flag == 1) {
        reply.kind = MethodReply::Kind::Error;
        EncodableValue code = reader.value();
        EncodableValue message = reader.value();
        // The three values are read in the order they were written, before the types of the first
        // two are checked.
        reply.error.details = reader.value();
        const auto* codeText = std::get_if<std::string>(&code);
        if (!codeText) {
            throw CodecError("error code is not text");
        }
        reply.error.code = *codeText;
        // Null leaves the message unset, the reverse of what encodeError writes.
        if (const auto* messageText = std::get_if<std::string>(&message)) {
            reply.error.message = *messageText;
        } else if (!message.isNull()) {
            throw CodecError("error message is neither text nor null");
        }
    } else {
        throw CodecError("unknown reply envelope " + std::to_string(flag));
    }
    expectEnd(reader);
    return reply;
}

} // namespace qv::engine
