#include "replay_review_area.h"

#include "common/utils/app_scale.h"
#include "pages/report/report_main/widgets/ecg_review_panel/ecg_review_panel.h"
#include "pages/report/report_main/widgets/ecg_view_header/ecg_view_header.h"
#include "pages/report/report_main/widgets/ecg_view_top/ecg_review_controller.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"
#include "pages/report/report_main/widgets/util/models/ecg_time_selection.h"

#include <QVBoxLayout>
#include <QWidget>

namespace qv {

namespace {

// Holds the selection the review views share; the header goes before it.
class ReplayReviewArea : public QWidget
{
    Q_OBJECT

public:
    ReplayReviewArea(ReplayCacheController& controller, QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("replayReviewArea"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        m_header = new EcgReviewHeaderBar(controller, m_selection, AppScale::h(120), 10, this);
        m_header->setObjectName(QStringLiteral("ecgReviewHeaderBar"));
        column->addWidget(m_header);
        column->addStretch(1);
        // The header does not listen to the replay cache itself: every change of it is a refresh.
        connect(&controller, &ReplayCacheController::changed, m_header, &EcgReviewHeaderBar::refresh);
        m_header->refresh();
    }

    ~ReplayReviewArea() override
    {
        delete m_header; // before the selection it shares
    }

private:
    EcgTimeSelectionNotifier m_selection;
    EcgReviewHeaderBar* m_header = nullptr;
};

} // namespace

QWidget* makeReplayReviewArea(ReplayCacheController& controller, QWidget* parent)
{
    // The station's review controller gets the whole review panel; a cache that only reports its
    // state (as in scripted checks of the frame) gets the overview header alone.
    if (auto* review = dynamic_cast<EcgReviewController*>(&controller)) {
        return buildEcgReviewPanel(*review, parent);
    }
    return new ReplayReviewArea(controller, parent);
}

} // namespace qv

#include "replay_review_area.moc"
