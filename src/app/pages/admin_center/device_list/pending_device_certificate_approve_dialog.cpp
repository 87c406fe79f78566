/*
 * Builds the form for approving one certificate request and hands the outcome to a callback given
 * by the opener. The constructor fixes the proposed ward first, then lays out the optional
 * warning, the serial, the name and the ward row, and finally wraps itself in the frame whose
 * confirm button runs confirm(). From then on selectedWardId is the link between the parts: the
 * ward row writes it and confirm() reads it. confirm() does no approving itself; it checks the
 * form and the ward, then awaits the callback with both values.
 */
#include "pending_device_certificate_approve_dialog.h"

#include "common/utils/app_scale.h"
#include "common/widgets/dialogs/edit_frame.h"
#include "common/widgets/inputs/app_dropdown.h"
#include "common/widgets/inputs/input_field.h"
#include "common/widgets/toast_service.h"
#include "pages/admin_center/admin_list_support.h"
#include "pages/admin_center/admin_widgets.h"
#include "pending_device_certificate_list_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace qv {

namespace {

// The amber box above the form of a request that needs a second look.
class WarningNotice : public QWidget
{
public:
    WarningNotice()
    {
        setObjectName(QStringLiteral("certificateWarningNotice"));
        auto* layout = new QHBoxLayout(this);
        const int padding = px(AppScale::gap(14, 8));
        layout->setContentsMargins(padding, padding, padding, padding);
        layout->setSpacing(px(AppScale::w(10)));
        layout->addWidget(
            new CertificateWarningIcon(kCertificateWarningAmber, px(AppScale::balanced(24, 16, 24))), 0, Qt::AlignTop);
        auto* text = new QLabel(kCertificateWarningNotice);
        text->setObjectName(QStringLiteral("certificateWarningNoticeText"));
        text->setWordWrap(true);
        QFont font = text->font();
        font.setPixelSize(std::max(12, px(AppScale::sp(18))));
        text->setFont(font);
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, kCertificateWarningText);
        text->setPalette(palette);
        layout->addWidget(text, 1);
        // The form body gives the notice only its hinted height: room for three wrapped lines.
        text->setMinimumHeight(text->fontMetrics().lineSpacing() * 3);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = kCertificateWarningAmber;
        fill.setAlphaF(0.14);
        QColor border = kCertificateWarningAmber;
        border.setAlphaF(0.7);
        painter.setPen(QPen(border, 1));
        painter.setBrush(fill);
        const double radius = AppScale::r(10);
        // The outline is one unit wide and centred on its path, so the rectangle moves in by half
        // a unit to keep the whole stroke inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
};

} // namespace

// Ids of 0 or below count as no ward and are skipped: with options 0, 7, 9 a "SuperAdmin" gets 7.
// The user's own ward is returned without looking for it in the options. A result of 0 makes
// confirm() refuse until a ward is chosen.
std::int64_t PendingDeviceCertificateApproveDialog::initialWardId(const std::vector<WardModel>& wardOptions)
{
    if (!admin::isSuperAdmin() && admin::profileWardId() > 0) {
        return admin::profileWardId();
    }
    for (const WardModel& ward : wardOptions) {
        if (ward.id > 0) {
            return ward.id;
        }
    }
    return 0;
}

PendingDeviceCertificateApproveDialog::PendingDeviceCertificateApproveDialog(DeviceCertificateRequestModel request,
                                                                             std::vector<WardModel> wardOptions,
                                                                             ApproveAction onApprove,
                                                                             QWidget* parent)
    : QWidget(parent)
    , m_request(std::move(request))
    , m_wardOptions(std::move(wardOptions))
    , m_onApprove(std::move(onApprove))
{
    setObjectName(QStringLiteral("pendingDeviceCertificateApproveDialog"));
    // Must come before the ward row is built, because the row takes its starting choice from here.
    // Without options no row is made, and this value is then what confirm() uses.
    selectedWardId.set(initialWardId(m_wardOptions));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(AppScale::gap(24, 12)));

    if (m_request.isWarningPendingApproval()) {
        m_notice = new WarningNotice;
        column->addWidget(m_notice);
    }

    InputFieldOptions serialOptions;
    serialOptions.readOnly = true;
    m_serial = buildInputField(100, QStringLiteral("设备SN"), serialOptions);
    m_serial->setObjectName(QStringLiteral("certificateSerialField"));
    m_serial->setLoadedText(m_request.deviceSn);
    column->addWidget(m_serial);

    InputFieldOptions nameOptions;
    // A returned text is the error, nullopt means the name is fine. The check trims first, so a
    // name of spaces alone is refused, in line with the trimmed name that confirm() passes on.
    nameOptions.validator = [](const QString& text) -> std::optional<QString> {
        if (text.trimmed().isEmpty()) {
            return QStringLiteral("请输入设备名称");
        }
        return std::nullopt;
    };
    m_name = buildInputField(100, QStringLiteral("设备名称"), nameOptions);
    m_name->setObjectName(QStringLiteral("certificateNameField"));
    m_name->setLoadedText(m_request.displayName());
    column->addWidget(m_name);

    if (!m_wardOptions.empty()) {
        QWidget* row = admin::wardChoiceRow(
            QStringLiteral("所属科室"),
            QStringLiteral("certificateWardDropdown"),
            m_wardOptions,
            selectedWardId.get(),
            admin::isSuperAdmin(),
            [this](std::int64_t id, const QString&) { selectedWardId.set(id); },
            QStringLiteral("所属科室"));
        // The helper returns the whole labelled row, so the dropdown is looked up inside it for
        // wardDropdown().
        m_ward = row->findChild<AppDropdown*>();
        column->addWidget(row);
    }

    EditFrameOptions frameOptions;
    frameOptions.onConfirm = [this]() -> QCoro::Task<> { co_await confirm(); };
    frameOptions.shrinkToContent = true;
    m_frame = editFrame(new EditFrameFormBody(this, 640), QStringLiteral("审批证书设备"), 900, 1100, frameOptions);
    m_frame->setObjectName(QStringLiteral("certificateApproveFrame"));
}

QCoro::Task<> PendingDeviceCertificateApproveDialog::confirm()
{
    // The field checks run before the ward check, so a form that fails both gets no ward toast.
    // Either early return leaves the callback uncalled.
    if (!validateInputFields(this)) {
        co_return;
    }
    if (selectedWardId.get() <= 0) {
        ToastService::error(QStringLiteral("必须选择所属科室"), this);
        co_return;
    }
    // Ward and name are read once and passed by value, so edits made while the approval runs don't
    // change what was sent. A name typed as " A1 " goes out as "A1".
    co_await m_onApprove(selectedWardId.get(), m_name->text().trimmed());
}

} // namespace qv
