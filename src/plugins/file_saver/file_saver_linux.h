#pragma once

#include "file_saver.h"

#include <QPointer>
#include <QWidget>

namespace qv::engine {
class PluginRegistrar;
}

namespace qv::plugins {

// The save-as dialog of Qt, window-modal over the application's window.
class FileSaverLinux : public FileSaver
{
public:
    explicit FileSaverLinux(QWidget* view);

    static void registerWith(engine::PluginRegistrar& registrar);

    void saveFile(FileSaveRequest request, std::function<void(FileSaveResult)> done) override;

private:
    QPointer<QWidget> m_view;
};

} // namespace qv::plugins
