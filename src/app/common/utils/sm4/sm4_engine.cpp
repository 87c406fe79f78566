/*
 * Encrypts 16-byte blocks with SM4, one at a time or four side by side. The lookup tables are
 * computed at compile time; init turns the key into 32 round keys, which the block functions then
 * only read. processBlock checks the state and the buffer bounds before it encrypts, while
 * encryptBlocks, the entry for bulk work, leaves both to its caller. The one-block and four-block
 * paths must give the same bytes, since a single run can use both.
 */
#include "sm4_engine.h"

#include "sm4_errors.h"

#include <bit>

namespace qv {

namespace {

// Indexed by a whole byte, so no index can fall outside. The key schedule reads it directly; the
// data rounds see it only through roundTables.
constexpr std::array<std::uint8_t, 256> sbox = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05, //
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99, //
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62, //
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6, //
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8, //
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35, //
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87, //
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e, //
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1, //
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3, //
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f, //
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51, //
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8, //
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0, //
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84, //
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48, //
};

// XORed into the four key words before the key schedule starts.
constexpr std::array<std::uint32_t, 4> fk = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};

// Byte j of word i is (4i + j) * 7 mod 256, the first byte being the highest. Word 0 has the bytes
// 0, 7, 14, 21 and is 0x00070e15; in word 9 the products pass 255 and wrap, 252, 259, 266, 273
// giving 0xfc030a11.
constexpr std::array<std::uint32_t, 32> makeCk()
{
    std::array<std::uint32_t, 32> ck{};
    for (std::uint32_t i = 0; i < 32; ++i) {
        std::uint32_t word = 0;
        for (std::uint32_t j = 0; j < 4; ++j) {
            word = (word << 8) | (((4 * i + j) * 7) % 256);
        }
        ck[i] = word;
    }
    return ck;
}

constexpr std::array<std::uint32_t, 32> ck = makeCk();

// Built from rotations and XOR only, so linear(a ^ b) equals linear(a) ^ linear(b). That is what
// lets the round tables treat the four bytes of a word separately. For example, linear(1) is
// 0x01040405.
constexpr std::uint32_t linear(std::uint32_t b)
{
    return b ^ std::rotl(b, 2) ^ std::rotl(b, 10) ^ std::rotl(b, 18) ^ std::rotl(b, 24);
}

// The round function's S-box and linear layer folded into one table per byte position. L commutes
// with rotation, so the tables for the lower three bytes are the first one rotated by 24, 16 and 8;
// keeping all four (4 KiB, resident in the first-level cache) saves three rotations a round.
constexpr std::array<std::array<std::uint32_t, 256>, 4> makeRoundTables()
{
    std::array<std::array<std::uint32_t, 256>, 4> tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        // The substituted byte goes to the top position, which makes this the table for x >> 24.
        // For i = 0 the S-box gives 0xd6, linear(0xd6000000) is 0x8ed55b5b, and the table for the
        // next byte holds that rotated by 24, 0x5b8ed55b.
        const std::uint32_t t = linear(std::uint32_t{sbox[i]} << 24);
        tables[0][i] = t;
        tables[1][i] = std::rotl(t, 24);
        tables[2][i] = std::rotl(t, 16);
        tables[3][i] = std::rotl(t, 8);
    }
    return tables;
}

constexpr std::array<std::array<std::uint32_t, 256>, 4> roundTables = makeRoundTables();

// Substitutes each byte in its own place. Widening to 32 bits before the shift matters: a plain
// byte would become a signed int, and one of 0x80 or more shifted by 24 would reach its sign bit.
std::uint32_t tau(std::uint32_t x)
{
    return (std::uint32_t{sbox[x >> 24]} << 24) | (std::uint32_t{sbox[(x >> 16) & 0xff]} << 16)
           | (std::uint32_t{sbox[(x >> 8) & 0xff]} << 8) | std::uint32_t{sbox[x & 0xff]};
}

// The key schedule has its own linear step, with rotations 13 and 23, so roundTables cannot be
// used here. The slower byte lookups cost little, as they run 32 times per key and not per block.
std::uint32_t keyTransform(std::uint32_t x)
{
    const std::uint32_t b = tau(x);
    return b ^ std::rotl(b, 13) ^ std::rotl(b, 23);
}

// Called 32 times per block from the block loops: it must be inlined there, or the call costs as
// much as the lookups.
[[gnu::always_inline]] inline std::uint32_t roundTransform(std::uint32_t x)
{
    // Equals linear(tau(x)): each entry already holds the linear step of one substituted byte in
    // its position, and XOR joins the four parts.
    return roundTables[0][x >> 24] ^ roundTables[1][(x >> 16) & 0xff] ^ roundTables[2][(x >> 8) & 0xff]
           ^ roundTables[3][x & 0xff];
}

// Put together byte by byte, so it works at any alignment and gives the same word on hosts of
// either byte order.
[[gnu::always_inline]] inline std::uint32_t loadBigEndian(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

[[gnu::always_inline]] inline void storeBigEndian(std::uint32_t value, std::uint8_t* p)
{
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
}

} // namespace

void Sm4Engine::init(bool /*forEncryption*/, std::span<const std::uint8_t> key)
{
    if (key.size() != keySize) {
        throw ArgumentError(QStringLiteral("SM4 requires a 16-byte KeyParameter"));
    }
    std::array<std::uint32_t, 4> k{};
    for (std::size_t i = 0; i < 4; ++i) {
        k[i] = loadBigEndian(key.data() + 4 * i) ^ fk[i];
    }
    // k is a sliding window over the last four words. Each new word is both the round key and the
    // newest entry of the window, so the round keys can only be computed in order.
    for (std::size_t i = 0; i < 32; ++i) {
        const std::uint32_t next = k[0] ^ keyTransform(k[1] ^ k[2] ^ k[3] ^ ck[i]);
        m_roundKeys[i] = next;
        k = {k[1], k[2], k[3], next};
    }
    m_isInitialized = true;
}

std::size_t Sm4Engine::processBlock(std::span<const std::uint8_t> in,
                                    std::size_t inOffset,
                                    std::span<std::uint8_t> out,
                                    std::size_t outOffset) const
{
    if (!m_isInitialized) {
        throw StateError(QStringLiteral("SM4 is not initialized"));
    }
    // The offset is compared with the size before the subtraction, because the sizes are unsigned:
    // a 10-byte buffer with offset 12 would otherwise wrap to a huge remainder and pass.
    if (inOffset > in.size() || in.size() - inOffset < blockSize || outOffset > out.size()
        || out.size() - outOffset < blockSize) {
        throw ArgumentError(QStringLiteral("SM4 input or output buffer is too short"));
    }
    encryptBlock(in.data() + inOffset, out.data() + outOffset);
    return blockSize;
}

void Sm4Engine::encryptBlocks(const void* engine, std::size_t length, std::uint8_t* dst, const std::uint8_t* src)
{
    // The type is lost in the void pointer and m_isInitialized is not consulted, so the caller
    // must pass an Sm4Engine on which init has succeeded.
    const auto* self = static_cast<const Sm4Engine*>(engine);
    std::size_t offset = 0;
    // GCM's counter blocks are independent: four at a time keep the table lookups of one block from
    // waiting on another's, which is where a single block spends its time.
    for (; offset + 4 * blockSize <= length; offset += 4 * blockSize) {
        self->encryptFourBlocks(src + offset, dst + offset);
    }
    // Takes the blocks left over from the groups of four: a length of 112 is seven blocks, one
    // group and three single ones. Each group or block is loaded whole before it is stored, so dst
    // may equal src.
    for (; offset + blockSize <= length; offset += blockSize) {
        self->encryptBlock(src + offset, dst + offset);
    }
}

void Sm4Engine::encryptFourBlocks(const std::uint8_t* in, std::uint8_t* out) const noexcept
{
    // Named words rather than an indexed array: the compiler keeps all sixteen in registers only
    // when no round has to compute which word it updates.
    std::uint32_t a0 = loadBigEndian(in), a1 = loadBigEndian(in + 4), a2 = loadBigEndian(in + 8),
                  a3 = loadBigEndian(in + 12);
    std::uint32_t b0 = loadBigEndian(in + 16), b1 = loadBigEndian(in + 20), b2 = loadBigEndian(in + 24),
                  b3 = loadBigEndian(in + 28);
    std::uint32_t c0 = loadBigEndian(in + 32), c1 = loadBigEndian(in + 36), c2 = loadBigEndian(in + 40),
                  c3 = loadBigEndian(in + 44);
    std::uint32_t d0 = loadBigEndian(in + 48), d1 = loadBigEndian(in + 52), d2 = loadBigEndian(in + 56),
                  d3 = loadBigEndian(in + 60);
    // The four lanes share each round key but no data. Within a lane the order is fixed, since
    // a1's round needs the a0 just updated. After four rounds each word has been replaced once and
    // the names fit again, so nothing has to be shifted.
    for (std::size_t i = 0; i < 32; i += 4) {
        std::uint32_t rk = m_roundKeys[i];
        a0 ^= roundTransform(a1 ^ a2 ^ a3 ^ rk);
        b0 ^= roundTransform(b1 ^ b2 ^ b3 ^ rk);
        c0 ^= roundTransform(c1 ^ c2 ^ c3 ^ rk);
        d0 ^= roundTransform(d1 ^ d2 ^ d3 ^ rk);
        rk = m_roundKeys[i + 1];
        a1 ^= roundTransform(a2 ^ a3 ^ a0 ^ rk);
        b1 ^= roundTransform(b2 ^ b3 ^ b0 ^ rk);
        c1 ^= roundTransform(c2 ^ c3 ^ c0 ^ rk);
        d1 ^= roundTransform(d2 ^ d3 ^ d0 ^ rk);
        rk = m_roundKeys[i + 2];
        a2 ^= roundTransform(a3 ^ a0 ^ a1 ^ rk);
        b2 ^= roundTransform(b3 ^ b0 ^ b1 ^ rk);
        c2 ^= roundTransform(c3 ^ c0 ^ c1 ^ rk);
        d2 ^= roundTransform(d3 ^ d0 ^ d1 ^ rk);
        rk = m_roundKeys[i + 3];
        a3 ^= roundTransform(a0 ^ a1 ^ a2 ^ rk);
        b3 ^= roundTransform(b0 ^ b1 ^ b2 ^ rk);
        c3 ^= roundTransform(c0 ^ c1 ^ c2 ^ rk);
        d3 ^= roundTransform(d0 ^ d1 ^ d2 ^ rk);
    }
    // The standard's reverse transform, block by block.
    const std::array<std::uint32_t, 16> words = {a3, a2, a1, a0, b3, b2, b1, b0, c3, c2, c1, c0, d3, d2, d1, d0};
    for (std::size_t w = 0; w < words.size(); ++w) {
        storeBigEndian(words[w], out + 4 * w);
    }
}

// The same rounds as in encryptFourBlocks for a single block; a change to one has to be made in
// the other. All four words are loaded before the first store, which is what allows in and out to
// be the same buffer.
void Sm4Engine::encryptBlock(const std::uint8_t* in, std::uint8_t* out) const noexcept
{
    std::uint32_t x0 = loadBigEndian(in);
    std::uint32_t x1 = loadBigEndian(in + 4);
    std::uint32_t x2 = loadBigEndian(in + 8);
    std::uint32_t x3 = loadBigEndian(in + 12);
    for (std::size_t i = 0; i < 32; i += 4) {
        x0 ^= roundTransform(x1 ^ x2 ^ x3 ^ m_roundKeys[i]);
        x1 ^= roundTransform(x2 ^ x3 ^ x0 ^ m_roundKeys[i + 1]);
        x2 ^= roundTransform(x3 ^ x0 ^ x1 ^ m_roundKeys[i + 2]);
        x3 ^= roundTransform(x0 ^ x1 ^ x2 ^ m_roundKeys[i + 3]);
    }
    // The standard's reverse transform: X35, X34, X33, X32.
    storeBigEndian(x3, out);
    storeBigEndian(x2, out + 4);
    storeBigEndian(x1, out + 8);
    storeBigEndian(x0, out + 12);
}

} // namespace qv
