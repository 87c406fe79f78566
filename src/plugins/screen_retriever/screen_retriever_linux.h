/*
 * Declares the primary-display query answered through Qt, which keeps no state between calls.
 */
#pragma once

#include "screen_retriever.h"

namespace qv::engine {
class PluginRegistrar;
}

namespace qv::plugins {

class ScreenRetrieverLinux : public ScreenRetriever
{
public:
    static void registerWith(engine::PluginRegistrar& registrar);

    [[nodiscard]] std::optional<DisplayInfo> primaryDisplay() const override;
};

} // namespace qv::plugins
