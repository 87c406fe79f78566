#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qv {

// The SM4 block cipher of GB/T 32907-2016 (128-bit key and block, 32 rounds), forward direction only:
// it exists to sit under GCM, which never uses the inverse cipher.
class Sm4Engine
{
public:
    static constexpr std::size_t blockSize = 16;
    static constexpr std::size_t keySize = 16;

    [[nodiscard]] std::size_t getBlockSize() const
    {
        return blockSize;
    }

    // Expands the key into the 32 round keys. The direction flag is ignored: the engine always
    // encrypts. A key of other than 16 bytes throws ArgumentError and keeps earlier round keys.
    void init(bool forEncryption, std::span<const std::uint8_t> key);

    // Encrypts in[inOffset..+16) into out[outOffset..+16) and returns 16. All input is read before
    // any output is written, so in and out may be the same buffer. Throws StateError before init,
    // ArgumentError when either buffer holds fewer than 16 bytes from its offset.
    std::size_t processBlock(std::span<const std::uint8_t> in,
                             std::size_t inOffset,
                             std::span<std::uint8_t> out,
                             std::size_t outOffset) const;

    // Block function with Nettle's nettle_cipher_func signature: engine is a const Sm4Engine* that
    // has been initialised, length a multiple of 16.
    static void encryptBlocks(const void* engine, std::size_t length, std::uint8_t* dst, const std::uint8_t* src);

private:
    void encryptBlock(const std::uint8_t* in, std::uint8_t* out) const noexcept;
    void encryptFourBlocks(const std::uint8_t* in, std::uint8_t* out) const noexcept;

    std::array<std::uint32_t, 32> m_roundKeys{};
    bool m_isInitialized = false;
};

} // namespace qv
