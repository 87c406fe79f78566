#pragma once

#include <QString>

namespace qv {

// A second destination for a download's bytes, fed block by block and in order on a thread of its
// own while the file is written, so a copy of the file (an encrypted one, say) is made without
// reading the file back. The calls come from one thread at a time, never at once. The transfer
// owns none of it: it only calls these, and never after finish or discard.
class HttpDownloadSink
{
public:
    virtual ~HttpDownloadSink() = default;

    // False stops the transfer as a failed write, with errorString() as its reason.
    virtual bool write(const char* data, qint64 size) = 0;
    // After the file's last byte has been written; false fails the download like a failed write.
    virtual bool finish() = 0;
    // The download failed or was cancelled: whatever the sink made goes.
    virtual void discard() = 0;
    [[nodiscard]] virtual QString errorString() const = 0;
};

} // namespace qv
