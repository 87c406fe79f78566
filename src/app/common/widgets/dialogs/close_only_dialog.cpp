/*
 * Wraps a body in a dialog frame with a single close button and opens it as a modal dialog,
 * returning at once instead of awaiting a result.
 */
#include "close_only_dialog.h"

#include "app_dialog_frame.h"
#include "app_modal_dialog.h"

#include <QHBoxLayout>
#include <QPointer>

#include <memory>

namespace qv {

AppDialogFrame* openCloseOnlyDialog(QWidget* context,
                                    const AppDialogFrameOptions& frame,
                                    QWidget* body,
                                    const QString& frameKey,
                                    const QString& closeKey,
                                    int minimumHeight)
{
    // The button has to be built before the dialog that it closes exists, so its action shares
    // this slot, which is filled after opening. The QPointer inside becomes null once the dialog
    // is destroyed, and a late click then does nothing.
    auto slot = std::make_shared<QPointer<AppModalDialog>>();
    auto* close = new AppDialogActionButton({.label = QStringLiteral("关闭"),
                                             .action =
                                                 [slot] {
                                                     if (*slot) {
                                                         (*slot)->close();
                                                     }
                                                 },
                                             .primary = true});
    close->setObjectName(closeKey);
    auto* actions = new QWidget;
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->addWidget(close, 0, Qt::AlignHCenter);
    auto* content = new AppDialogFrame(frame, body, actions);
    content->setObjectName(frameKey);
    if (minimumHeight > 0) {
        content->setMinimumHeight(minimumHeight);
    }
    *slot = AppModalDialog::open(context, content);
    return content;
}

} // namespace qv
