#pragma once

#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>

namespace qv {

enum class ToastKind
{
    success,
    info,
    warning,
    error,
};

// Short outcome messages at the bottom centre of the window, one look for all four kinds. Texts are
// repaired (mojibake back to Chinese) before they are shown. Without a window to show in, a toast
// is dropped silently.
class ToastService
{
public:
    ToastService() = delete;

    static void success(const QString& text, QWidget* context = nullptr);
    static void info(const QString& text, QWidget* context = nullptr);
    static void warning(const QString& text, QWidget* context = nullptr);
    static void error(const QString& text, QWidget* context = nullptr);

    // The root view whose window hosts toasts when no context is given.
    static void setHost(QWidget* host);
    [[nodiscard]] static QWidget* host();

    // 3 s and 300 ms by default; tests shorten them.
    static void setDisplayDuration(std::chrono::milliseconds duration);
    static void setAnimationDuration(std::chrono::milliseconds duration);

    // The text cut to at most maxLines wrapped lines at the width, the last one ending in an
    // ellipsis when anything was cut.
    [[nodiscard]] static QString elideToLines(const QString& text, const QFont& font, int width, int maxLines);

private:
    static void show(ToastKind kind, const QString& text, QWidget* context);
};

} // namespace qv
