#pragma once

#include "common/widgets/cached_layer.h"

namespace qv::test {

// Turns the copying of cached picture layers off (or on) for a scope, so a test can draw the same
// picture both ways and compare them.
class ScopedLayerCaching
{
public:
    explicit ScopedLayerCaching(bool enabled)
        : m_before(CachedLayer::isCachingEnabled())
    {
        CachedLayer::setCachingEnabled(enabled);
    }

    ~ScopedLayerCaching()
    {
        CachedLayer::setCachingEnabled(m_before);
    }

    ScopedLayerCaching(const ScopedLayerCaching&) = delete;
    ScopedLayerCaching& operator=(const ScopedLayerCaching&) = delete;

private:
    bool m_before;
};

} // namespace qv::test
