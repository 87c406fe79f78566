#pragma once

#include "common/entities/org/org_records.h"
#include "pages/ecg_display/preview/ecg_preview_types.h"

#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <vector>

class QLabel;

namespace qv {

class AppDialogActions;
class FieldLineEdit;

// The patient number and name of an emergency recording. Nothing when cancelled. The values of the
// last submission are offered again by the next dialog of the same emergency session only: the
// next emergency user of the station does not see the previous patient.
QCoro::Task<std::optional<EcgPreviewRecordingMetadata>> showBluetoothRecordingInfoDialog(QWidget* context,
                                                                                         std::int64_t wardId,
                                                                                         QString deviceName,
                                                                                         std::vector<WardModel> wards);

// What the next dialog starts from (tests look at it); none outside its emergency session.
[[nodiscard]] std::optional<EcgPreviewRecordingMetadata> rememberedBluetoothRecordingInfo();

namespace bluetooth_preview {

// The dialog's card: the two fields, the error line and the two buttons.
class BluetoothRecordingInfoDialog : public QWidget
{
    Q_OBJECT

public:
    BluetoothRecordingInfoDialog(const QString& deviceName,
                                 const std::optional<EcgPreviewRecordingMetadata>& initial,
                                 QWidget* parent = nullptr);

    [[nodiscard]] FieldLineEdit* patientNumberField() const
    {
        return m_patientNumber;
    }

    [[nodiscard]] FieldLineEdit* patientNameField() const
    {
        return m_patientName;
    }

    [[nodiscard]] QString errorText() const;

    // The metadata of the fields, or the message that keeps the dialog open.
    [[nodiscard]] std::optional<EcgPreviewRecordingMetadata> submit();

signals:
    void submitted(const EcgPreviewRecordingMetadata& metadata);
    void cancelled();

private:
    FieldLineEdit* m_patientNumber;
    FieldLineEdit* m_patientName;
    QLabel* m_error;
};

} // namespace bluetooth_preview

} // namespace qv
