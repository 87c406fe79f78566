/*
 * Checks the SM4 block engine against fixed known answers, against OpenSSL's SM4 on random data,
 * and against its own rules for in-place use, a second init and refused arguments. Hex strings
 * become 16-byte blocks, `encrypt` runs one block through an engine that already has a key, and
 * results are compared as hex so that a failure prints readable text. The engine keeps its round
 * keys between calls, so a test calls init first and may then process many blocks.
 */
#include "common/utils/sm4/sm4_engine.h"
#include "common/utils/sm4/sm4_errors.h"

#include <QByteArray>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <vector>

namespace {

using Block = std::array<std::uint8_t, 16>;

// The text must decode to at most 16 bytes, since the copy does not check the size of the block; a
// shorter one leaves zeros at the end.
Block blockFromHex(const char* hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    Block block{};
    std::copy(bytes.begin(), bytes.end(), block.begin());
    return block;
}

QByteArray hexOf(std::span<const std::uint8_t> bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex();
}

Block encrypt(const qv::Sm4Engine& engine, const Block& in)
{
    Block out{};
    // EXPECT rather than ASSERT, because an ASSERT returns without a value and does not compile in
    // a function that returns a block.
    EXPECT_EQ(engine.processBlock(in, 0, out, 0), 16u);
    return out;
}

} // namespace

TEST(Sm4Engine, ReproducesTheStandardsWorkedExamples)
{
    const Block key = blockFromHex("0123456789abcdeffedcba9876543210");
    qv::Sm4Engine engine;
    engine.init(true, key);
    EXPECT_EQ(engine.getBlockSize(), 16u);

    Block block = encrypt(engine, key);
    EXPECT_EQ(hexOf(block), "681edf34d206965e86b3e94f536e4246");

    // The standard's second example: one million successive encryptions under the same key.
    block = key;
    // Input and output are the same block, so each ciphertext is the plaintext of the next step.
    for (int i = 0; i < 1'000'000; ++i) {
        engine.processBlock(block, 0, block, 0);
    }
    EXPECT_EQ(hexOf(block), "595298c7c6fd271f0402f804c33d3f66");
}

TEST(Sm4Engine, MatchesOpenSslOnRandomKeysAndBlocks)
{
    using CipherPtr = std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)>;
    const CipherPtr cipher(EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr), &EVP_CIPHER_free);
    if (!cipher) {
        GTEST_SKIP() << "this OpenSSL has no SM4";
    }
    using ContextPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
    for (int round = 0; round < 64; ++round) {
        Block key{};
        std::array<std::uint8_t, 80> plain{};
        ASSERT_EQ(RAND_bytes(key.data(), key.size()), 1);
        ASSERT_EQ(RAND_bytes(plain.data(), plain.size()), 1);

        std::array<std::uint8_t, 80> expected{};
        const ContextPtr context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
        ASSERT_EQ(EVP_EncryptInit_ex2(context.get(), cipher.get(), key.data(), nullptr, nullptr), 1);
        // Without padding, 80 bytes in are 80 bytes out, so the update call alone gives the whole
        // ciphertext.
        EVP_CIPHER_CTX_set_padding(context.get(), 0);
        int written = 0;
        ASSERT_EQ(EVP_EncryptUpdate(context.get(), expected.data(), &written, plain.data(), plain.size()), 1);
        ASSERT_EQ(written, 80);

        qv::Sm4Engine engine;
        engine.init(true, key);
        std::array<std::uint8_t, 80> actual{};
        // The length is in bytes: 80 covers five blocks in one call.
        qv::Sm4Engine::encryptBlocks(&engine, actual.size(), actual.data(), plain.data());
        ASSERT_EQ(hexOf(actual), hexOf(expected)) << "round " << round;
    }
}

TEST(Sm4Engine, EncryptsInPlaceAndIgnoresTheDirectionFlag)
{
    const Block key = blockFromHex("00112233445566778899aabbccddeeff");
    const Block plain = blockFromHex("0f0e0d0c0b0a09080706050403020100");
    qv::Sm4Engine forward;
    forward.init(true, key);
    qv::Sm4Engine backwardFlag;
    backwardFlag.init(false, key);

    const Block separate = encrypt(forward, plain);
    Block inPlace = plain;
    // The engine must not overwrite bytes of the block that it still has to read, or this result
    // would differ from the one with two buffers.
    forward.processBlock(inPlace, 0, inPlace, 0);
    EXPECT_EQ(inPlace, separate);
    // An init with false still encrypts: the flag does not select decryption.
    EXPECT_EQ(encrypt(backwardFlag, plain), separate);
    EXPECT_NE(separate, plain);
}

TEST(Sm4Engine, SecondInitReplacesTheRoundKeys)
{
    const Block plain = blockFromHex("0123456789abcdeffedcba9876543210");
    qv::Sm4Engine engine;
    engine.init(true, blockFromHex("0123456789abcdeffedcba9876543210"));
    const Block first = encrypt(engine, plain);
    const Block otherKey = blockFromHex("ffeeddccbbaa99887766554433221100");
    engine.init(true, otherKey);
    qv::Sm4Engine fresh;
    fresh.init(true, otherKey);
    // The fresh engine never saw the first key, so anything left over from it in the reused engine
    // would show as a difference.
    EXPECT_EQ(encrypt(engine, plain), encrypt(fresh, plain));
    EXPECT_NE(encrypt(engine, plain), first);
}

TEST(Sm4Engine, RefusesBadKeysUninitialisedUseAndShortBuffers)
{
    qv::Sm4Engine engine;
    Block in{};
    Block out{};
    try {
        engine.processBlock(in, 0, out, 0);
        FAIL() << "expected a state error";
    } catch (const qv::StateError& e) {
        EXPECT_EQ(e.message(), "SM4 is not initialized");
    }

    for (const std::size_t size : {0u, 15u, 17u, 32u}) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> key(size, 0x11);
        try {
            engine.init(true, key);
            FAIL() << "expected an argument error";
        } catch (const qv::ArgumentError& e) {
            EXPECT_EQ(e.message(), "SM4 requires a 16-byte KeyParameter");
            EXPECT_STREQ(e.what(), "Invalid argument(s): SM4 requires a 16-byte KeyParameter");
        }
    }

    // A refused key keeps the round keys of the earlier init.
    const Block key = blockFromHex("0123456789abcdeffedcba9876543210");
    engine.init(true, key);
    EXPECT_THROW(engine.init(true, std::span<const std::uint8_t>(key.data(), 15)), qv::ArgumentError);
    EXPECT_EQ(hexOf(encrypt(engine, key)), "681edf34d206965e86b3e94f536e4246");

    std::array<std::uint8_t, 15> shortBuffer{};
    std::array<std::uint8_t, 20> longBuffer{};
    longBuffer.fill(0xAB);

    // The spans view the buffers declared above. In a 20-byte buffer, offset 5 leaves 15 bytes,
    // one short of a block. Offset 17 in a 16-byte buffer also tests the arithmetic: 16 - 17 in an
    // unsigned type would wrap to a huge number and look like ample room.
    const struct
    {
        const char* name;
        std::span<const std::uint8_t> in;
        std::size_t inOffset;
        std::span<std::uint8_t> out;
        std::size_t outOffset;
    } shortCases[] = {
        {"short input", shortBuffer, 0, out, 0},
        {"short output", in, 0, shortBuffer, 0},
        {"input offset leaves 15", longBuffer, 5, out, 0},
        {"output offset leaves 15", in, 0, longBuffer, 5},
        {"offset past the end", in, 17, out, 0},
    };

    for (const auto& c : shortCases) {
        SCOPED_TRACE(c.name);
        // A refused call must leave the output untouched; this copy is compared after the throw.
        const auto before = longBuffer;
        try {
            engine.processBlock(c.in, c.inOffset, c.out, c.outOffset);
            FAIL() << "expected an argument error";
        } catch (const qv::ArgumentError& e) {
            EXPECT_EQ(e.message(), "SM4 input or output buffer is too short");
        }
        EXPECT_EQ(longBuffer, before);
    }

    // Longer buffers are accepted; only the 16 bytes from the offset are read or written.
    std::array<std::uint8_t, 20> wide{};
    wide.fill(0xCD);
    // The plaintext lies in bytes 2 to 17 of the input. The ciphertext goes to bytes 4 to 19 of
    // `wide`, right up to its end, so the four bytes in front must still be 0xCD.
    std::copy(key.begin(), key.end(), longBuffer.begin() + 2);
    EXPECT_EQ(engine.processBlock(longBuffer, 2, wide, 4), 16u);
    EXPECT_EQ(hexOf(std::span(wide).subspan(4)), "681edf34d206965e86b3e94f536e4246");
    EXPECT_EQ(hexOf(std::span(wide).first(4)), "cdcdcdcd");
}
