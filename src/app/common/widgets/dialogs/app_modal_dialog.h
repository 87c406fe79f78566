#pragma once

#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <QCoroTask>

#include <memory>

namespace qv {

struct AppModalDialogOptions
{
    // A tap on the scrim, or Escape, closes the dialog without a value.
    bool barrierDismissible = true;
    QColor barrierColor;
    // Space kept between the window's edges and the content.
    QMargins inset{24, 24, 24, 24};
};

// A modal dialog: a scrim over the whole top-level window with the content centred above it. It is
// a child of the window raised above every page and every dialog opened before it, so nothing
// beneath receives mouse or key input while it is open. It closes once, with a value or without,
// whichever way comes first: its content, the scrim, Escape, or the window going away.
class AppModalDialog : public QWidget
{
    Q_OBJECT

public:
    // Opens above everything in the context's window (the active window when the context is null).
    // Returns null, and deletes the content, when there is no window to open in.
    static AppModalDialog* open(QWidget* context, QWidget* content, AppModalDialogOptions options = {});

    ~AppModalDialog() override;

    // Closes with a value (an invalid value: dismissed). Later calls do nothing.
    void close(const QVariant& result = {});

    [[nodiscard]] bool isClosed() const;

    // Completes with the closing value, on a later turn of the event loop than the close.
    [[nodiscard]] QCoro::Task<QVariant> result() const;

    [[nodiscard]] QWidget* content() const
    {
        return m_content;
    }

    [[nodiscard]] const AppModalDialogOptions& options() const
    {
        return m_options;
    }

    // The dialog a widget is shown in, or null.
    [[nodiscard]] static AppModalDialog* enclosing(const QWidget* inside);
    // Closes the dialog a widget is shown in; false when it is in none.
    static bool closeEnclosing(const QWidget* inside, const QVariant& result = {});
    // The open dialogs of a window, bottom first.
    [[nodiscard]] static QList<AppModalDialog*> openDialogs(const QWidget* window);

    // The toasts and the alarm panel speak to the user whatever page or dialog is open. They are
    // direct children of the window like the dialogs, and every dialog that opens puts them back
    // above itself, so no dialog covers them and their input stays theirs.
    // Marks a direct child of its window as one that stays above the dialogs, and raises it.
    static void keepAboveDialogs(QWidget* widget);
    // Raises the marked children of a window above every other child, keeping their own order.
    static void raiseAboveDialogs(QWidget* window);

    // The content's rectangle for a dialog of a size: its wanted size within the inset, centred.
    [[nodiscard]] QRect contentGeometry() const;

signals:
    void closed(const QVariant& result);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    struct Outcome;

    AppModalDialog(QWidget* window, QWidget* content, AppModalDialogOptions options);

    void relayout();
    void complete(const QVariant& result);
    void focusFirstField();
    [[nodiscard]] static bool isTextField(const QWidget* widget);

    AppModalDialogOptions m_options;
    QWidget* m_content;
    QPointer<QWidget> m_previousFocus;
    std::shared_ptr<Outcome> m_outcome;
    bool m_pressedOnScrim = false;
};

} // namespace qv
