#pragma once

#include <QImage>
#include <QWidget>

class QVariantAnimation;

namespace qv {

// Covers the sign-in form while a sign-in runs: a blurred, darkened picture of what lies behind,
// and a frosted card with three pulsing dots and "正在验证账号信息...".
class LoginWaitOverlay : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kBlurRadius = 8;

    explicit LoginWaitOverlay(QWidget* parent);

    // Phase of the 1200 ms pulse, 0 to 1.
    [[nodiscard]] double phase() const;
    // Scale of dot i (0, 1, 2) at phase t.
    [[nodiscard]] static double dotScale(int index, double phase);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void captureBackdrop();

    QVariantAnimation* m_pulse;
    QImage m_backdrop;
};

} // namespace qv
