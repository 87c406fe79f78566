#pragma once

#include "common/entities/org/org_records.h"
#include "toolkit/controller.h"

namespace qv {

// The upload page's controller as the home sees it: a device re-bound on the home is handed over
// so that the upload page's entry follows the binding.
class UploadMainController : public Controller
{
    Q_OBJECT

public:
    using Controller::Controller;

    virtual void syncDeviceBinding(const DeviceModel& device)
    {
        Q_UNUSED(device);
    }
};

} // namespace qv
