#pragma once

#include "common/widgets/cached_layer.h"
#include "toolkit/subscription.h"

#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <QCoroTask>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QLabel;

namespace qv {

class BedStatusView;
class BigActionButton;
class BlinkingDot;
class BlinkingText;
class EcgDisplayState;
class MetricCard;
struct VitalSignAlarmThresholdSettingModel;

// An action of the preview that a button runs and awaits.
using PreviewAction = std::function<QCoro::Task<>()>;

// The column on the right of a live preview: heart rate, respiration, bed state and body movement
// cards above the recording indicator and the record and impedance buttons. It shows the preview
// state and forwards the presses; whether a command is pending is read back from the state, never
// kept here. Every value listens only to what it shows and repaints alone.
class InfoWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr double columnWidth = 440;
    static constexpr double innerMargin = 16;
    static constexpr double cardGap = 30;

    struct Layout
    {
        double gap = 0;
        double actionHeight = 0;
        double cardsHeight = 0;
        double naturalCardsHeight = 0;
        double scale = 1;
        std::array<QRectF, 4> cards; // heart rate, respiration, bed, body movement
        QRectF actionArea;
    };

    // The column's layout inside its margin, for the inner size W × H.
    [[nodiscard]] static Layout computeLayout(QSizeF inner);

    InfoWidget(EcgDisplayState& state,
               PreviewAction onStartRecording,
               PreviewAction onStopRecording,
               PreviewAction onImpedanceTest,
               QWidget* parent = nullptr);
    ~InfoWidget() override;

    [[nodiscard]] const Layout& layout() const
    {
        return m_layout;
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<> startRecording();
    QCoro::Task<> stopRecording();
    QCoro::Task<> impedanceTest();

    void buildCards();
    void buildActionArea();
    void refreshHeartRate();
    void refreshRespiration();
    void refreshBed();
    void refreshBodyMovement();
    void refreshActionArea();
    void layoutColumn();
    void layoutActionArea();
    // The value shown for heart rate or respiration: none while the patient is known to be out of bed.
    [[nodiscard]] std::optional<int> maskedVital(int value) const;
    // The limits of the previewed device's ward as the threshold cache knows them now.
    [[nodiscard]] VitalSignAlarmThresholdSettingModel thresholds() const;

    EcgDisplayState& m_state;
    PreviewAction m_onStartRecording;
    PreviewAction m_onStopRecording;
    PreviewAction m_onImpedanceTest;

    Layout m_layout;
    std::array<MetricCard*, 4> m_cards{};
    BlinkingText* m_heartRate = nullptr;
    BlinkingText* m_respiration = nullptr;
    BedStatusView* m_bed = nullptr;
    BlinkingText* m_bodyMovement = nullptr;
    QWidget* m_indicator = nullptr;
    BlinkingDot* m_dot = nullptr;
    QLabel* m_duration = nullptr;
    BigActionButton* m_recordButton = nullptr;
    BigActionButton* m_impedanceButton = nullptr;
    CachedLayer m_column{CachedLayer::Cover::translucent, CachedLayer::Scaling::withinRounding};
    std::vector<Subscription> m_subscriptions;
};

} // namespace qv
