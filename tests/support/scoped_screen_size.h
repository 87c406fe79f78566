#pragma once

#include "common/utils/app_scale.h"

#include <QSizeF>

namespace qv::test {

// Lays widgets out as on a screen of the given size for as long as it lives; the screen's own
// size again afterwards.
class ScopedScreenSize
{
public:
    explicit ScopedScreenSize(QSizeF size)
    {
        AppScale::setScreenSize(size);
    }

    ~ScopedScreenSize()
    {
        AppScale::setScreenSize(std::nullopt);
    }

    ScopedScreenSize(const ScopedScreenSize&) = delete;
    ScopedScreenSize& operator=(const ScopedScreenSize&) = delete;
};

} // namespace qv::test
