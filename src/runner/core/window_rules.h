#pragma once

#include <cstdint>
#include <optional>

namespace qv::runner {

struct WindowRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

// The window's first rectangle in physical pixels: the logical origin and size times dpi / 96,
// each product truncated toward zero.
[[nodiscard]] WindowRect scaledWindowRect(unsigned dpi, int x, int y, int width, int height);

// Whether the title bar is to be dark, from the user's "AppsUseLightTheme" value: dark for 0,
// light for any other value, unchanged (nullopt) when the value could not be read.
[[nodiscard]] std::optional<bool> darkTitleBar(std::optional<std::uint32_t> appsUseLightTheme);

} // namespace qv::runner
