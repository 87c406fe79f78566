#include "ecg_review_panel.h"

#include "common/store/config_store.h"
#include "ecg_review_panel_widget.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"
#include "toolkit/service_registry.h"
#include "toolkit/subscription.h"

#include <QVBoxLayout>

namespace qv {

namespace {

// Rebuilds the panel with the channel count of each display mode the station switches to; the
// panel itself stays, and with it everything the user set in it.
class EcgReviewPanelHost : public QWidget
{
    Q_OBJECT

public:
    EcgReviewPanelHost(ReplayCacheController& controller, QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("ecgReviewPanelHost"));
        ConfigStore* config = registry().tryFind<ConfigStore>();
        const EcgDisplayMode mode = config != nullptr ? config->ecgDisplayMode.get() : EcgDisplayMode::child;
        m_panel = new EcgReviewPanel(controller, channelCount(mode));
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(m_panel);
        if (config != nullptr) {
            m_modeSubscription = config->ecgDisplayMode.listen(
                [this](const EcgDisplayMode& next) { m_panel->setChannelCount(channelCount(next)); });
        }
    }

private:
    EcgReviewPanel* m_panel;
    Subscription m_modeSubscription;
};

} // namespace

QWidget* buildEcgReviewPanel(ReplayCacheController& controller, QWidget* parent)
{
    return new EcgReviewPanelHost(controller, parent);
}

} // namespace qv

#include "ecg_review_panel.moc"
