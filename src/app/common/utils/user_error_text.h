#pragma once

#include <QString>

#include <exception>

namespace qv {

// The one way a failure's own message reaches a user. Messages of Qt, the C++ library, OpenSSL or
// an HTTP stack are English and name internals; a user is shown this system's Chinese text for what
// failed instead, and the original goes to the error log with where it happened, redacted like
// every line. A message that is already this system's (or the server's) Chinese text is kept.
//
// fallback is the page's text for the failed action ("导出 PDF 失败"); where names the action in the
// log ("report export"). A failure that is a full disk reads "磁盘空间不足" whatever the action.
[[nodiscard]] QString userErrorText(const QString& original, const QString& fallback, const QString& where);
[[nodiscard]] QString userErrorText(const std::exception& error, const QString& fallback, const QString& where);

// Whether a message says the disk or a quota is full (errno texts, Qt's file errors, std::errc).
[[nodiscard]] bool isDiskFullText(const QString& original);

// Whether a text is fit to show a user as it stands: it holds Chinese and is not a library's
// message with Chinese file names in it.
[[nodiscard]] bool isSystemUserText(const QString& text);

// The text a full disk is shown as.
[[nodiscard]] QString diskFullText();

// Writes one line of the error log ("error" family), redacted.
void writeUserErrorLog(const QString& where, const QString& original);

} // namespace qv
