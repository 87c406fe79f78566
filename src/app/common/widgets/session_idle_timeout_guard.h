#pragma once

#include "wrapper_layer.h"

namespace qv {

// Watches user input over every page for the idle logout.
class SessionIdleTimeoutGuard : public WrapperLayer
{
    Q_OBJECT

public:
    explicit SessionIdleTimeoutGuard(QWidget* child, QWidget* parent = nullptr)
        : WrapperLayer(QStringLiteral("sessionIdleTimeoutGuard"), child, parent)
    {
    }
};

} // namespace qv
