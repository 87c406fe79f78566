/*
 * Wraps a calendar in a dialog card and turns the user's choice into an awaited optional date. The
 * buttons and the calendar write to shared state and close the dialog, and the coroutine reads
 * that state once the dialog's result arrives.
 */
#include "app_date_picker.h"

#include "app_dialog_frame.h"
#include "app_modal_dialog.h"

#include <QCalendarWidget>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace qv {

QCoro::Task<std::optional<QDate>>
showAppDatePicker(QWidget* context, QDate initialDate, QDate firstDate, QDate lastDate)
{
    auto* calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("appDatePickerCalendar"));
    calendar->setDateRange(firstDate, lastDate);
    // Needs firstDate not later than lastDate, as std::clamp requires. With 1 to 31 May, 3 June
    // becomes 31 May; an invalid date sorts first and becomes 1 May.
    calendar->setSelectedDate(std::clamp(initialDate, firstDate, lastDate));
    calendar->setGridVisible(false);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setMinimumSize(360, 280);

    // The callbacks are built before the dialog exists, so they share a slot that is filled after
    // open().
    auto chosen = std::make_shared<std::optional<QDate>>();
    auto slot = std::make_shared<QPointer<AppModalDialog>>();
    AppDialogActionsOptions actions;
    actions.cancelLabel = QStringLiteral("取消");
    actions.confirmLabel = QStringLiteral("确定");
    actions.cancelKey = QStringLiteral("appDatePickerCancelButton");
    actions.confirmKey = QStringLiteral("appDatePickerConfirmButton");
    actions.buttonWidth = 120;
    actions.onCancel = [slot] {
        if (*slot) {
            (*slot)->close();
        }
    };
    const QPointer<QCalendarWidget> guard(calendar);
    // The date is stored before close(), so the resumed coroutine finds it.
    actions.onConfirm = [slot, chosen, guard] {
        if (guard) {
            *chosen = guard->selectedDate();
        }
        if (*slot) {
            (*slot)->close(true);
        }
    };
    QObject::connect(calendar, &QCalendarWidget::activated, calendar, [slot, chosen](QDate date) {
        *chosen = date;
        if (*slot) {
            (*slot)->close(true);
        }
    });
    AppDialogFrameOptions frame;
    frame.title = QStringLiteral("选择日期");
    frame.width = 420;
    auto* content = new AppDialogFrame(frame, calendar, new AppDialogActions(actions));
    content->setObjectName(QStringLiteral("appDatePicker"));
    AppModalDialog* dialog = AppModalDialog::open(context, content);
    if (dialog == nullptr) {
        // open() has already deleted the card and calendar here.
        co_return std::nullopt;
    }
    *slot = dialog;
    co_await dialog->result();
    co_return *chosen;
}

} // namespace qv
