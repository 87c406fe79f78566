#pragma once

#include "toolkit/controller.h"

#include <QCoroTask>

namespace qv {

// The controller of one open live preview, registered under the previewed device's SN as tag.
// Only its release is known here; the preview itself is built elsewhere.
class EcgDisplayController : public Controller
{
    Q_OBJECT

public:
    using Controller::Controller;

    // Releases the preview's timers, live-media link and data source once; repeated calls share the
    // first release.
    virtual QCoro::Task<> disposeRx()
    {
        co_return;
    }
};

} // namespace qv
