/*
 * Checks the binary codec, the method channels and the plugin registry entirely in memory, with no
 * window or event loop. The codec tests encode a value, call or reply and decode it again, then
 * feed damaged buffers to the decoder and expect CodecError. The channel test sends calls between
 * two channels that share only a messenger and a name. The registry test publishes an object under
 * a plugin name and finds it again by its interface type.
 */
#include "engine/messenger.h"
#include "engine/method_codec.h"
#include "engine/plugin_registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace qv::engine;

// Shared by the round trip and the truncation case. The nested map mixes string and integer keys,
// and 1 << 40 does not fit in 32 bits, so it has to travel as a 64-bit integer. Keep the large
// byte block last, because the truncation case cuts into it.
EncodableValue sampleOfEveryKind()
{
    EncodableMap nested;
    nested[EncodableValue(std::string("path"))] = EncodableValue(std::string("C:\\数据\\a.txt"));
    nested[EncodableValue(std::int32_t{1})] = EncodableValue(true);
    EncodableList list{EncodableValue(),
                       EncodableValue(false),
                       EncodableValue(std::int32_t{-7}),
                       EncodableValue(std::int64_t{1} << 40),
                       EncodableValue(3.25),
                       EncodableValue(EncodableBytes{0x00, 0xFF, 0x10}),
                       EncodableValue(nested),
                       EncodableValue(std::string(300, 'x')),        // size needs the 16-bit form
                       EncodableValue(EncodableBytes(70000, 0xAB))}; // and the 32-bit form
    return EncodableValue(list);
}

TEST(StandardCodec, RoundTripsEveryValueKind)
{
    const EncodableValue value = sampleOfEveryKind();
    EXPECT_EQ(StandardCodec::decodeValue(StandardCodec::encodeValue(value)), value);
    // NaN compares unequal even to itself, so it cannot be part of the sample compared with == and
    // is tested with isnan instead.
    const EncodableValue nan(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(std::isnan(std::get<double>(StandardCodec::decodeValue(StandardCodec::encodeValue(nan)))));
}

TEST(StandardCodec, RejectsMalformedBuffers)
{
    const EncodableBytes good = StandardCodec::encodeValue(sampleOfEveryKind());

    struct Case
    {
        const char* name;
        EncodableBytes bytes;
    };

    // Each buffer breaks one rule. In {7, 10, 'a'} the string announces 10 bytes but one follows;
    // the list size FF FF FF 7F, low byte first, is 2147483647 with no element behind it; {0, 0}
    // holds a complete value and one byte too many.
    const Case cases[] = {
        {"empty", {}},
        {"unknown tag", {99}},
        {"truncated int64", {4, 1, 2, 3}},
        {"string longer than buffer", {7, 10, 'a'}},
        {"list size beyond buffer", {12, 255, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"trailing byte", {0, 0}},
        {"truncated nested value", EncodableBytes(good.begin(), good.end() - 1)},
    };
    for (const auto& c : cases) {
        // All cases fail on the same source line, so the trace adds the name of the one that did.
        SCOPED_TRACE(c.name);
        EXPECT_THROW((void)StandardCodec::decodeValue(c.bytes), CodecError);
    }
    EncodableBytes deep(200, 12); // lists nested 200 deep, each of size 12 bytes... bounded depth
    EXPECT_THROW((void)StandardCodec::decodeValue(deep), CodecError);
}

TEST(StandardCodec, MethodCallAndTheThreeReplyForms)
{
    EncodableMap args;
    args[EncodableValue(std::string("ssid"))] = EncodableValue(std::string("ward-3"));
    const MethodCall call{"getWifiProfilePassword", EncodableValue(args)};
    const MethodCall decoded = StandardCodec::decodeMethodCall(StandardCodec::encodeMethodCall(call));
    EXPECT_EQ(decoded.method, call.method);
    EXPECT_EQ(decoded.arguments, call.arguments);

    const MethodReply success = StandardCodec::decodeReply(StandardCodec::encodeSuccess(EncodableValue(true)));
    EXPECT_EQ(success.kind, MethodReply::Kind::Success);
    EXPECT_EQ(success.result, EncodableValue(true));

    const MethodReply error = StandardCodec::decodeReply(
        StandardCodec::encodeError({"windows_error", std::string("denied"), EncodableValue(std::int32_t{5})}));
    EXPECT_EQ(error.kind, MethodReply::Kind::Error);
    EXPECT_EQ(error.error.code, "windows_error");
    EXPECT_EQ(error.error.message, std::optional<std::string>("denied"));
    EXPECT_EQ(error.error.details, EncodableValue(std::int32_t{5}));

    // A message left out must come back as nullopt, distinct from an empty string.
    const MethodReply noMessage = StandardCodec::decodeReply(StandardCodec::encodeError({"invalid_arguments", {}, {}}));
    EXPECT_EQ(noMessage.error.message, std::nullopt);

    EXPECT_EQ(StandardCodec::decodeReply(StandardCodec::encodeNotImplemented()).kind,
              MethodReply::Kind::NotImplemented);
    EXPECT_THROW((void)StandardCodec::decodeReply({7}), CodecError);
}

TEST(MethodChannel, CallsReachTheHandlerAndUnknownChannelsAreNotImplemented)
{
    BinaryMessenger messenger;
    MethodChannel runnerSide(messenger, "com.velbrook.app/windows_native");
    runnerSide.setMethodCallHandler([](const MethodCall& call, std::shared_ptr<MethodResult> result) {
        if (call.method == "getCapsLockState") {
            result->success(EncodableValue(true));
        } else {
            result->notImplemented();
        }
    });
    // Sets no handler of its own: its calls reach the one set through runnerSide because messenger
    // and channel name match.
    MethodChannel appSide(messenger, "com.velbrook.app/windows_native");
    std::optional<MethodReply> reply;
    appSide.invokeMethod("getCapsLockState", {}, [&](const MethodReply& r) { reply = r; });
    // No event loop runs in between, so the reply has to arrive before invokeMethod returns.
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, EncodableValue(true));
    appSide.invokeMethod("unknownMethod", {}, [&](const MethodReply& r) { reply = r; });
    EXPECT_EQ(reply->kind, MethodReply::Kind::NotImplemented);
    MethodChannel nobody(messenger, "no.such/channel");
    nobody.invokeMethod("x", {}, [&](const MethodReply& r) { reply = r; });
    EXPECT_EQ(reply->kind, MethodReply::Kind::NotImplemented);
}

struct AudioPlayer
{
    virtual ~AudioPlayer() = default;
    virtual int id() const = 0;
};

struct FakePlayer : AudioPlayer
{
    int id() const override
    {
        return 42;
    }
};

TEST(PluginRegistry, RegistersByNameAndLooksUpByInterface)
{
    BinaryMessenger messenger;
    PluginRegistry registry(messenger);
    // Looking up an interface nobody has published gives a null pointer, not an exception.
    EXPECT_EQ(registry.lookup<AudioPlayer>(), nullptr);
    registry.registrarForPlugin("audioplayers").publish<AudioPlayer>(std::make_shared<FakePlayer>());
    EXPECT_TRUE(registry.hasPlugin("audioplayers"));
    ASSERT_NE(registry.lookup<AudioPlayer>(), nullptr);
    EXPECT_EQ(registry.lookup<AudioPlayer>()->id(), 42);
    // Compares addresses: the registrar must refer to the messenger given to the registry, not to
    // a copy.
    EXPECT_EQ(&registry.registrarForPlugin("audioplayers").messenger(), &messenger);
}

} // namespace
