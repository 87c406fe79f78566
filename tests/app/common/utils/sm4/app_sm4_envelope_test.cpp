/*
 * Checks how an SM4-GCM envelope is read from and written to JSON. Reading accepts an object with
 * exactly the keys nonce, ciphertext and tag, in any order and spacing, and refuses anything else
 * with a FormatException. Writing gives one compact form with a fixed key order, which must read
 * back to an equal envelope. Field contents are not checked as base64url at this stage.
 */
#include "common/utils/sm4/app_sm4_envelope.h"
#include "toolkit/exception.h"

#include <gtest/gtest.h>

#include <optional>

TEST(AppSm4Envelope, ReadsExactlyTheThreeFieldsAndWritesThemInOrder)
{
    struct Case
    {
        const char* name;
        const char* json;
        std::optional<qv::AppSm4Envelope> expected; // empty: "Invalid SM4-GCM envelope"
    };

    // Expected envelopes are listed as nonce, ciphertext, tag, whatever the key order in the JSON.
    // The "tog" case has three keys, so counting keys is not enough: each name has to match.
    const Case cases[] = {
        {"plain", R"({"tag":"t","nonce":"n","ciphertext":"c"})", qv::AppSm4Envelope{"n", "c", "t"}},
        {"null field is empty text", R"({"nonce":null,"ciphertext":"c","tag":"t"})", qv::AppSm4Envelope{"", "c", "t"}},
        {"number field as text", R"({"nonce":12,"ciphertext":"c","tag":"t"})", qv::AppSm4Envelope{"12", "c", "t"}},
        {"fourth key", R"({"nonce":"n","ciphertext":"c","tag":"t","extra":1})", std::nullopt},
        {"missing tag", R"({"nonce":"n","ciphertext":"c","tog":"t"})", std::nullopt},
        {"two keys", R"({"nonce":"n","ciphertext":"c"})", std::nullopt},
        {"list", R"(["n","c","t"])", std::nullopt},
        {"text value", R"("{\"nonce\":\"n\"}")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const auto envelope = qv::AppSm4Envelope::fromJson(QByteArray(c.json));
            // Reached only when reading succeeded, so a body that should have been refused fails
            // here; the catch block covers the reverse case.
            ASSERT_TRUE(c.expected.has_value());
            EXPECT_EQ(envelope, *c.expected);
        } catch (const qv::FormatException& e) {
            ASSERT_FALSE(c.expected.has_value()) << e.what();
            EXPECT_EQ(e.message(), "Invalid SM4-GCM envelope");
        }
    }
    // Text that is not JSON at all raises the same exception type; its message is left open here.
    EXPECT_THROW((void)qv::AppSm4Envelope::fromJson(QByteArray("<html>")), qv::FormatException);

    const qv::AppSm4Envelope envelope{"AAAA", "bbb", "c-_"};
    EXPECT_EQ(envelope.toJson(), R"({"nonce":"AAAA","ciphertext":"bbb","tag":"c-_"})");
    EXPECT_EQ(qv::AppSm4Envelope::fromJson(envelope.toJson()), envelope);
}

TEST(AppSm4Envelope, CompactBodiesAndOthersReadAlike)
{
    struct Case
    {
        const char* name;
        QByteArray json;
        std::optional<qv::AppSm4Envelope> expected; // empty: refused
    };

    const qv::AppSm4Envelope compact{"n-_0", "", "t"};
    // The first three bodies differ only in layout and must give the same envelope. White space
    // after the closing brace is accepted, but any other trailing byte is refused. An empty
    // ciphertext is fine here, although decrypt() later rejects it.
    const Case cases[] = {
        {"compact", R"({"nonce":"n-_0","ciphertext":"","tag":"t"})", compact},
        {"compact with a trailing newline", "{\"nonce\":\"n-_0\",\"ciphertext\":\"\",\"tag\":\"t\"}\n", compact},
        {"spaced", R"({ "nonce": "n-_0", "ciphertext": "", "tag": "t" })", compact},
        {"escaped slash", R"({"nonce":"a\/b","ciphertext":"c","tag":"t"})", qv::AppSm4Envelope{"a/b", "c", "t"}},
        {"non-ASCII value", R"({"nonce":"é","ciphertext":"c","tag":"t"})", qv::AppSm4Envelope{"é", "c", "t"}},
        {"cut short", R"({"nonce":"n","ciphertext":"c","tag":"t")", std::nullopt},
        {"trailing bytes", R"({"nonce":"n","ciphertext":"c","tag":"t"}x)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected) {
            EXPECT_EQ(qv::AppSm4Envelope::fromJson(c.json), *c.expected);
        } else {
            EXPECT_THROW((void)qv::AppSm4Envelope::fromJson(c.json), qv::FormatException);
        }
    }

    // Text outside base64url is escaped as JSON, and reads back unchanged.
    const qv::AppSm4Envelope odd{"a\"b", "é", ""};
    EXPECT_EQ(odd.toJson(), R"({"nonce":"a\"b","ciphertext":"é","tag":""})");
    EXPECT_EQ(qv::AppSm4Envelope::fromJson(odd.toJson()), odd);
}
