#pragma once

#include "wrapper_layer.h"

#include <memory>

class QEvent;

namespace qv {

class SessionIdleTimeoutService;

// Starts the idle logout and reports user input as activity. It watches the whole application, so
// input to dialogs and pop-ups counts too, and it never takes an event away from its receiver.
// Activity: mouse button presses and releases, mouse movement with a button held, wheel turns, every
// key press and release, touch and pen contact. Hovering without a button held is not.
class SessionIdleTimeoutGuard : public WrapperLayer
{
    Q_OBJECT

public:
    explicit SessionIdleTimeoutGuard(QWidget* child, QWidget* parent = nullptr);
    ~SessionIdleTimeoutGuard() override;

    [[nodiscard]] static bool isActivity(const QEvent& event);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::shared_ptr<SessionIdleTimeoutService> m_service;
};

} // namespace qv
