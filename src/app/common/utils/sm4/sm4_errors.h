#pragma once

#include "toolkit/argument_error.h"
#include "toolkit/exception.h"

#include <QString>

namespace qv {

// The GCM tag did not match: the ciphertext, nonce, additional data or key differ from the sealer's.
class Sm4GcmAuthenticationError : public Exception
{
public:
    Sm4GcmAuthenticationError()
        : Exception(QStringLiteral("mac check in GCM failed"), QStringLiteral("InvalidCipherTextException: "))
    {
    }
};

// A reply that the envelope could not open: a stable code and a Chinese message for the user.
// Its text form is "App API 响应异常 [" + code + "]：" + message.
class AppSm4ResponseException : public Exception
{
public:
    AppSm4ResponseException(const QString& code, const QString& message)
        : Exception(message, QStringLiteral("App API 响应异常 [") + code + QStringLiteral("]："))
        , m_code(code)
    {
    }

    [[nodiscard]] const QString& code() const noexcept
    {
        return m_code;
    }

private:
    QString m_code;
};

} // namespace qv
