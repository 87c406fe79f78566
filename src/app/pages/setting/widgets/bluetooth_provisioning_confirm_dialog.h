#pragma once

#include "pages/setting/models/local_wifi_credential.h"
#include "pages/setting/services/bluetooth_provisioning_service.h"

#include <QWidget>

#include <QCoroTask>

#include <optional>

class QLabel;
class QLineEdit;

namespace qv {

class AppDialogFrame;

// "确认蓝牙配网": the last look at the SSID and server address before they go to the device. Both
// fields are editable, also for a saved network.
class BluetoothProvisioningConfirmDialog : public QWidget
{
    Q_OBJECT

public:
    BluetoothProvisioningConfirmDialog(const BluetoothProvisioningDevice& device,
                                       const BluetoothProvisioningDraft& draft,
                                       QWidget* parent = nullptr);

    // Opens it modally (a tap outside does not close it); the edited draft, or none when cancelled.
    static QCoro::Task<std::optional<BluetoothProvisioningDraft>>
    ask(QWidget* context, BluetoothProvisioningDevice device, BluetoothProvisioningDraft draft);

    // Four dotted parts of one to three characters, each a whole number from 0 to 255.
    [[nodiscard]] static bool isValidServerIp(const QString& text);

    // The checked draft, or none with the error line set.
    std::optional<BluetoothProvisioningDraft> submit();

    [[nodiscard]] QString errorText() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;

signals:
    void submitted(const qv::BluetoothProvisioningDraft& draft);
    void cancelled();

private:
    bool m_isManual;
    QLineEdit* m_ssid;
    QLineEdit* m_serverIp;
    QLabel* m_error;
    AppDialogFrame* m_frame = nullptr;
};

} // namespace qv
