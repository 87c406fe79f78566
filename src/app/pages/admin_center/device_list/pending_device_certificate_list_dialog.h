#pragma once

#include "common/entities/cert/certificate_records.h"
#include "toolkit/subscription.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <vector>

namespace qv {

class BusySpinner;
class DeviceListController;
class EditFrame;

namespace admin {
class AdminTable;
}

// The amber of a request that needs a second look, and the dark amber of its text.
inline const QColor kCertificateWarningAmber{0xFF, 0xB8, 0x22};
inline const QColor kCertificateWarningText{0x8A, 0x5A, 0x00};
inline const QString kCertificateWarningNotice =
    QStringLiteral("该申请检测到已有有效设备证书或 bootstrap 证书已使用，请核对设备身份后再审批。");

// A warning triangle with an exclamation mark, in the given colour.
class CertificateWarningIcon : public QWidget
{
    Q_OBJECT

public:
    CertificateWarningIcon(QColor color, int side, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

// The small turning arc of a row whose review runs.
class ReviewSpinner : public QWidget
{
    Q_OBJECT

public:
    explicit ReviewSpinner(QWidget* parent = nullptr);

    [[nodiscard]] bool isTurning() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BusySpinner* m_spinner;
};

// The certificate requests that wait for approval, with "审批" and "驳回" per row. It follows the
// device tab's state: the rows change as soon as the list or the running review changes.
class PendingDeviceCertificateListDialog : public QWidget
{
    Q_OBJECT

public:
    explicit PendingDeviceCertificateListDialog(DeviceListController& controller, QWidget* parent = nullptr);
    ~PendingDeviceCertificateListDialog() override;

    // "出厂" for a factory (bootstrap) request, "注册" for any other.
    [[nodiscard]] static QString sourceLabel(const DeviceCertificateRequestModel& request);
    [[nodiscard]] static QString statusLabel(const QString& status);

    [[nodiscard]] EditFrame* frame() const
    {
        return m_frame;
    }

    [[nodiscard]] admin::AdminTable* table() const
    {
        return m_table;
    }

private:
    void syncRows();
    [[nodiscard]] QWidget* statusCell(const DeviceCertificateRequestModel& request) const;
    [[nodiscard]] QWidget* actionCell(const DeviceCertificateRequestModel& request, int row);

    DeviceListController& m_controller;
    EditFrame* m_frame = nullptr;
    admin::AdminTable* m_table = nullptr;
    std::vector<Subscription> m_subscriptions;
};

} // namespace qv
