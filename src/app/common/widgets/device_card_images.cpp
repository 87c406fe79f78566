#include "device_card_images.h"

#include <QHash>

// The pictures are compiled into the static app library; without a reference the linker would
// drop their registration from programs that link that library.
static void initDeviceCardImageResources()
{
    static const bool initialised = [] {
        Q_INIT_RESOURCE(device_card_images);
        return true;
    }();
    Q_UNUSED(initialised);
}

namespace qv {

QPixmap deviceCardImage(const QString& fileName)
{
    initDeviceCardImageResources();
    // Decoded once: every card of the strip and every drag draws the same pictures.
    static QHash<QString, QPixmap> cache;
    auto found = cache.find(fileName);
    if (found == cache.end()) {
        found = cache.insert(fileName, QPixmap(QStringLiteral(":/assets/images/") + fileName));
    }
    return found.value();
}

} // namespace qv
