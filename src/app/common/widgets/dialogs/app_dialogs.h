#pragma once

#include <QString>
#include <QVariant>

#include <QCoroTask>

class QWidget;

namespace qv {

class AppModalDialog;

struct InfoDialogOptions
{
    QString confirmText = QStringLiteral("我知道了");
    // The body; absent: subTitle as centred text. The dialog takes ownership.
    QWidget* content = nullptr;
    QString subTitle;
    int width = 456;
};

// Tells something with one button; completes once the dialog has closed (the button, a tap on the
// scrim or Escape).
QCoro::Task<> showInfoDialog(QWidget* context, QString title, InfoDialogOptions options = {});

struct ConfirmDialogOptions
{
    QString cancelText = QStringLiteral("取消");
    QString confirmText = QStringLiteral("确认");
    int width = 456;
};

// Asks yes or no above every page and dialog of the window. True only for the confirm button; the
// cancel button, a tap on the scrim, Escape and the window going away give false. The answer is
// given exactly once, however the dialog closes.
QCoro::Task<bool>
showConfirmDialog(QWidget* context, QString message, QString title, ConfirmDialogOptions options = {});

// Shows the content centred on a rounded white surface; gives the value the content closes the
// dialog with (AppModalDialog::closeEnclosing), or an invalid value when it was dismissed.
QCoro::Task<QVariant> showMyDialog(QWidget* context, QWidget* content);

struct CustomDialogOptions
{
    bool barrierDismissible = false;
};

// Shows the content as it is, without waiting for the dialog; the content closes it with
// AppModalDialog::closeEnclosing. Returns the dialog (null when there is no window to show it in).
AppModalDialog* showMyCustomDialog(QWidget* context, QWidget* content, CustomDialogOptions options = {});

} // namespace qv
