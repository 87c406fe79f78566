#pragma once

#include "device_list_state.h"
#include "pages/admin_center/admin_list_support.h"
#include "pages/admin_center/delete_failure_message.h"
#include "toolkit/controller.h"

#include <QPointer>
#include <QString>

#include <QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QWidget;

namespace qv {

// The device tab: devices of a page filtered by ward, room, number and name; add, edit and delete;
// and the device certificate requests that wait for approval, approved into a ward or rejected.
// The list operations are in device_list_controller.cpp, the certificate operations in
// device_certificate_operations.cpp.
class DeviceListController : public Controller
{
    Q_OBJECT

public:
    DeviceListController();

    void onReady() override;

    DeviceListState state;
    // The device-number and device-name search texts.
    Observable<QString> deviceNumberController;
    Observable<QString> displayNameController;

    // Where dialogs and toasts go (the page sets itself).
    void setContext(QWidget* context);

    QCoro::Task<> onResume();
    QCoro::Task<> getWards();
    QCoro::Task<> getRoomList();
    QCoro::Task<> onSearch();
    QCoro::Task<> handlePageChange(int code);
    // A page chip or the jump section: the page counted from 0.
    QCoro::Task<> onPageJump(std::int64_t pageIndex);
    QCoro::Task<> onResetSearch();
    // A ward or room chosen in the filters.
    void onWardChanged(std::int64_t wardId);
    void onRoomChanged(std::int64_t roomId);
    void setChecked(std::int64_t deviceId, bool checked);

    void onAdd(QWidget* context);
    void startEdit(const DeviceModel& device, QWidget* context);
    // The save flow of the edit dialog; closes the dialog `dialog` is shown in on success.
    QCoro::Task<> saveDevice(DeviceModel record, QPointer<QWidget> dialog);
    QCoro::Task<> deleteItem();

    [[nodiscard]] static QString formatDeleteFailureMessage(const std::optional<QString>& message)
    {
        return qv::formatDeleteFailureMessage(message, DeleteFailureLabels::rooms, true);
    }

    // The bar's count: the server's total when every received request waits for approval, else
    // the number of those that wait.
    [[nodiscard]] static std::int64_t
    resolvePendingCertificateTotal(std::int64_t total, const std::vector<DeviceCertificateRequestModel>& requests);
    QCoro::Task<> refreshPendingCertificateCount();

    // Certificate requests.
    QCoro::Task<> loadPendingCertificateRequests();
    void showPendingCertificateDialog(QWidget* context);
    void showApprovePendingCertificateDialog(QWidget* context, const DeviceCertificateRequestModel& request);
    // True when the request was approved (the approval dialog is then closed).
    QCoro::Task<bool>
    approvePendingCertificateRequest(DeviceCertificateRequestModel request, QString displayName, std::int64_t wardId);
    QCoro::Task<> rejectPendingCertificateRequest(DeviceCertificateRequestModel request);

    // The toast of a successful review: the reply's "message", else its "msg", trimmed; else the
    // fallback.
    [[nodiscard]] static QString certificateResponseMessage(const nlohmann::ordered_json& reply,
                                                            const QString& fallback);
    // The toast of a failed review: a refusal's message ("msg", else "message"), any other
    // failure's description, trimmed; else the fallback.
    [[nodiscard]] static QString certificateErrorMessage(const std::exception& error, const QString& fallback);

    // Tests shorten or watch these.
    admin::LoadingMinimum loadingMinimum;
    admin::ConfirmQuestion confirm = admin::defaultConfirmQuestion();
    // The rejection's question, answered "驳回" or not.
    admin::ConfirmQuestion confirmReject;
    admin::WardSource wardSource = admin::defaultWardSource();

private:
    QCoro::Task<> firstLoad();
    // The ward filter (held on the user's own ward unless "SuperAdmin") and the room filter; false
    // when the controller went meanwhile.
    QCoro::Task<bool> loadFilters();
    void openEditor(const DeviceModel& device, QWidget* context);
    [[nodiscard]] QWidget* context(QWidget* given) const;

    QPointer<QWidget> m_context;
};

} // namespace qv
