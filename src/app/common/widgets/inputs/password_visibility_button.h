#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPointer>

class QLineEdit;

namespace qv {

// The eye at the end of a password field. Shows the open eye ("显示密码") while the password is
// hidden and the struck-through eye ("隐藏密码") while it is shown. A click is the owner's cue to
// flip its flag and call setObscured; once bound to a QLineEdit with bindTo, the
// button flips itself and the field's echo mode. Never takes the focus.
class PasswordVisibilityButton : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr double kMinimumSide = 48;
    static constexpr double kHoverGrowth = 1.18;

    // iconSize in logical pixels: 18, or a size scaled from the caller's design size.
    explicit PasswordVisibilityButton(bool obscured = true, double iconSize = 18, QWidget* parent = nullptr);

    [[nodiscard]] bool isObscured() const
    {
        return m_obscured;
    }

    void setObscured(bool obscured);

    [[nodiscard]] double iconSize() const
    {
        return m_iconSize;
    }

    [[nodiscard]] bool isHovered() const
    {
        return m_hovered;
    }

    // The icon as painted now: larger and darker while hovered.
    [[nodiscard]] double currentIconSize() const;
    [[nodiscard]] QColor currentIconColor() const;

    // The side of the square button: iconSize × 1.18 + 6, but at least 48.
    [[nodiscard]] static double sideFor(double iconSize);

    // The field's echo mode follows the button from now on: hidden while obscured; a click flips it.
    void bindTo(QLineEdit* field);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void applyToField();

    bool m_obscured;
    double m_iconSize;
    bool m_hovered = false;
    QPointer<QLineEdit> m_field;
};

} // namespace qv
