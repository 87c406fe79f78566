/*
 * Opens the confirmation and suspends until the dialog has its result. The mute is started in the
 * confirm button's callback, not after the wait, and the result itself is not used. The service's
 * muteDialogOpen flag turns away a second request while the first is still waiting.
 */
#include "alarm_mute_confirmation.h"

#include "common/services/alarm_sound_service.h"
#include "common/store/user_store.h"
#include "common/style/app_theme.h"
#include "dialogs/app_dialog_frame.h"
#include "dialogs/app_modal_dialog.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <QLabel>
#include <QPointer>

namespace qv {

namespace {

const QString kMuteMessage =
    QStringLiteral("确认后将立即停止本客户端所有设备的报警声音，并隐藏当前报警提示和图标。接下来 60 "
                   "秒 内，新报警也不会提示；设备监测不受影响，到期后恢复正常接收报警。");

// Clears the dialog flag on every way out of the confirmation, a failure included.
struct DialogFlag
{
    QPointer<AlarmSoundService> service;

    ~DialogFlag()
    {
        if (service) {
            service->muteDialogOpen.set(false);
        }
    }
};

// Looks both services up at the moment of the call, so one that is no longer registered counts as
// no session.
bool sameSessionSignedIn(std::uint64_t generation)
{
    auto* users = registry().tryFind<UserStore>();
    auto* alarms = registry().tryFind<AlarmSoundService>();
    return users != nullptr && alarms != nullptr && users->isLogin.get() && !users->isLoggingOut()
           && alarms->sessionGeneration() == generation;
}

} // namespace

QCoro::Task<> confirmAlarmMute(QWidget* context)
{
    auto* service = registry().tryFind<AlarmSoundService>();
    if (service == nullptr || service->muteDialogOpen.get()) {
        co_return;
    }
    service->muteDialogOpen.set(true);
    // Lives in the coroutine's frame, so the flag stays set across the wait below. It is created
    // only after the early return above; otherwise a refused second request would clear the flag
    // of the dialog still open.
    const DialogFlag flag{service};
    const std::uint64_t generation = service->sessionGeneration();

    const AppThemeData& theme = AppTheme::current();
    auto* message = plainLabel(kMuteMessage, AppTheme::font(15), theme.colors.onSurface);
    message->setObjectName(QStringLiteral("alarmMuteMessage"));
    message->setWordWrap(true);

    AppDialogActionsOptions actionOptions;
    actionOptions.cancelLabel = QStringLiteral("取消");
    actionOptions.confirmLabel = QStringLiteral("确认静音");
    actionOptions.cancelKey = QStringLiteral("alarmMuteCancelButton");
    actionOptions.confirmKey = QStringLiteral("alarmMuteConfirmButton");
    actionOptions.buttonWidth = 112;
    actionOptions.buttonHeight = 36;
    actionOptions.gap = 14;
    // The buttons are built before the dialog exists, so their callbacks share this slot, which is
    // filled once the dialog is open. The QPointer in it turns null if the dialog is destroyed.
    auto dialogSlot = std::make_shared<QPointer<AppModalDialog>>();
    actionOptions.onCancel = [dialogSlot] {
        if (*dialogSlot) {
            (*dialogSlot)->close();
        }
    };
    actionOptions.onConfirm = [dialogSlot, generation] {
        // The sign-in may change while the dialog waits, so the generation taken at opening is
        // compared on the press. On a mismatch nothing is muted, but the dialog still closes.
        if (sameSessionSignedIn(generation)) {
            detach(AlarmSoundService::to().muteFor60Seconds());
        }
        if (*dialogSlot) {
            (*dialogSlot)->close(true);
        }
    };
    auto* actions = new AppDialogActions(actionOptions);

    AppDialogFrameOptions frameOptions;
    frameOptions.title = QStringLiteral("确认静音？");
    frameOptions.width = 460;
    auto* frame = new AppDialogFrame(frameOptions, message, actions);
    frame->setObjectName(QStringLiteral("alarmMuteDialog"));

    // A tap outside the dialog closes it like "取消".
    AppModalDialog* dialog = AppModalDialog::open(context, frame);
    // Without a dialog there is nothing to wait for; returning destroys the guard, so a later
    // request can ask again.
    if (dialog == nullptr) {
        co_return;
    }
    *dialogSlot = dialog;
    co_await dialog->result();
}

} // namespace qv
