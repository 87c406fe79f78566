#include "mqtt_log.h"

#include "common/utils/log_redaction.h"
#include "common/utils/logger_file.h"

namespace qv {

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
