#pragma once

#include "common/entities/cert/certificate_records.h"
#include "common/entities/org/org_records.h"
#include "toolkit/observable.h"

#include <QWidget>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <vector>

namespace qv {

class AppDropdown;
class EditFrame;
class InputField;

// The approval of one device certificate request: the serial (read-only), the device's name and
// the ward it joins, which only "SuperAdmin" chooses. It closes when the approval succeeds.
class PendingDeviceCertificateApproveDialog : public QWidget
{
    Q_OBJECT

public:
    // Receives the ward id and the trimmed name.
    using ApproveAction = std::function<QCoro::Task<>(std::int64_t wardId, QString displayName)>;

    PendingDeviceCertificateApproveDialog(DeviceCertificateRequestModel request,
                                          std::vector<WardModel> wardOptions,
                                          ApproveAction onApprove,
                                          QWidget* parent = nullptr);

    // The ward proposed: the user's own ward for anyone but "SuperAdmin" who has one, else the
    // first real ward of the options (sorted by name behind "未选择"), else 0.
    [[nodiscard]] static std::int64_t initialWardId(const std::vector<WardModel>& wardOptions);

    [[nodiscard]] EditFrame* frame() const
    {
        return m_frame;
    }

    [[nodiscard]] InputField* serialField() const
    {
        return m_serial;
    }

    [[nodiscard]] InputField* nameField() const
    {
        return m_name;
    }

    // Null while there are no ward options.
    [[nodiscard]] AppDropdown* wardDropdown() const
    {
        return m_ward;
    }

    // Null unless the request needs a second look.
    [[nodiscard]] QWidget* warningNotice() const
    {
        return m_notice;
    }

    Observable<std::int64_t> selectedWardId{0};

    // The confirm action: the form's checks, the ward, then the approval.
    QCoro::Task<> confirm();

private:
    DeviceCertificateRequestModel m_request;
    std::vector<WardModel> m_wardOptions;
    ApproveAction m_onApprove;
    EditFrame* m_frame = nullptr;
    QWidget* m_notice = nullptr;
    InputField* m_serial = nullptr;
    InputField* m_name = nullptr;
    AppDropdown* m_ward = nullptr;
};

} // namespace qv
