#pragma once

#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>

namespace qv {

// Deep copies of loosely typed lists (ward and room lists kept as variant maps). Nested lists,
// maps, hashes and byte arrays become new containers, so a change to the copy never shows in the
// original; anything else a QVariant carries (numbers, texts, times, object pointers, shared
// records) is taken over as it is, and an object pointer still points at the same object.
// Typed C++ containers need no helper: copying them already copies their elements.
[[nodiscard]] QVariant deepCopy(const QVariant& value);
[[nodiscard]] QVariantList deepCopy(const QVariantList& list);
[[nodiscard]] QVariantMap deepCopy(const QVariantMap& map);
[[nodiscard]] QVariantHash deepCopy(const QVariantHash& hash);

// A 64-bit integer as a qint64 variant: std::int64_t is long here, which QVariant has no
// constructor for and would carry as a metatype of its own, while readers of the station's variant
// maps and item data expect qint64.
[[nodiscard]] inline QVariant int64Variant(std::int64_t value)
{
    return QVariant::fromValue<qint64>(value);
}

// The pages that total items fill at pageSize a page; 0 for no items or no usable page size.
[[nodiscard]] inline std::int64_t listPageCount(std::int64_t total, std::int64_t pageSize)
{
    if (total <= 0 || pageSize <= 0) {
        return 0;
    }
    return (total + pageSize - 1) / pageSize;
}

} // namespace qv
