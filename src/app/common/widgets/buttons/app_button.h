#pragma once

#include "tap_action.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QMargins>
#include <QPushButton>

#include <chrono>
#include <optional>

namespace qv {

class BusySpinner;
class Clock;
class TapGuard;

enum class AppButtonVariant
{
    Text,         // flat text button
    Filled,       // filled button
    FilledIcon,   // filled button showing icon, then label
    Outlined,     // outlined button
    OutlinedIcon, // outlined button showing icon, then label
    Elevated,     // raised button
};

// Overrides of a look's defaults; anything absent keeps the look's default.
struct AppButtonStyle
{
    std::optional<QColor> backgroundColor;
    std::optional<QColor> foregroundColor;
    std::optional<QColor> borderColor;
    std::optional<double> borderWidth;
    // Absent: a pill (half the height).
    std::optional<double> cornerRadius;
    std::optional<QMargins> padding;
    std::optional<QSize> minimumSize;
    std::optional<QFont> font;
    std::optional<QSize> iconSize;
};

struct AppButtonOptions
{
    TapAction onPressed;
    AppButtonVariant variant = AppButtonVariant::Filled;
    // Content of the text, filled, outlined and elevated looks.
    QString text;
    // Content of the two icon looks.
    QIcon icon;
    QString label;
    AppButtonStyle style;
    std::chrono::milliseconds lockDuration{600};
};

// The general button. A press is accepted only when no action of this button is running and the
// lock time of the last accepted press has passed; the button is drawn disabled while its action
// runs, and enabled (but still refusing presses) while only the lock runs.
class AppButton : public QPushButton
{
    Q_OBJECT

public:
    explicit AppButton(AppButtonOptions options, QWidget* parent = nullptr);

    [[nodiscard]] AppButtonVariant variant() const
    {
        return m_options.variant;
    }

    void setOnPressed(TapAction action);
    void setContent(const QString& text);
    void setIconContent(const QIcon& icon, const QString& label);
    void setButtonStyle(const AppButtonStyle& style);

    [[nodiscard]] bool isBusy() const;

    // The icon looks: a turning arc takes the icon's place while something runs.
    void setIconSpinning(bool spinning);
    [[nodiscard]] bool isIconSpinning() const;

    // Tests: the lock is measured on this clock (nullptr: the process clock).
    void setClock(const Clock* clock);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

    // The look's colours for the current state; what paintEvent draws with.
    [[nodiscard]] QColor backgroundColor() const;
    [[nodiscard]] QColor foregroundColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] bool hasIcon() const;
    [[nodiscard]] QString shownText() const;
    [[nodiscard]] QMargins padding() const;
    [[nodiscard]] QSize iconExtent() const;
    void updateEnabled();

    AppButtonOptions m_options;
    TapGuard* m_guard;
    BusySpinner* m_iconSpinner = nullptr;
};

} // namespace qv
