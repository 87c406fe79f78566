/*
 * Shows the waiting certificate requests as a table and lets each be approved or rejected, keeping
 * no copy of the list itself. The rows are drawn from the controller's state: syncRows() rebuilds
 * them all whenever the requests or the id of the running review change, and the loading flag goes
 * straight to the table. A button press travels the other way, to the controller, and its effect
 * comes back through that same state. Small painted widgets serve the cells: a badge for the
 * status, a spinner for the row under review, and a triangle drawn by one helper for both the
 * badge and the standalone icon.
 */
#include "pending_device_certificate_list_dialog.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/utils/date_util.h"
#include "common/widgets/busy_spinner.h"
#include "common/widgets/buttons/device_button.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/dialogs/edit_frame.h"
#include "common/widgets/elided_label.h"
#include "common/widgets/table/table_shell.h"
#include "device_list_controller.h"
#include "pages/admin_center/admin_widgets.h"
#include "toolkit/detach.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace qv {

namespace {

// The cells refer to these columns by index, 0 for the serial up to 4 for the actions, and
// syncRows() adds them in the same order. Moving or inserting a column means changing those
// indexes too.
const std::vector<TableColumns>& requestColumns()
{
    static const std::vector<TableColumns> columns = {
        {QStringLiteral("设备SN"), 4, 0},
        {QStringLiteral("申请时间"), 4, 0},
        {QStringLiteral("来源"), 2, 0},
        {QStringLiteral("状态"), 2, 0},
        {QStringLiteral("操作"), 5, 0},
    };
    return columns;
}

const QColor kRejectGrey{0x9A, 0xA0, 0xA6};

bool canReview(const DeviceCertificateRequestModel& request)
{
    return request.isPendingApproval();
}

// All measures are fractions of the shorter side, counted from the top left corner, so a box that
// isn't square leaves its spare room at the right or the bottom. With a side of 24 the tip is at
// (12, 1.44) and the base runs from x 0.72 to 23.28 at y 22.08. The painter's pen and brush are
// left changed.
void paintWarningTriangle(QPainter& painter, const QRectF& box, const QColor& color)
{
    const double side = std::min(box.width(), box.height());
    const QPointF o = box.topLeft();
    QPainterPath triangle;
    triangle.moveTo(o + QPointF(side / 2, side * 0.06));
    triangle.lineTo(o + QPointF(side * 0.97, side * 0.92));
    triangle.lineTo(o + QPointF(side * 0.03, side * 0.92));
    triangle.closeSubpath();
    // The outline has the fill's colour and round joins, which is what softens the three corners.
    painter.setPen(QPen(color, side * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(color);
    painter.drawPath(triangle);
    painter.setPen(QPen(Qt::white, side * 0.11, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(o + QPointF(side / 2, side * 0.38), o + QPointF(side / 2, side * 0.62));
    // With the round cap a single point comes out as a dot as wide as the stroke above it.
    painter.drawPoint(o + QPointF(side / 2, side * 0.78));
}

// The rounded amber badge of a request that needs a second look. The status column is narrow,
// so the badge scales down as a whole when its cell is smaller than it: cut, its label would
// hide the very word that asks for care.
class WarningBadge : public QWidget
{
public:
    WarningBadge()
    {
        setObjectName(QStringLiteral("certificateWarningBadge"));
        setToolTip(kCertificateWarningNotice);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Kept as a member because naturalSize() measures with it and paintEvent() draws with it;
        // two different fonts would make the label miss its space.
        m_font = font();
        m_font.setBold(true);
        m_font.setPixelSize(std::max(11, px(AppScale::sp(16))));
        m_padding = QMarginsF(AppScale::w(10), AppScale::gap(4, 2), AppScale::w(10), AppScale::gap(4, 2));
        m_iconSide = AppScale::balanced(18, 12, 18);
        m_spacing = AppScale::w(6);
    }

    [[nodiscard]] QSize sizeHint() const override
    {
        // Rounding can make the hint slightly smaller than the natural size, such as 101 for
        // 101.4. The scaling in paintEvent() absorbs the difference.
        return naturalSize().toSize();
    }

    // Lets a layout squeeze the badge below its hint, which is the case the scaling in
    // paintEvent() handles.
    [[nodiscard]] QSize minimumSizeHint() const override
    {
        return {0, 0};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const QSizeF natural = naturalSize();
        // The tighter direction decides, and 1.0 keeps the badge from growing. A natural size of
        // 120 by 28 in a cell of 90 by 28 gives 0.75, so it is drawn 90 by 21.
        const double factor = std::min({1.0, width() / natural.width(), height() / natural.height()});
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Moves before scaling, so the centring offset counts in widget units: 0 and 3.5 for that
        // same badge. Everything after this is drawn in natural coordinates.
        painter.translate((width() - natural.width() * factor) / 2, (height() - natural.height() * factor) / 2);
        painter.scale(factor, factor);

        QColor fill = kCertificateWarningAmber;
        fill.setAlphaF(0.16);
        QColor border = kCertificateWarningAmber;
        border.setAlphaF(0.6);
        painter.setPen(QPen(border, 1));
        painter.setBrush(fill);
        const QRectF badge(QPointF(), natural);
        const double radius = badge.height() / 2.0;
        painter.drawRoundedRect(badge.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);

        const double iconTop = (natural.height() - m_iconSide) / 2;
        paintWarningTriangle(
            painter, QRectF(m_padding.left(), iconTop, m_iconSide, m_iconSide), kCertificateWarningAmber);
        // Needed after the triangle, which leaves its white pen set on the painter.
        painter.setPen(kCertificateWarningText);
        painter.setFont(m_font);
        const double textLeft = m_padding.left() + m_iconSide + m_spacing;
        painter.drawText(QRectF(textLeft, 0, natural.width() - textLeft - m_padding.right(), natural.height()),
                         Qt::AlignVCenter | Qt::AlignLeft,
                         label());
    }

private:
    static QString label()
    {
        return QStringLiteral("警告待审批");
    }

    // The size at full scale, used for both the hint and the painting. With side paddings of 10,
    // an icon of 18, a gap of 6 and a label 80 wide, the width is 124. The height takes the taller
    // of icon and text line: 21 with paddings of 4 gives 29.
    [[nodiscard]] QSizeF naturalSize() const
    {
        const QFontMetricsF metrics(m_font);
        const double content = std::max(m_iconSide, metrics.height());
        return {m_padding.left() + m_iconSide + m_spacing + metrics.horizontalAdvance(label()) + m_padding.right(),
                m_padding.top() + content + m_padding.bottom()};
    }

    QFont m_font;
    QMarginsF m_padding;
    double m_iconSide = 0;
    double m_spacing = 0;
};

// Equal stretches on both sides keep the content at its own width in the middle. The layout makes
// the content a child of the box, so both are deleted together.
QWidget* centred(QWidget* content)
{
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    layout->addWidget(content);
    layout->addStretch(1);
    return box;
}

} // namespace

CertificateWarningIcon::CertificateWarningIcon(QColor color, int side, QWidget* parent)
    : QWidget(parent)
    , m_color(std::move(color))
{
    setFixedSize(side, side);
}

void CertificateWarningIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintWarningTriangle(painter, QRectF(rect()), m_color);
}

ReviewSpinner::ReviewSpinner(QWidget* parent)
    : QWidget(parent)
    , m_spinner(new BusySpinner(this))
{
    setObjectName(QStringLiteral("reviewSpinner"));
    const int side = px(AppScale::balanced(24, 16, 24));
    setFixedSize(side, side);
    m_spinner->setSpinning(true);
}

bool ReviewSpinner::isTurning() const
{
    return m_spinner->isSpinning();
}

// The spinner draws through this widget's painter. The colour is read from the current theme at
// each paint, and the last argument grows with the width: 24 gives 2.88.
void ReviewSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    m_spinner->paint(painter, QRectF(rect()), AppTheme::current().colors.primary, width() * 0.12);
}

QString PendingDeviceCertificateListDialog::sourceLabel(const DeviceCertificateRequestModel& request)
{
    const bool bootstrap =
        request.registerSource.has_value() && request.registerSource->trimmed().toLower() == QLatin1String("bootstrap");
    // Either sign is enough for "出厂": the register source, compared without outer spaces or case,
    // so " Bootstrap " counts, or a fingerprint that is present, whatever its content.
    return bootstrap || request.bootstrapFingerprint.has_value() ? QStringLiteral("出厂") : QStringLiteral("注册");
}

// Matches the exact spelling. A status not listed here comes back unchanged, so the table shows
// its raw text rather than an empty cell.
QString PendingDeviceCertificateListDialog::statusLabel(const QString& status)
{
    if (status == QLatin1String("pending_approval")) {
        return QStringLiteral("待审批");
    }
    if (status == QLatin1String("warning_pending_approval")) {
        return QStringLiteral("警告待审批");
    }
    if (status == QLatin1String("approved")) {
        return QStringLiteral("已通过");
    }
    if (status == QLatin1String("rejected")) {
        return QStringLiteral("已驳回");
    }
    return status;
}

PendingDeviceCertificateListDialog::PendingDeviceCertificateListDialog(DeviceListController& controller,
                                                                       QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("pendingDeviceCertificateListDialog"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(AppScale::gap(16, 8)));

    admin::AdminTableOptions options;
    // The table gets every waiting request at once, so there is nothing to page through.
    options.showPager = false;
    options.rowHeight = 54;
    options.emptyText = QStringLiteral("暂无待审批设备");
    m_table = new admin::AdminTable(requestColumns(), QStringLiteral("pendingCertificate"), options);
    column->addWidget(m_table, 1);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    DeviceButtonOptions cancel;
    cancel.text = QStringLiteral("取消");
    cancel.backgroundColor = kRejectGrey;
    cancel.width = 120;
    cancel.height = 46;
    // The callback is stored with the button, so it holds a guarded pointer and does nothing once
    // the dialog is gone.
    const QPointer<PendingDeviceCertificateListDialog> self(this);
    cancel.onPressed = [self] {
        if (self) {
            AppModalDialog::closeEnclosing(self);
        }
    };
    auto* cancelButton = new DeviceButton(cancel);
    cancelButton->setObjectName(QStringLiteral("pendingCertificateCancelButton"));
    actions->addWidget(cancelButton);
    column->addLayout(actions);

    EditFrameOptions frameOptions;
    frameOptions.showActions = false;
    m_frame = editFrame(this, QStringLiteral("待审批证书设备"), 820, 1300, std::move(frameOptions));
    m_frame->setObjectName(QStringLiteral("pendingCertificateListFrame"));

    // The table has to exist by now, since each listener writes to it. The rows depend on two
    // values: a change of the reviewing id alone must also swap buttons for a spinner or back.
    DeviceListState& state = m_controller.state;
    m_subscriptions.push_back(
        state.isPendingCertificateLoading.listen([this](bool loading) { m_table->setLoading(loading); }));
    m_subscriptions.push_back(state.pendingCertificateRequests.listen([this](const auto&) { syncRows(); }));
    m_subscriptions.push_back(state.reviewingCertificateRequestId.listen([this](const auto&) { syncRows(); }));
    // The listeners are for later changes; these two calls bring the table to the state as it
    // stands when the dialog opens.
    m_table->setLoading(state.isPendingCertificateLoading.get());
    syncRows();
}

// Members are destroyed before the QWidget base deletes its children, so m_subscriptions goes
// ahead of the child widgets its callbacks write to.
PendingDeviceCertificateListDialog::~PendingDeviceCertificateListDialog() = default;

QWidget* PendingDeviceCertificateListDialog::statusCell(const DeviceCertificateRequestModel& request) const
{
    const std::vector<TableColumns>& columns = requestColumns();
    if (request.isWarningPendingApproval()) {
        return buildTableWidget(new WarningBadge, columns[3]);
    }
    return admin::textCell(statusLabel(request.status), columns[3]);
}

// Picks one of three contents, in this order: a dash if the request can't be reviewed, the spinner
// if its review is running, otherwise the two buttons. While request 7 is under review, its row
// turns and a waiting request 8 shows both buttons disabled; with the id back at 0 they are
// enabled again.
QWidget* PendingDeviceCertificateListDialog::actionCell(const DeviceCertificateRequestModel& request, int row)
{
    const std::vector<TableColumns>& columns = requestColumns();
    if (!canReview(request)) {
        TableDataOptions grey;
        grey.fontColor = kRejectGrey;
        return buildTableData(QStringLiteral("-"), columns[4], grey);
    }
    const std::int64_t reviewing = m_controller.state.reviewingCertificateRequestId.get();
    if (reviewing == request.id) {
        return buildTableWidget(centred(new ReviewSpinner), columns[4]);
    }
    // The press callbacks check the controller through a guarded pointer and carry their own copy
    // of the request, since the list they were built from may be replaced.
    const QPointer<DeviceListController> controller(&m_controller);
    const QPointer<PendingDeviceCertificateListDialog> self(this);
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(px(AppScale::w(16)));
    layout->addStretch(1);

    DeviceButtonOptions approve;
    approve.text = QStringLiteral("审批");
    approve.width = 100;
    approve.height = 40;
    approve.backgroundColor = AppTheme::current().colors.primary;
    // Both buttons wait for the id to return to 0, so this dialog starts one review at a time.
    approve.enabled = reviewing == 0;
    approve.onPressed = [controller, self, request] {
        if (controller) {
            controller->showApprovePendingCertificateDialog(self, request);
        }
    };
    auto* approveButton = new DeviceButton(approve);
    // The number is the row's position in the list, from 0, not the request's id, so the same
    // request can get another name after a rebuild.
    approveButton->setObjectName(QStringLiteral("approveButton%1").arg(row));
    layout->addWidget(approveButton);

    DeviceButtonOptions reject;
    reject.text = QStringLiteral("驳回");
    reject.width = 100;
    reject.height = 40;
    reject.backgroundColor = kRejectGrey;
    reject.enabled = reviewing == 0;
    // Detached: the review rebuilds the rows, and with them this button.
    reject.onPressed = [controller, request] {
        if (controller) {
            detach(controller->rejectPendingCertificateRequest(request));
        }
    };
    auto* rejectButton = new DeviceButton(reject);
    rejectButton->setObjectName(QStringLiteral("rejectButton%1").arg(row));
    layout->addWidget(rejectButton);
    layout->addStretch(1);
    return buildTableWidget(box, columns[4]);
}

// Makes new widgets for all rows on each call, so no pointer to a cell or button should be kept
// across a change of state. An empty list gives no rows, and the table has its own text for that.
void PendingDeviceCertificateListDialog::syncRows()
{
    const std::vector<TableColumns>& columns = requestColumns();
    std::vector<std::vector<QWidget*>> rows;
    int index = 0;
    for (const DeviceCertificateRequestModel& request : m_controller.state.pendingCertificateRequests.get()) {
        std::vector<QWidget*> cells;
        cells.push_back(admin::textCell(request.deviceSn, columns[0]));
        cells.push_back(admin::textCell(dateutil::formatTimeIso(request.createTime), columns[1]));
        cells.push_back(admin::textCell(sourceLabel(request), columns[2]));
        cells.push_back(statusCell(request));
        // The index moves on once per request, which keeps the button names in step with the rows.
        cells.push_back(actionCell(request, index++));
        rows.push_back(std::move(cells));
    }
    m_table->setRows(std::move(rows));
}

} // namespace qv
