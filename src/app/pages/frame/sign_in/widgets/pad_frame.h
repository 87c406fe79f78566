#pragma once

#include <QPixmap>
#include <QWidget>

class QLabel;
class QPropertyAnimation;

namespace qv {

class AppInputField;
class SignInController;
class SignInServerStatusPanel;

namespace sign_in {

// The wide sign-in layout: the painted backdrop and the 1180 × 760 card with title, fields,
// emergency and forgot-password buttons, server line and the "确认" pill.
class PadFrameWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kCardWidth = 1180;
    static constexpr double kCardHeight = 760;

    explicit PadFrameWidget(SignInController& controller, QWidget* parent = nullptr);

    // Height of an on-screen keyboard in logical pixels; this desktop has none, so it stays 0.
    void setKeyboardInset(double inset);
    // Top of the card in design units for a page height and keyboard inset, both in design units.
    [[nodiscard]] static double cardTop(double availableHeight, double keyboardHeight);

    [[nodiscard]] QWidget* card() const
    {
        return m_card;
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCard(bool animated);

    QWidget* m_card;
    QLabel* m_footer;
    QPropertyAnimation* m_cardMove;
    QPixmap m_backdrop;
    double m_keyboardInset = 0;
};

} // namespace sign_in

} // namespace qv
