#pragma once

#include <QSizeF>

#include <optional>

namespace qv::plugins {

struct DisplayInfo
{
    QSizeF size;
    // The work area without task bars, when the platform reports it.
    std::optional<QSizeF> visibleSize;
};

class ScreenRetriever
{
public:
    static constexpr const char* registrarName = "screen_retriever";

    virtual ~ScreenRetriever() = default;

    [[nodiscard]] virtual std::optional<DisplayInfo> primaryDisplay() const = 0;
};

} // namespace qv::plugins
