#include "main.h"

namespace qv {

void appMain(engine::AppHost* host, const QStringList& arguments)
{
    Q_UNUSED(host);
    Q_UNUSED(arguments);
}

} // namespace qv
