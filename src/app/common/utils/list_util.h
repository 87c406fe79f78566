#pragma once

#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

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

} // namespace qv
