#include "mqtt_log.h"

#include "common/utils/log_redaction.h"
#include "common/utils/logger_file.h"
#include "toolkit/clock.h"

#include <chrono>
#include <map>
#include <utility>

namespace qv {

namespace {

constexpr std::chrono::microseconds refusalWindow = std::chrono::minutes(1);

struct RefusalCount
{
    std::chrono::microseconds since{};
    int unwritten = 0;
};

struct RefusalKind
{
    std::chrono::microseconds since{};
    int written = 0;
    int unwritten = 0;
};

struct RefusalBook
{
    std::map<QString, RefusalKind> kinds;
    std::map<std::pair<QString, QString>, RefusalCount> pairs;
};

RefusalBook& refusalBook()
{
    static RefusalBook book;
    return book;
}

// Room for one more pair: those of a past minute go first, then the oldest. Their unwritten
// counts are lost with them, which a flood of distinct serials makes unavoidable.
void makeRoomForRefusal(RefusalBook& book, std::chrono::microseconds now)
{
    if (book.pairs.size() < MqttLog::kRefusalPairsKept) {
        return;
    }
    std::erase_if(book.pairs, [now](const auto& entry) { return now - entry.second.since >= refusalWindow; });
    while (book.pairs.size() >= MqttLog::kRefusalPairsKept) {
        auto oldest = book.pairs.begin();
        for (auto it = book.pairs.begin(); it != book.pairs.end(); ++it) {
            if (it->second.since < oldest->second.since) {
                oldest = it;
            }
        }
        book.pairs.erase(oldest);
    }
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

} // namespace qv

namespace qv {

void MqttLog::refusal(const QString& kind, const QString& sn, const QString& detail)
{
    RefusalBook& book = refusalBook();
    const std::chrono::microseconds now = clock().monotonic();
    RefusalKind& ofKind = book.kinds[kind]; // the kinds are the station's own few texts
    if (ofKind.written > 0 && now - ofKind.since >= refusalWindow) {
        if (ofKind.unwritten > 0) {
            write(QStringLiteral("Refused %1: %2 more in the last minute, not written one by one")
                      .arg(kind)
                      .arg(ofKind.unwritten));
        }
        ofKind = RefusalKind{};
    }
    const QString device = sn.trimmed();
    const auto key = std::make_pair(kind, device);
    auto pair = book.pairs.find(key);
    if (pair != book.pairs.end() && now - pair->second.since < refusalWindow) {
        ++pair->second.unwritten;
        return;
    }
    if (ofKind.written >= kRefusalLinesPerKind) {
        ++ofKind.unwritten;
        return;
    }
    if (ofKind.written == 0) {
        ofKind.since = now;
    }
    ++ofKind.written;
    const int before = pair != book.pairs.end() ? pair->second.unwritten : 0;
    if (pair == book.pairs.end()) {
        makeRoomForRefusal(book, now);
        pair = book.pairs.emplace(key, RefusalCount{}).first;
    }
    pair->second = RefusalCount{now, 0};
    QString line = QStringLiteral("Refused %1 from %2: %3")
                       .arg(kind,
                            device.isEmpty() ? QStringLiteral("an unnamed device") : LogRedaction::maskDeviceSn(device),
                            detail);
    if (before > 0) {
        line += QStringLiteral(" (%1 more since the last line)").arg(before);
    }
    write(line);
}

void MqttLog::resetRefusals()
{
    refusalBook() = RefusalBook{};
}

} // namespace qv
