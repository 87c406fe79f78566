#include "entry_logo.h"

// The picture is compiled into the static app library; without a reference the linker would drop
// its registration from programs that link that library.
static void initEntryImages()
{
    static const bool initialised = [] {
        Q_INIT_RESOURCE(entry_images);
        return true;
    }();
    Q_UNUSED(initialised);
}

namespace qv {

QPixmap entryLogo()
{
    initEntryImages();
    static const QPixmap logo(QStringLiteral(":/assets/images/logo.png"));
    return logo;
}

} // namespace qv
