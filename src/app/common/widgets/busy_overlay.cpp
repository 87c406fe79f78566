/*
 * Adds a bare overlay widget whose visibility follows the shared BusyState value.
 */
#include "busy_overlay.h"

#include "common/store/busy_state.h"

namespace qv {

BusyOverlayHost::BusyOverlayHost(QWidget* child, QWidget* parent)
    : WrapperLayer(QStringLiteral("busyOverlayHost"), child, parent)
    , m_overlay(new QWidget(this))
    , m_showingSubscription(
          BusyState::showing().listen([this](const bool& showing) { m_overlay->setVisible(showing); }))
{
    m_overlay->setObjectName(QStringLiteral("busyOverlay"));
    m_overlay->setAttribute(Qt::WA_NoSystemBackground);
    // Applies the value already held at construction, so the start state does not wait for the
    // next change.
    m_overlay->setVisible(BusyState::showing().get());
}

} // namespace qv
