#pragma once

#include "common/style/app_theme.h"

#include <QAbstractButton>
#include <QColor>

#include <functional>
#include <optional>

namespace qv {

enum class CheckboxTapTarget
{
    Padded,     // a 48 pixel tap target
    ShrinkWrap, // a 40 pixel tap target
};

enum class CheckboxDensity
{
    Standard,
    Compact, // 8 pixels smaller on each axis
};

struct AppCheckboxOptions
{
    bool compact = false;
    bool value = false;
    // Absent: the checkbox is disabled.
    std::function<void(bool)> onChanged;
    // 1: natural size; anything else draws the box scaled about its centre.
    double scale = 1;
    // Fill of the ticked box; absent: the theme's.
    std::optional<QColor> activeColor;
    // Absent: the theme's border for the state.
    std::optional<BorderSide> border;
    // Corner radius of the box.
    double cornerRadius = 2;
    // Absent: shrink-wrapped and compact when compact is set, else the desktop defaults (padded,
    // compact density).
    std::optional<CheckboxTapTarget> tapTarget;
    std::optional<CheckboxDensity> density;
};

// The styled checkbox. It holds no value of its own: a click reports the opposite value through
// onChanged, and the owner sets the new value.
class AppCheckbox : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr double kBoxSize = 18;

    explicit AppCheckbox(AppCheckboxOptions options, QWidget* parent = nullptr);

    [[nodiscard]] bool value() const
    {
        return m_options.value;
    }

    void setValue(bool value);
    void setOnChanged(std::function<void(bool)> onChanged);

    // The tap target's side in logical pixels.
    [[nodiscard]] int tapTargetSide() const;

    // The box as drawn, in widget coordinates (after the scale).
    [[nodiscard]] QRectF boxRect() const;

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppCheckboxOptions m_options;
};

} // namespace qv
