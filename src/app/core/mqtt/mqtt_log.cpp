/*
 * Turns MQTT diagnostics into redacted log lines and thins out repeated refusals. A refusal passes
 * two limiters in turn, first by kind and device, then by kind alone, and its own line goes out
 * through write() only when both admit it. The limiters sit in one book shared by all callers,
 * which resetRefusals() empties.
 */
#include "mqtt_log.h"

#include "common/utils/log_rate_limiter.h"
#include "common/utils/log_redaction.h"
#include "common/utils/logger_file.h"
#include "toolkit/clock.h"

#include <chrono>

namespace qv {

namespace {

constexpr std::chrono::microseconds refusalWindow = std::chrono::minutes(1);

// One line a minute per kind and device, and at most a few lines a minute per kind; the kinds are
// the station's own few texts, the devices come from outside and are bounded by the limiter.
struct RefusalBook
{
    LogRateLimiter kinds{MqttLog::kRefusalLinesPerKind, refusalWindow, 64};
    LogRateLimiter pairs{1, refusalWindow, MqttLog::kRefusalPairsKept};
};

RefusalBook& refusalBook()
{
    static RefusalBook book;
    return book;
}

} // namespace

void MqttLog::write(const QString& line)
{
    LoggerFile::writeFile(LogRedaction::sanitizeText(line), QStringLiteral("mqtt_"), QStringLiteral("mqtt"));
}

QString MqttLog::topic(const QString& topic)
{
    const QLatin1String commandPrefix("bio/");
    if (!topic.startsWith(commandPrefix)) {
        return topic;
    }
    return commandPrefix + LogRedaction::maskDeviceSn(topic.mid(commandPrefix.size()));
}

void MqttLog::refusal(const QString& kind, const QString& sn, const QString& detail)
{
    RefusalBook& book = refusalBook();
    const std::chrono::microseconds now = clock().monotonic();
    const QString device = sn.trimmed();
    // The pair is asked first, so repeats from one device return here and use up none of the
    // kind's lines.
    const LogRateLimiter::Admission ofPair = book.pairs.admit(kind + QChar(u'\n') + device, now);
    if (!ofPair.write) {
        return;
    }
    const LogRateLimiter::Admission ofKind = book.kinds.admit(kind, now);
    // Comes before the ofKind.write check, so the count is written even when this refusal's own
    // line is held back.
    if (ofKind.heldBack > 0) {
        write(QStringLiteral("Refused %1: %2 more in the last minute, not written one by one")
                  .arg(kind)
                  .arg(ofKind.heldBack));
    }
    if (!ofKind.write) {
        return;
    }
    // One arg() call fills all three places in a single pass, so a "%1" inside detail stays as
    // text.
    QString line = QStringLiteral("Refused %1 from %2: %3")
                       .arg(kind,
                            device.isEmpty() ? QStringLiteral("an unnamed device") : LogRedaction::maskDeviceSn(device),
                            detail);
    if (ofPair.heldBack > 0) {
        line += QStringLiteral(" (%1 more since the last line)").arg(ofPair.heldBack);
    }
    write(line);
}

void MqttLog::resetRefusals()
{
    refusalBook().kinds.clear();
    refusalBook().pairs.clear();
}

} // namespace qv
