#pragma once

#include <QString>

class QWidget;

namespace qv {

class AppDialogFrame;
struct AppDialogFrameOptions;

// Opens `body` under the frame's title with one centred primary "关闭" button below that closes it,
// without waiting for the dialog. The frame is named `frameKey` and holds at least `minimumHeight`;
// the button is named `closeKey`. Returns the frame (it exists even when there was no window to
// show it in).
AppDialogFrame* openCloseOnlyDialog(QWidget* context,
                                    const AppDialogFrameOptions& frame,
                                    QWidget* body,
                                    const QString& frameKey,
                                    const QString& closeKey,
                                    int minimumHeight = 0);

} // namespace qv
