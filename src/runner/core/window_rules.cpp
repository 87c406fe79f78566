#include "window_rules.h"

namespace qv::runner {

WindowRect scaledWindowRect(unsigned dpi, int x, int y, int width, int height)
{
    const double scale = static_cast<double>(dpi) / 96.0;
    const auto scaled = [scale](int value) { return static_cast<int>(value * scale); };
    return {scaled(x), scaled(y), scaled(width), scaled(height)};
}

std::optional<bool> darkTitleBar(std::optional<std::uint32_t> appsUseLightTheme)
{
    if (!appsUseLightTheme) {
        return std::nullopt;
    }
    return *appsUseLightTheme == 0;
}

} // namespace qv::runner
