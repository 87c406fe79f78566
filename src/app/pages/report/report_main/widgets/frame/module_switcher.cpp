/*
 * Shows the report modules as segments in one painted track and moves a thumb behind the one named
 * by the page state. A tap changes nothing here directly: it calls the controller, and the
 * listener on the module state then runs sync(). That starts two animations, one writing the
 * thumb's position and one the progress of the label change, and both ask for a repaint.
 * paintEvent() draws track, thumb and labels from those two numbers, while the ink wells laid over
 * the segments take the taps.
 */
#include "module_switcher.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "global/global.h"
#include "pages/report/report_main/controller/report_main_controller.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

const QColor kTrack{0xEE, 0xF0, 0xF6};
const QColor kLabelSelected{0x1F, 0x25, 0x33};
const QColor kLabelOther{0x8A, 0x90, 0x9C};

QString moduleKey(ReportModule module)
{
    return module == ReportModule::replay ? QStringLiteral("replay") : QStringLiteral("stagedReport");
}

} // namespace

std::vector<ReportModule> ReportModuleSwitcher::entries()
{
    std::vector<ReportModule> shown{ReportModule::stagedReport};
    if (!Global::isSimpleEdition()) {
        shown.push_back(ReportModule::replay);
    }
    return shown;
}

int ReportModuleSwitcher::selectedIndexFor(const std::vector<ReportModule>& entries, ReportModule module)
{
    const auto found = std::find(entries.begin(), entries.end(), module);
    // An empty list ends here too, so the clamp below is not reached with an upper bound of -1.
    if (found == entries.end()) {
        return 0;
    }
    return std::clamp(static_cast<int>(found - entries.begin()), 0, static_cast<int>(entries.size()) - 1);
}

ReportModuleSwitcher::ReportModuleSwitcher(ReportMainController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(&controller)
    , m_entries(entries())
    , m_slide(new QVariantAnimation(this))
    , m_labelStyle(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("reportModuleSwitcher"));
    const double trackWidth = m_entries.size() > 1 ? 430 : 220;
    setFixedSize(px(AppScale::w(trackWidth)), px(AppScale::h(64)));

    m_slide->setDuration(180);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    // The thumb's index is fractional while it slides: 0.5 puts it halfway between the first and
    // second segment.
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_thumbIndex = value.toDouble();
        update();
    });
    m_labelStyle->setDuration(160);
    m_labelStyle->setEasingCurve(QEasingCurve::OutQuad);
    m_labelStyle->setStartValue(0.0);
    m_labelStyle->setEndValue(1.0);
    connect(m_labelStyle, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_styleProgress = value.toDouble();
        update();
    });

    const QPointer<ReportModuleSwitcher> self(this);
    for (const ReportModule module : m_entries) {
        auto* segment = new DebouncedInkWell(
            new QWidget, DebouncedInkWellOptions{.throttle = std::chrono::milliseconds(200)}, this);
        segment->setObjectName(QStringLiteral("reportModuleSegment-") + moduleKey(module));
        // Both pointers are checked when the tap arrives, because the switcher or the controller
        // may be gone by then.
        segment->setOnTap([self, module] {
            if (self && self->m_controller) {
                self->m_controller->switchModule(module);
            }
        });
        m_segments.push_back(segment);
    }

    // The first selection is taken over without animation. Equal selected and previous indices
    // make labelEmphasis() give 1 for the chosen label.
    m_selected = selectedIndexFor(m_entries, controller.state().module_.get());
    m_previous = m_selected;
    m_thumbIndex = m_selected;
    m_moduleSubscription = controller.state().module_.listen([this](const ReportModule&) { sync(); });
}

ReportModuleSwitcher::~ReportModuleSwitcher() = default;

DebouncedInkWell* ReportModuleSwitcher::segment(int index) const
{
    return index >= 0 && index < static_cast<int>(m_segments.size()) ? m_segments[static_cast<std::size_t>(index)]
                                                                     : nullptr;
}

void ReportModuleSwitcher::setDurations(std::chrono::milliseconds slide, std::chrono::milliseconds labelStyle)
{
    m_slide->setDuration(static_cast<int>(slide.count()));
    m_labelStyle->setDuration(static_cast<int>(labelStyle.count()));
}

void ReportModuleSwitcher::sync()
{
    if (!m_controller) {
        return;
    }
    const int selected = selectedIndexFor(m_entries, m_controller->state().module_.get());
    // A notification that leads to the same segment must not restart the animations.
    if (selected == m_selected) {
        return;
    }
    m_previous = m_selected;
    m_selected = selected;
    m_slide->stop();
    // The slide starts from where the thumb is drawn now, so a change halfway does not make it
    // jump: at 0.6 on the way to 1, a return to 0 runs from 0.6.
    m_slide->setStartValue(m_thumbIndex);
    m_slide->setEndValue(static_cast<double>(selected));
    m_slide->start();
    m_labelStyle->stop();
    m_styleProgress = 0;
    m_labelStyle->start();
    update();
}

double ReportModuleSwitcher::segmentWidth() const
{
    // At least one segment is assumed, to avoid a division by zero.
    return static_cast<double>(width()) / static_cast<double>(std::max<std::size_t>(1, m_entries.size()));
}

QRectF ReportModuleSwitcher::thumbRectAt(double index) const
{
    const double segment = segmentWidth();
    // The lower bound is itself capped at the segment's width, since std::clamp needs its low
    // bound not to exceed the high one. At scale 1, a 430 wide track gives segments of 215 and a
    // thumb of 203, which leaves 6 on each side.
    const double thumbWidth = std::clamp(segment - AppScale::w(12), std::min(AppScale::w(80), segment), segment);
    return {segment * index + AppScale::w(6), AppScale::h(5), thumbWidth, AppScale::h(54)};
}

QRectF ReportModuleSwitcher::thumbRect() const
{
    return thumbRectAt(m_thumbIndex);
}

double ReportModuleSwitcher::labelEmphasis(int index) const
{
    // The selected index is tested first because at rest it can equal the previous one. During a
    // change the two labels mirror each other: at progress 0.25 the new one has 0.25 and the old
    // one 0.75.
    if (index == m_selected) {
        return m_selected == m_previous ? 1.0 : m_styleProgress;
    }
    if (index == m_previous) {
        return 1.0 - m_styleProgress;
    }
    return 0;
}

void ReportModuleSwitcher::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const double segment = segmentWidth();
    for (std::size_t i = 0; i < m_segments.size(); ++i) {
        // Each boundary is converted by the same expression for both neighbours, so segments meet
        // without a gap or an overlap.
        const int left = px(segment * static_cast<double>(i));
        const int right = px(segment * static_cast<double>(i + 1));
        m_segments[i]->setGeometry(left, 0, right - left, height());
    }
}

void ReportModuleSwitcher::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect());
    QPainterPath trackShape;
    trackShape.addRoundedRect(track, track.height() / 2, track.height() / 2);
    painter.fillPath(trackShape, kTrack);

    const QRectF thumb = thumbRect();
    const double radius = thumb.height() / 2;
    // Three faint shapes overlap into a soft shadow, darkest next to the thumb where they all lie.
    // Ring 3 reaches 3 pixels out at the sides, 1.5 above and 4.5 below, because each is shifted
    // down by 1.5.
    for (int ring = 3; ring >= 1; --ring) {
        QPainterPath shadow;
        shadow.addRoundedRect(thumb.adjusted(-ring, -ring + 1.5, ring, ring + 1.5), radius + ring, radius + ring);
        painter.fillPath(shadow, QColor(0x1F, 0x25, 0x33, 8));
    }
    QPainterPath thumbShape;
    thumbShape.addRoundedRect(thumb, radius, radius);
    painter.fillPath(thumbShape, Qt::white);

    const double segment = segmentWidth();
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const double emphasis = labelEmphasis(static_cast<int>(i));
        // The colour blends smoothly, but the weight has just two steps and changes at the
        // midpoint.
        painter.setFont(AppTheme::font(AppScale::sp(24), emphasis >= 0.5 ? QFont::Bold : QFont::Normal));
        painter.setPen(mixOpaque(kLabelOther, kLabelSelected, emphasis));
        painter.drawText(QRectF(segment * static_cast<double>(i), 0, segment, track.height()),
                         Qt::AlignCenter,
                         reportModuleLabel(m_entries[i]));
    }
}

} // namespace qv
