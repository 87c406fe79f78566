// The exported entry of data/app.so, called by the engine with the runner's arguments.
#include "engine/app_host.h"
#include "main.h"

#include <QStringList>

extern "C" __attribute__((visibility("default"))) int
qv_app_main(qv::engine::AppHost* host, int argc, const char* const* argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(QString::fromUtf8(argv[i]));
    }
    qv::appMain(host, arguments);
    return 0;
}
