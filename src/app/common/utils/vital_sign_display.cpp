/*
 * Formatting and the limit check both pass through the same validity test first, which also
 * ensures that the optional holds a value before it is read.
 */
#include "vital_sign_display.h"

namespace qv {

bool isValidVitalSignValue(std::optional<int> value)
{
    return value.has_value() && *value > 1;
}

QString formatVitalSignValue(std::optional<int> value)
{
    return isValidVitalSignValue(value) ? QString::number(*value) : QStringLiteral("-");
}

bool isVitalSignOutOfRange(std::optional<int> value, int lowerLimit, int upperLimit)
{
    return isValidVitalSignValue(value) && (*value < lowerLimit || *value > upperLimit);
}

} // namespace qv
