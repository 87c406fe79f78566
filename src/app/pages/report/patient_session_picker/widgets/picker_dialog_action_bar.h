#pragma once

#include "common/widgets/buttons/tap_action.h"

#include <QColor>
#include <QLinearGradient>
#include <QWidget>

#include <chrono>
#include <optional>

class QTimer;

namespace qv {

struct ActionButtonOptions
{
    QString text;
    // Design pixels.
    double width = 240;
    TapAction action;
    QColor backgroundColor;
    QColor textColor;
    std::optional<QLinearGradient> gradient;
    // Taps within this time after an accepted one are ignored; absent: no lock.
    std::optional<std::chrono::milliseconds> lockDuration;
};

// A wide action button of the picker's action bar.
class ActionButton : public QWidget
{
    Q_OBJECT

public:
    explicit ActionButton(ActionButtonOptions options, QWidget* parent = nullptr);

    [[nodiscard]] bool isLocked() const
    {
        return m_locked;
    }

    [[nodiscard]] QString text() const
    {
        return m_options.text;
    }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void handleTap();

    ActionButtonOptions m_options;
    bool m_locked = false;
    QTimer* m_lockTimer;
};

// The picker's bottom row: an optional leading view on the left, "取消" and "确认" on the right.
class PickerDialogActionBar : public QWidget
{
    Q_OBJECT

public:
    PickerDialogActionBar(const QString& cancelText,
                          const QString& confirmText,
                          TapAction onCancel,
                          TapAction onConfirm,
                          QWidget* leading = nullptr,
                          QWidget* parent = nullptr);

    [[nodiscard]] QWidget* leading() const
    {
        return m_leading;
    }

private:
    QWidget* m_leading;
};

} // namespace qv
