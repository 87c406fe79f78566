/*
 * Tests the Wi-Fi part of the native channel by sending method calls through a real messenger and
 * handler, with the WLAN layer replaced by a fake. A call travels over the channel to the handler,
 * which opens a session on the fake, reads adapters, connections and profiles from it, and replies
 * before the call returns. Each test fills the fake's adapter list and result codes first, then
 * compares the reply's value or error. The fake also counts open sessions, and the fixture checks
 * that count when a test ends. The last test calls the XML text helpers directly, without the
 * channel.
 */
#include "core/alarm_volume_guard.h"
#include "core/native_channel_handler.h"
#include "core/wifi_profiles.h"
#include "engine/messenger.h"
#include "simulated_audio_system.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace {

using qv::engine::EncodableList;
using qv::engine::EncodableMap;
using qv::engine::EncodableValue;
using qv::engine::MethodReply;

// A result of 0 means success, so a test names just the fields it needs. Designated initializers
// must follow the declaration order, so moving a field breaks the tests that set several.
struct FakeAdapter
{
    std::uint32_t connectionResult = 0; // 5023: not connected
    qv::runner::WlanConnection connection;
    std::uint32_t profileListResult = 0;
    std::vector<std::u16string> profiles;
    std::map<std::u16string, std::u16string> xml; // by the profile's own name
};

// Every adapter, profile and failure a test sets; counts the sessions it opened and closed.
class FakeWlan : public qv::runner::NativePlatform
{
public:
    class Session : public qv::runner::WlanSession
    {
    public:
        // Construction and destruction keep the owner's counter in balance. The session holds a
        // reference, so the fake has to outlive it.
        explicit Session(FakeWlan& owner)
            : m_owner(owner)
        {
            ++m_owner.openSessions;
        }

        ~Session() override
        {
            --m_owner.openSessions;
        }

        std::uint32_t interfaces(std::vector<qv::runner::WlanInterface>& list) override
        {
            // An adapter's id is its index as decimal text, "1" for the second one; the other
            // methods turn it back with stoul, and at() throws if the id is out of range.
            for (std::size_t i = 0; i < m_owner.adapters.size(); ++i) {
                list.push_back({std::to_string(i)});
            }
            // The list is filled even when a failure code is returned, so a handler that ignored
            // the code would be caught using the entries.
            return m_owner.enumResult;
        }

        std::uint32_t currentConnection(const qv::runner::WlanInterface& adapter,
                                        qv::runner::WlanConnection& connection) override
        {
            const FakeAdapter& a = m_owner.adapters.at(std::stoul(adapter.id));
            connection = a.connection;
            return a.connectionResult;
        }

        std::uint32_t profileNames(const qv::runner::WlanInterface& adapter,
                                   std::vector<std::u16string>& names) override
        {
            const FakeAdapter& a = m_owner.adapters.at(std::stoul(adapter.id));
            names = a.profiles;
            return a.profileListResult;
        }

        std::uint32_t
        profileXml(const qv::runner::WlanInterface& adapter, const std::u16string& name, std::u16string& xml) override
        {
            const FakeAdapter& a = m_owner.adapters.at(std::stoul(adapter.id));
            // The lookup is exact, so the handler must pass the profile's stored name: asking for
            // "WARD-5g" works only if it is first matched to "Ward-5G".
            const auto it = a.xml.find(name);
            if (it == a.xml.end()) {
                return 1168;
            }
            xml = it->second;
            return 0;
        }

    private:
        FakeWlan& m_owner;
    };

    qv::runner::InputMethodControl& inputMethod() override
    {
        // Wi-Fi calls have no need of the input method, so reaching it ends the test run at once.
        std::abort();
    }

    bool isCapsLockToggled() override
    {
        return false;
    }

    std::uint32_t protectPath(const std::u16string&, bool) override
    {
        return 0;
    }

    std::uint32_t openWlan(std::unique_ptr<qv::runner::WlanSession>& session) override
    {
        session = std::make_unique<Session>(*this);
        return 0;
    }

    std::u16string systemErrorText(std::uint32_t code) override
    {
        // The texts end in a line break, as Windows system messages do, while the expected errors
        // do not, so the tests also cover trimming. Any other code gives an empty text, which
        // leads to the "Windows error 1062" form.
        return code == 5 ? u"Access is denied.\r\n" : code == 1168 ? u"Element not found.\r\n" : u"";
    }

    std::optional<std::u16string> decodeAnsi(const std::vector<std::uint8_t>& bytes) override
    {
        std::u16string text;
        for (const std::uint8_t byte : bytes) {
            text.push_back(byte); // as code page 1252 for the bytes the tests use
        }
        return text;
    }

    bool equalIgnoringCase(const std::u16string& a, const std::u16string& b) override
    {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            // toupper is defined only for unsigned char values and EOF, so characters from 128 up
            // are compared unchanged. Here "OFFICE" equals "Office", but "É" would differ from
            // "é".
            const auto upper = [](char16_t c) { return c < 128 ? static_cast<char16_t>(std::toupper(c)) : c; };
            if (upper(a[i]) != upper(b[i])) {
                return false;
            }
        }
        return true;
    }

    std::vector<FakeAdapter> adapters;
    std::uint32_t enumResult = 0;
    int openSessions = 0;
};

// The key is inserted as it stands, without escaping, so callers pass text already in XML form.
std::u16string profileXml(const std::u16string& key, const std::u16string& isProtected = u"false")
{
    return u"<WLANProfile><name>x</name><MSM><security><sharedKey><protected>" + isProtected
           + u"</protected><keyMaterial>" + key + u"</keyMaterial></sharedKey></security></MSM></WLANProfile>";
}

class WifiProfilesTest : public ::testing::Test
{
protected:
    WifiProfilesTest()
        : guard(audio)
        , handler(wlan, guard, nullptr)
    {
        qv::runner::registerNativeChannel(messenger, handler);
    }

    ~WifiProfilesTest() override
    {
        // This body runs before the members are destroyed, so the counter is still valid. A
        // session left open by any call in the test shows up here.
        EXPECT_EQ(wlan.openSessions, 0) << "every WLAN handle is closed before the reply";
    }

    // The callback captures locals by reference and the reply is read straight after the call, so
    // the answer has to arrive synchronously. Counting replies catches both a missing answer and a
    // double one.
    MethodReply call(const std::string& method, const EncodableValue& arguments = EncodableValue())
    {
        MethodReply reply;
        int replies = 0;
        qv::engine::MethodChannel(messenger, qv::runner::nativeChannelName)
            .invokeMethod(method, arguments, [&](const MethodReply& r) {
                reply = r;
                ++replies;
            });
        EXPECT_EQ(replies, 1);
        return reply;
    }

    MethodReply key(const std::string& name)
    {
        EncodableMap map;
        map[EncodableValue("ssid")] = EncodableValue(name);
        return call("getWifiProfilePassword", EncodableValue(map));
    }

    // Members are destroyed in reverse order: the messenger goes before the handler registered on
    // it, and the handler before the guard and the fake it was given.
    FakeWlan wlan;
    qv::runner::SimulatedAudioSystem audio;
    qv::runner::AlarmVolumeGuard guard;
    qv::runner::NativeChannelHandler handler;
    qv::engine::BinaryMessenger messenger;
};

TEST_F(WifiProfilesTest, ListsNamesOnceInTheCaseFirstMetAcrossAdapters)
{
    EXPECT_EQ(call("listWifiProfiles").result, EncodableValue(EncodableList{})) << "no interface: empty list";

    // Six names shrink to four: "ward-5g" repeats a name of the same adapter and "OFFICE" one of
    // the other adapter, and the spelling met first is kept.
    wlan.adapters = {{.profiles = {u"Ward-5G", u"Office", u"ward-5g"}}, {.profiles = {u"OFFICE", u"Café", u"病区"}}};
    const MethodReply reply = call("listWifiProfiles");
    ASSERT_EQ(reply.kind, MethodReply::Kind::Success);
    EXPECT_EQ(
        reply.result,
        EncodableValue(EncodableList{
            EncodableValue("Ward-5G"), EncodableValue("Office"), EncodableValue("Café"), EncodableValue("病区")}));

    // One failing adapter turns the whole answer into an error, although the first adapter's names
    // could still be read.
    wlan.adapters[1].profileListResult = 5;
    const MethodReply failed = call("listWifiProfiles");
    ASSERT_EQ(failed.kind, MethodReply::Kind::Error);
    EXPECT_EQ(failed.error.message, std::optional<std::string>("WlanGetProfileList: Access is denied."));

    // The profile list failure is still set, so this also shows that the enumeration error is
    // reported first.
    wlan.enumResult = 1062;
    EXPECT_EQ(call("listWifiProfiles").error.message,
              std::optional<std::string>("WlanEnumInterfaces: Windows error 1062"));
}

TEST_F(WifiProfilesTest, AnswersTheFirstConnectedAdaptersNetworkName)
{
    struct Case
    {
        const char* name;
        std::vector<FakeAdapter> adapters;
        MethodReply::Kind kind;
        EncodableValue result;
        std::optional<std::string> message;
    };

    const auto connected = [](std::vector<std::uint8_t> ssid) {
        return FakeAdapter{.connection = {true, std::move(ssid)}};
    };
    const std::vector<std::uint8_t> utf8 = {0xE7, 0x97, 0x85, 0xE5, 0x8C, 0xBA}; // 病区
    // No connection gives a null result, while a connected adapter with a zero-length SSID gives
    // an empty string. Code 5023 moves on to the next adapter, but code 5 ends the search with an
    // error even though the second adapter is connected. The lone 0xE9 is not valid UTF-8, so it
    // goes through decodeAnsi and becomes "é".
    const std::vector<Case> cases = {
        {"no interface", {}, MethodReply::Kind::Success, EncodableValue(), std::nullopt},
        {"not connected, then connected",
         {FakeAdapter{.connectionResult = 5023}, connected(utf8)},
         MethodReply::Kind::Success,
         EncodableValue("病区"),
         std::nullopt},
        {"disconnected state, then connected",
         {FakeAdapter{.connection = {false, {}}}, connected({'W', 'a', 'r', 'd'})},
         MethodReply::Kind::Success,
         EncodableValue("Ward"),
         std::nullopt},
        {"zero-length SSID", {connected({})}, MethodReply::Kind::Success, EncodableValue(""), std::nullopt},
        {"not UTF-8: the ANSI code page",
         {connected({'C', 'a', 'f', 0xE9})},
         MethodReply::Kind::Success,
         EncodableValue("Café"),
         std::nullopt},
        {"query fails",
         {FakeAdapter{.connectionResult = 5}, connected(utf8)},
         MethodReply::Kind::Error,
         EncodableValue(),
         "WlanQueryInterface: Access is denied."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wlan.adapters = c.adapters;
        const MethodReply reply = call("getCurrentWifiSsid");
        ASSERT_EQ(reply.kind, c.kind);
        if (c.kind == MethodReply::Kind::Success) {
            EXPECT_EQ(reply.result, c.result);
        } else {
            EXPECT_EQ(reply.error.message, c.message);
        }
    }

    // Bytes that neither UTF-8 nor the code page can read.
    const auto undecodable = qv::runner::decodeSsidBytes({0xFF}, [](const auto&) { return std::nullopt; });
    // A failed fallback is passed on as no value, not as an empty name.
    EXPECT_FALSE(undecodable.has_value());
}

TEST_F(WifiProfilesTest, ReadsAProfilesKeyByItsNameIgnoringCase)
{
    // The Ward-5G key is unescaped in one pass: "&amp;lt;" becomes "&lt;" and is not read again,
    // "&amp;" becomes "&", and the numeric "&#38;" stays as written.
    wlan.adapters = {{.profiles = {u"Office"}, .xml = {{u"Office", profileXml(u"office-key")}}},
                     {.profiles = {u"Ward-5G", u"Guest", u"Locked"},
                      .xml = {{u"Ward-5G", profileXml(u"a&amp;lt;b&amp;c&#38;")},
                              {u"Guest", u"<WLANProfile><name>Guest</name></WLANProfile>"},
                              {u"Locked", profileXml(u"01000000D08C9DDF", u"true")}}}};

    struct Case
    {
        const char* name;
        std::string asked;
        MethodReply::Kind kind;
        EncodableValue result;
        EncodableValue details;
    };

    // An open network succeeds with a null result, which keeps it apart from a missing profile. A
    // key still marked protected is refused with code 5 although the fake itself returned the XML
    // successfully.
    const std::vector<Case> cases = {
        {"other letter case", "WARD-5g", MethodReply::Kind::Success, EncodableValue("a&lt;b&c&#38;"), EncodableValue()},
        {"first adapter", "office", MethodReply::Kind::Success, EncodableValue("office-key"), EncodableValue()},
        {"open network", "Guest", MethodReply::Kind::Success, EncodableValue(), EncodableValue()},
        {"key still encrypted", "Locked", MethodReply::Kind::Error, EncodableValue(), EncodableValue(std::int64_t{5})},
        {"no such profile", "Lobby", MethodReply::Kind::Error, EncodableValue(), EncodableValue(std::int64_t{1168})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MethodReply reply = key(c.asked);
        ASSERT_EQ(reply.kind, c.kind);
        EXPECT_EQ(reply.result, c.result);
        EXPECT_EQ(reply.error.details, c.details);
    }
    EXPECT_EQ(key("Locked").error.message, std::optional<std::string>("WlanGetProfile: Access is denied."));
    EXPECT_EQ(key("Lobby").error.message, std::optional<std::string>("Wi-Fi profile not found: Element not found."));

    // With no adapter the fake's profile lookup is never reached, so code 1168 has to come from
    // the handler's side.
    wlan.adapters.clear();
    EXPECT_EQ(key("Office").error.details, EncodableValue(std::int64_t{1168})) << "no interface: not found";
}

TEST(WifiText, UnescapesOnceAndFindsTheFirstKeyElement)
{
    struct Case
    {
        std::u16string in;
        std::u16string out;
    };

    // Replacing entities one kind after another could unescape twice: "&amp;amp;" must end as
    // "&amp;", not "&". Unknown entities and a bare "&" pass through unchanged.
    for (const Case& c : std::vector<Case>{{u"&amp;lt;", u"&lt;"},
                                           {u"&lt;&gt;&quot;&apos;&amp;", u"<>\"'&"},
                                           {u"&#65;&nbsp;&", u"&#65;&nbsp;&"},
                                           {u"&amp;amp;", u"&amp;"},
                                           {u"", u""}}) {
        EXPECT_EQ(qv::runner::unescapeXmlText(c.in), c.out);
    }
    // The first element wins, the tag name is case-sensitive, and a missing end tag counts as no
    // key. An empty element still yields an empty string, distinct from no value.
    EXPECT_EQ(qv::runner::extractKeyMaterial(u"<keyMaterial>a</keyMaterial><keyMaterial>b</keyMaterial>"),
              std::optional<std::u16string>(u"a"));
    EXPECT_EQ(qv::runner::extractKeyMaterial(u"<KeyMaterial>a</KeyMaterial>"), std::nullopt);
    EXPECT_EQ(qv::runner::extractKeyMaterial(u"<keyMaterial>unterminated"), std::nullopt);
    EXPECT_EQ(qv::runner::extractKeyMaterial(u"<keyMaterial></keyMaterial>"), std::optional<std::u16string>(u""));
}

} // namespace
