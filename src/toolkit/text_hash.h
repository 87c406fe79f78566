#pragma once

#include <QHashFunctions>
#include <QString>

#include <cstddef>

namespace qv {

// Hashes texts for the standard unordered containers: what devices report every second is looked
// up by SN, and an ordered map's comparisons of whole texts cost more than one hash.
struct TextHash
{
    [[nodiscard]] std::size_t operator()(const QString& text) const noexcept
    {
        return qHash(text);
    }
};

} // namespace qv
