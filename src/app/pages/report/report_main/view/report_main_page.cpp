/*
 * Ties the report page's frame to a controller in the service registry: the constructor finds or
 * creates the controller before building the frame on it, and the destructor takes them down in
 * reverse order.
 */
#include "report_main_page.h"

#include "common/utils/app_scale.h"
#include "pages/report/report_main/controller/report_main_controller.h"
#include "pages/report/report_main/widgets/frame/frame_widget.h"
#include "toolkit/service_registry.h"

#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace qv {

ReportMainPage::ReportMainPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("reportMainPage"));
    // A controller that is already registered is reused, and the destructor then removes that one
    // too.
    if (auto* existing = registry().tryFind<ReportMainController>()) {
        m_controller = existing;
    } else {
        m_controller = &registry().put(std::make_shared<ReportMainController>());
    }
    auto* column = new QVBoxLayout(this);
    const int margin = static_cast<int>(std::lround(AppScale::r(20)));
    column->setContentsMargins(margin, margin, margin, margin);
    m_frame = new FrameWidget(*m_controller);
    column->addWidget(m_frame);
}

ReportMainPage::~ReportMainPage()
{
    // Deleted by hand because QWidget would delete its children only after this body, when the
    // controller is already gone.
    delete m_frame; // it listens to the controller's state
    m_frame = nullptr;
    // The page goes with the frame: so does its controller, closed on its way out.
    if (m_controller && registry().tryFind<ReportMainController>() == m_controller.data()) {
        registry().remove<ReportMainController>();
    }
}

void ReportMainPage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0xF5, 0xF7, 0xFA));
}

} // namespace qv
