#pragma once

#include "tap_action.h"

#include <QColor>
#include <QPushButton>

#include <chrono>
#include <optional>

namespace qv {

class BusySpinner;
class Clock;
class TapGuard;

struct DeviceButtonOptions
{
    TapAction onPressed;
    // Design pixels.
    double width = 120;
    double height = 40;
    // Absent: the theme's secondary colour.
    std::optional<QColor> backgroundColor;
    // Absent: no border; present: a border of 2 design pixels (width-scaled).
    std::optional<QColor> borderColor;
    QString text;
    // Label and spinner colour.
    QColor textColor = Qt::white;
    double fontSize = 16;
    QString fontFamily = QStringLiteral("SourceHanSans");
    bool enabled = true;
    // Disabled, with a spinner before the label.
    bool loading = false;
    int fontWeight = 700;
    std::chrono::milliseconds lockDuration{600};
};

// The pill-shaped action button of device cards, tables and dialogs; same guard as AppButton.
class DeviceButton : public QPushButton
{
    Q_OBJECT

public:
    explicit DeviceButton(DeviceButtonOptions options, QWidget* parent = nullptr);

    [[nodiscard]] const DeviceButtonOptions& options() const
    {
        return m_options;
    }

    void setOnPressed(TapAction action);
    void setLabel(const QString& text);
    // The caller's enabled flag; the button is also disabled while loading or busy.
    void setButtonEnabled(bool enabled);
    void setLoading(bool loading);

    [[nodiscard]] bool isBusy() const;
    [[nodiscard]] bool isSpinnerShown() const;

    // Background for the current state: grey when not enabled, loading or busy, light blue while
    // pressed, else the background colour.
    [[nodiscard]] QColor currentBackground() const;

    static inline const QColor kInactiveGrey{0xC9, 0xCD, 0xD4};
    static inline const QColor kPressedBlue{0xA8, 0xD4, 0xF5};

    // Tests: the lock is measured on this clock (nullptr: the process clock).
    void setClock(const Clock* clock);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    DeviceButtonOptions m_options;
    TapGuard* m_guard;
    BusySpinner* m_spinner;
};

} // namespace qv
