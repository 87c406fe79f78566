// The certificate requests of the device tab: the pending count and list, the approval into a
// ward and the rejection, one review at a time.

#include "common/apis/certificate_api.h"
#include "common/utils/user_error_text.h"
#include "common/widgets/dialogs/app_dialogs.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/dialogs/edit_frame.h"
#include "common/widgets/toast_service.h"
#include "device_list_controller.h"
#include "pending_device_certificate_approve_dialog.h"
#include "pending_device_certificate_list_dialog.h"
#include "toolkit/detach.h"
#include "toolkit/json.h"

#include <QWidget>

#include <nlohmann/json.hpp>

namespace qv {

namespace {

// Copies the requests that wait, in their received order, and leaves the input whole:
// resolvePendingCertificateTotal() compares the two sizes, so its callers must hand it the
// unfiltered list.
std::vector<DeviceCertificateRequestModel> pendingOnly(const std::vector<DeviceCertificateRequestModel>& requests)
{
    std::vector<DeviceCertificateRequestModel> pending;
    for (const DeviceCertificateRequestModel& request : requests) {
        if (request.isPendingApproval()) {
            pending.push_back(request);
        }
    }
    return pending;
}

// The topmost dialog of the window the context is in.
void closeTopmostDialog(QWidget* context)
{
    // window() of a top-level widget is the widget itself, so the context may be the window or
    // something inside it. With no context there is nothing to close.
    QWidget* window = context != nullptr ? context->window() : nullptr;
    if (window == nullptr) {
        return;
    }
    const QList<AppModalDialog*> dialogs = AppModalDialog::openDialogs(window);
    if (!dialogs.isEmpty()) {
        // One dialog is closed per call, the last of the list. A dialog opened before it stays up,
        // such as the request list under an approval.
        dialogs.last()->close();
    }
}

} // namespace

std::int64_t
DeviceListController::resolvePendingCertificateTotal(std::int64_t total,
                                                     const std::vector<DeviceCertificateRequestModel>& requests)
{
    // The server's total may reach past the received page, so it holds only while every received
    // request waits. With total 37 and 20 received, all waiting, the result is 37; if 3 of the 20
    // wait, it is 3. An empty list has equal sizes (0 and 0) and gives the total.
    const auto pending = static_cast<std::int64_t>(pendingOnly(requests).size());
    return pending == static_cast<std::int64_t>(requests.size()) ? total : pending;
}

QCoro::Task<> DeviceListController::refreshPendingCertificateCount()
{
    // The controller may be destroyed while the request runs. The guarded pointer is then null,
    // and no member may be touched after the await without testing it.
    const QPointer<DeviceListController> self(this);
    try {
        auto [total, requests] = co_await CertificateAPI::listPendingBootstrapDeviceRequests();
        if (self) {
            state.pendingCertificateCount.set(resolvePendingCertificateTotal(total, requests));
        }
    } catch (...) {
        // The bar keeps the count it had; the HTTP client has told of a transport failure.
    }
}

QCoro::Task<> DeviceListController::loadPendingCertificateRequests()
{
    // A call made during a running load returns at once and does not wait for that load's result.
    if (state.isPendingCertificateLoading.get()) {
        co_return;
    }
    const QPointer<DeviceListController> self(this);
    state.isPendingCertificateLoading.set(true);
    try {
        auto [total, requests] = co_await CertificateAPI::listPendingBootstrapDeviceRequests();
        if (!self) {
            co_return;
        }
        // The list keeps just the waiting requests, while the count is worked out from everything
        // received.
        admin::assign(state.pendingCertificateRequests, pendingOnly(requests));
        state.pendingCertificateCount.set(resolvePendingCertificateTotal(total, requests));
    } catch (...) {
        if (!self) {
            co_return;
        }
        // A failed load empties the list but leaves the count as it was.
        admin::assign(state.pendingCertificateRequests, {});
    }
    // Success and failure both come through here. The early returns skip it because the flag went
    // with the controller; any new return above must clear it, or every later load would stop at
    // the busy test.
    state.isPendingCertificateLoading.set(false);
    state.pendingCertificateRequests.refresh();
}

void DeviceListController::showPendingCertificateDialog(QWidget* context)
{
    // A QCoro task runs from the call up to its first suspension, so the loading flag is already
    // set when the dialog is built. The dialog opens without waiting for the reply.
    detach(loadPendingCertificateRequests());
    auto* dialog = new PendingDeviceCertificateListDialog(*this);
    CustomDialogOptions options;
    options.barrierDismissible = true;
    showMyCustomDialog(this->context(context), dialog->frame(), options);
}

void DeviceListController::showApprovePendingCertificateDialog(QWidget* context,
                                                               const DeviceCertificateRequestModel& request)
{
    // The callback may run long after this method has returned, so it keeps a guarded pointer and
    // its own copy of the request.
    const QPointer<DeviceListController> self(this);
    auto* dialog = new PendingDeviceCertificateApproveDialog(
        request,
        state.editWardOptions.get(),
        [self, request](std::int64_t wardId, QString displayName) -> QCoro::Task<> {
            // A lambda coroutine reads its captures from the closure, not from its own frame. The
            // approval closes the dialog while this is suspended, so no capture may be read after
            // the await.
            if (self) {
                co_await self->approvePendingCertificateRequest(request, std::move(displayName), wardId);
            }
        });
    showMyCustomDialog(this->context(context), dialog->frame());
}

QCoro::Task<bool> DeviceListController::approvePendingCertificateRequest(DeviceCertificateRequestModel request,
                                                                         QString displayName,
                                                                         std::int64_t wardId)
{
    // Zero means that no review is running. Approval and rejection share this id, and there is no
    // await between the test and the set, so a second review cannot slip in between.
    if (state.reviewingCertificateRequestId.get() != 0) {
        co_return false;
    }
    const QPointer<DeviceListController> self(this);
    state.reviewingCertificateRequestId.set(request.id);
    DeviceCertificateApproveRequest body;
    body.wardId = wardId;
    body.displayName = displayName;
    bool approved = false;
    try {
        const nlohmann::ordered_json reply =
            co_await CertificateAPI::approveDeviceCertificateRequest(std::move(body), request.id);
        if (!self) {
            // The server has answered by now, so the result is true even though no one is left to
            // reload the lists.
            co_return true;
        }
        // Set before the dialog closes and the reloads start: an exception from those later steps
        // must not be shown as a failed approval.
        approved = true;
        closeTopmostDialog(m_context);
        ToastService::success(certificateResponseMessage(reply, QStringLiteral("审批通过")), m_context);
        co_await loadPendingCertificateRequests();
        if (self) {
            co_await refreshPendingCertificateCount();
        }
        if (self) {
            // Goes back to the first page with the filters reset, so the device list is not
            // searched with the choices made before the approval.
            co_await onResetSearch();
        }
    } catch (const std::exception& error) {
        if (self && !approved) {
            ToastService::error(certificateErrorMessage(error, QStringLiteral("审批失败")), m_context);
        }
    }
    if (self) {
        // Released after the reloads, so the next review can't start until they have ended.
        state.reviewingCertificateRequestId.set(0);
    }
    co_return approved;
}

QCoro::Task<> DeviceListController::rejectPendingCertificateRequest(DeviceCertificateRequestModel request)
{
    const QPointer<DeviceListController> self(this);
    const bool confirmed = co_await confirmReject(m_context,
                                                  QStringLiteral("你确定要驳回设备「") + request.deviceSn
                                                      + QStringLiteral("」的证书申请吗？"),
                                                  QStringLiteral("确认驳回"));
    // The busy test comes after the question, since another review may have started while it was
    // open.
    if (!self || !confirmed || state.reviewingCertificateRequestId.get() != 0) {
        co_return;
    }
    state.reviewingCertificateRequestId.set(request.id);
    bool rejected = false;
    try {
        const nlohmann::ordered_json reply = co_await CertificateAPI::rejectDeviceCertificateRequest(request.id);
        if (!self) {
            co_return;
        }
        // As in the approval, marks the server's part as done, so a later exception raises no
        // failure toast.
        rejected = true;
        ToastService::success(certificateResponseMessage(reply, QStringLiteral("已驳回")), m_context);
        co_await loadPendingCertificateRequests();
        if (self) {
            co_await refreshPendingCertificateCount();
        }
    } catch (const std::exception& error) {
        if (self && !rejected) {
            ToastService::error(certificateErrorMessage(error, QStringLiteral("驳回失败")), m_context);
        }
    }
    if (self) {
        state.reviewingCertificateRequestId.set(0);
    }
}

QString DeviceListController::certificateResponseMessage(const nlohmann::ordered_json& reply, const QString& fallback)
{
    if (!reply.is_object()) {
        return fallback;
    }
    // A null "message" counts as none.
    const nlohmann::ordered_json* message = json::member(reply, "message");
    if (message == nullptr || message->is_null()) {
        message = json::member(reply, "msg");
    }
    const QString text = json::textForm(message).trimmed();
    return text.isEmpty() ? fallback : text;
}

QString DeviceListController::certificateErrorMessage(const std::exception& error, const QString& fallback)
{
    // A refusal from the certificate API brings its own text, which is shown trimmed; a blank one
    // gives way to the fallback.
    if (const auto* refusal = dynamic_cast<const AppCertificateApiException*>(&error)) {
        const QString text = refusal->message().trimmed();
        return text.isEmpty() ? fallback : text;
    }
    // A transport failure carries the network library's English; the user reads the action's text.
    const QString text = userErrorText(error, fallback, QStringLiteral("device certificate review")).trimmed();
    return text.isEmpty() ? fallback : text;
}

} // namespace qv
