/*
 * Holds one process-wide pointer to the save dialog and turns its callback into an awaitable
 * result. The pointer is set through setFileSaver before saveFileAs can succeed, and it is neither
 * owned nor deleted here.
 */
#include "file_saver_access.h"

#include "common/utils/user_error_text.h"
#include "plugins/file_saver/file_saver.h"
#include "toolkit/completion.h"
#include "toolkit/exception.h"

namespace qv {

namespace {

plugins::FileSaver*& saverSlot()
{
    static plugins::FileSaver* saver = nullptr;
    return saver;
}

} // namespace

void setFileSaver(plugins::FileSaver* saver)
{
    saverSlot() = saver;
}

plugins::FileSaver* fileSaver()
{
    return saverSlot();
}

QCoro::Task<std::optional<QString>> saveFileAs(QString name, QString extension, QString mimeType, QByteArray bytes)
{
    plugins::FileSaver* saver = fileSaver();
    // Checked on each call, since the slot starts out null.
    if (saver == nullptr) {
        throw StateError(QStringLiteral("没有可用的文件保存对话框"));
    }
    // The callback keeps its own copy of the completion, and the coroutine stays suspended in
    // wait() until the dialog reports through it.
    const Completion<plugins::FileSaveResult> ended;
    saver->saveFile(
        plugins::FileSaveRequest{std::move(name), std::move(extension), std::move(mimeType), std::move(bytes)},
        [ended](plugins::FileSaveResult result) { ended.complete(std::move(result)); });
    const plugins::FileSaveResult result = co_await ended.wait();
    if (result.error) {
        // The dialog's failure is the file system's words; the page shows the station's.
        throw StateError(userErrorText(*result.error, QStringLiteral("文件保存失败"), QStringLiteral("file saver")));
    }
    co_return result.path;
}

} // namespace qv
