/*
 * Maps a device's refusal code to a fixed Chinese sentence; codes without a case of their own
 * share a retry-later text.
 */
#include "preview_refusal.h"

namespace qv {

QString previewRefusalText(int code)
{
    switch (code) {
    case 1:
        return QStringLiteral("设备未能连接实时预览服务，请检查网络后重试");
    case 2:
        return QStringLiteral("设备正在上传文件，暂时无法预览");
    case 7:
        return QStringLiteral("设备处于保护模式，无法开始预览");
    case 9:
        return QStringLiteral("设备运行异常，无法开始预览");
    default:
        return QStringLiteral("设备暂时无法开始预览，请稍后重试");
    }
}

} // namespace qv
