/*
 * Shows a window-modal save-as dialog and writes the request's bytes to the chosen path. saveFile
 * returns as soon as the dialog is open; the rest happens in two signal handlers that share one
 * callback, so the first to report empties it and the other finds nothing to call. The dialog
 * deletes itself on closing, and the handlers and the bytes go with it.
 */
#include "file_saver_linux.h"

#include "engine/plugin_registry.h"

#include <QDir>
#include <QFileDialog>
#include <QSaveFile>
#include <QStandardPaths>

#include <memory>

namespace qv::plugins {

FileSaverLinux::FileSaverLinux(QWidget* view)
    : m_view(view)
{
}

void FileSaverLinux::registerWith(engine::PluginRegistrar& registrar)
{
    registrar.publish<FileSaver>(std::make_shared<FileSaverLinux>(static_cast<QWidget*>(registrar.view())));
}

void FileSaverLinux::saveFile(FileSaveRequest request, std::function<void(FileSaveResult)> done)
{
    // A view destroyed in the meantime reads as null through the QPointer; the dialog then opens
    // without a parent.
    QWidget* parent = m_view ? m_view->window() : nullptr;
    auto* dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setWindowTitle(QStringLiteral("另存为"));
    const QString extension = request.extension.trimmed();
    if (!extension.isEmpty()) {
        dialog->setDefaultSuffix(extension);
    }
    if (!request.mimeType.isEmpty()) {
        dialog->setMimeTypeFilters({request.mimeType});
    } else if (!extension.isEmpty()) {
        dialog->setNameFilter(QStringLiteral("%1 (*.%2)").arg(extension.toUpper(), extension));
    }
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty()) {
        folder = QDir::homePath();
    }
    dialog->setDirectory(folder);
    // The name "report" with the extension "pdf" preselects "report.pdf".
    dialog->selectFile(extension.isEmpty() ? request.name : request.name + QLatin1Char('.') + extension);

    // Called once: by the chosen file or by the dialog's closing without one.
    auto finish = std::make_shared<std::function<void(FileSaveResult)>>(std::move(done));
    const auto once = [finish](FileSaveResult result) {
        if (*finish) {
            // A moved-from std::function has unspecified content, hence the explicit nullptr; it
            // is cleared before the call so that a signal nested in the callback cannot report
            // twice.
            auto callback = std::move(*finish);
            *finish = nullptr;
            callback(std::move(result));
        }
    };
    QObject::connect(
        dialog, &QFileDialog::fileSelected, dialog, [once, bytes = std::move(request.bytes)](const QString& path) {
            QSaveFile file(path);
            // QSaveFile writes to a temporary file and replaces the target only in commit, so a
            // failed open, a short write or a failed commit leaves a file already at that path as
            // it was.
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
                once(FileSaveResult{std::nullopt, file.errorString()});
                return;
            }
            once(FileSaveResult{path, std::nullopt});
        });
    QObject::connect(dialog, &QDialog::finished, dialog, [once](int) { once(FileSaveResult{}); });
    dialog->open();
}

} // namespace qv::plugins
