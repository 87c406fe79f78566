#pragma once

#include "toolkit/subscription.h"

#include <QPointer>
#include <QWidget>

namespace qv {

class CapsLockMonitor;

// The caps-lock symbol: an upward arrow over a bar, drawn on an 18 × 18 grid stretched to the
// widget.
class CapsLockIcon : public QWidget
{
    Q_OBJECT

public:
    explicit CapsLockIcon(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The end of a password field: a fixed slot that shows the caps-lock hint while caps lock is on,
// then the field's own trailing control (usually the PasswordVisibilityButton). The slot is there
// also while caps lock is off, so the field does not shift when the hint comes. Nothing in it
// takes the focus. Holds CapsLockMonitor::instance() while it exists.
class PasswordInputSuffix : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSlotWidth = 16;
    static constexpr int kSlotHeight = 18;

    // suffixIcon may be null; it is reparented into the suffix.
    explicit PasswordInputSuffix(QWidget* suffixIcon = nullptr, QWidget* parent = nullptr);
    ~PasswordInputSuffix() override;

    [[nodiscard]] QWidget* suffixIcon() const
    {
        return m_suffixIcon;
    }

    [[nodiscard]] bool isCapsLockHintShown() const;

private:
    void showCapsLockHint(bool on);

    QPointer<CapsLockMonitor> m_monitor;
    QWidget* m_capsLockSlot = nullptr;
    CapsLockIcon* m_capsLockIcon = nullptr;
    QWidget* m_suffixIcon = nullptr;
    Subscription m_capsLockSubscription;
};

} // namespace qv
