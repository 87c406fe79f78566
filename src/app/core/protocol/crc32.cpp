/*
 * Computes a CRC-32 eight bytes per step from tables built on first use, then finishes the
 * remaining bytes one at a time. compute and table share one set of tables, whose first row also
 * serves the byte-wise tail.
 */
#include "crc32.h"

#include <cstring>

namespace qv {

namespace {

constexpr std::uint32_t polynomial = 0xEDB88320u;

// Slicing-by-8 tables: row 0 is the classic byte table, row k advances a byte k positions further.
// They give the same values as the byte-wise loop, eight bytes per step.
struct SlicingTables
{
    std::array<std::array<std::uint32_t, 256>, 8> rows{};

    SlicingTables()
    {
        for (std::uint32_t i = 0; i < 256; ++i) {
            // Eight shifts, one per bit: i = 128 reaches 1 after seven, and the eighth gives
            // 0xEDB88320.
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1u) ? (c >> 1) ^ polynomial : (c >> 1);
            }
            rows[0][i] = c;
        }
        for (std::size_t i = 0; i < 256; ++i) {
            for (std::size_t r = 1; r < 8; ++r) {
                const std::uint32_t previous = rows[r - 1][i];
                rows[r][i] = (previous >> 8) ^ rows[0][previous & 0xFFu];
            }
        }
    }
};

const SlicingTables& slicingTables()
{
    static const SlicingTables tables;
    return tables;
}

} // namespace

const std::array<std::uint32_t, 256>& CRC32::table()
{
    return slicingTables().rows[0];
}

std::uint32_t CRC32::compute(std::span<const std::uint8_t> bytes, std::uint32_t seed)
{
    const auto& t = slicingTables().rows;
    // Inverting the seed undoes the final inversion of an earlier result, which is what lets a
    // checksum continue.
    std::uint32_t crc = seed ^ 0xFFFFFFFFu;
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    while (n >= 8) {
        const std::uint32_t lo =
            crc
            ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
        const std::uint32_t hi =
            std::uint32_t(p[4]) | std::uint32_t(p[5]) << 8 | std::uint32_t(p[6]) << 16 | std::uint32_t(p[7]) << 24;
        // The row is the number of bytes still to follow in the block: p[0] has seven behind it
        // and uses row 7, p[7] uses row 0.
        crc = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^ t[3][hi & 0xFFu]
              ^ t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n-- > 0) {
        crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFFu];
    }
    return crc ^ 0xFFFFFFFFu;
}

} // namespace qv
