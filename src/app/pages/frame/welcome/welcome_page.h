#pragma once

#include "toolkit/subscription.h"

#include <QWidget>

#include <vector>

class QLabel;

namespace qv {

class AppButton;
class WelcomeController;
class WelcomeWavePanel;

// "/welcome": brand, heartbeat strip, status lines and the emergency and manual-check buttons on a
// black page with a dark vignette. Reads everything from its controller's state.
class WelcomePage : public QWidget
{
    Q_OBJECT

public:
    explicit WelcomePage(QWidget* parent = nullptr);

    // The two status lines as the state gives them now.
    [[nodiscard]] static QString statusText(const WelcomeController& controller);
    [[nodiscard]] static QString secondaryText(const WelcomeController& controller);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    WelcomeController* m_controller;
    QWidget* m_column;
    WelcomeWavePanel* m_wave;
    QWidget* m_spinner;
    QLabel* m_status;
    QLabel* m_secondary;
    AppButton* m_manualCheck;
    std::vector<Subscription> m_subscriptions;
};

} // namespace qv
