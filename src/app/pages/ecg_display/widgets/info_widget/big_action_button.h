#pragma once

#include "common/widgets/buttons/app_button.h"

namespace qv {

class BusySpinner;

// One of the two large buttons of the preview column: the shared raised button with its 600 ms
// press lock, in a solid colour, faded while it may not be pressed and with a turning ring before
// its title while the command it started is pending. Sizes are design units times the scale.
class BigActionButton : public AppButton
{
    Q_OBJECT

public:
    static constexpr double naturalHeight = 136;

    BigActionButton(QColor color, QWidget* parent = nullptr);

    // Whether a press is admitted at all; a disabled button holds no action.
    void setAction(TapAction action, bool enabled);
    void setPending(bool pending);
    void setTitle(const QString& title);
    void setScale(double scale);

    [[nodiscard]] bool isPending() const
    {
        return m_pending;
    }

    [[nodiscard]] const QString& title() const
    {
        return m_title;
    }

    // The pending look shows the ring; the button's own running action counts too.
    [[nodiscard]] bool showsProgress() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
    QString m_title;
    bool m_pending = false;
    double m_scale = 1.0;
    BusySpinner* m_spinner;
};

} // namespace qv
