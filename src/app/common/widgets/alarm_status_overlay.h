#pragma once

#include "wrapper_layer.h"

namespace qv {

// Shows the active device alarms over every page while a user is signed in.
class AlarmStatusOverlay : public WrapperLayer
{
    Q_OBJECT

public:
    explicit AlarmStatusOverlay(QWidget* child, QWidget* parent = nullptr)
        : WrapperLayer(QStringLiteral("alarmStatusOverlay"), child, parent)
    {
    }
};

} // namespace qv
