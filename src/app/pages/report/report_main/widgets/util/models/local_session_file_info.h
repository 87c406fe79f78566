#pragma once

#include <QString>

#include <cstdint>

namespace qv {

// One raw ECG file "ecgdata_<N>.bin" found in a plain work folder.
struct LocalSessionFileInfo
{
    QString name;
    QString path;
    std::int64_t rawBytes = 0;
    std::int64_t fileIndex = 0;

    friend bool operator==(const LocalSessionFileInfo&, const LocalSessionFileInfo&) = default;
};

} // namespace qv
