#pragma once

#include "toolkit/subscription.h"
#include "wrapper_layer.h"

namespace qv {

// The innermost layer of the root view: hosts the busy overlay above the page stack and shows it
// while BusyState says so. Nothing shows it today; a failed request dismisses it.
class BusyOverlayHost : public WrapperLayer
{
    Q_OBJECT

public:
    explicit BusyOverlayHost(QWidget* child, QWidget* parent = nullptr);

private:
    QWidget* m_overlay;
    Subscription m_showingSubscription; // ends with the host: no update reaches a deleted overlay
};

} // namespace qv
