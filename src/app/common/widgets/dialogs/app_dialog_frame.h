#pragma once

#include "common/widgets/buttons/tap_action.h"
#include "edit_frame_action_button.h"

#include <QWidget>

#include <optional>

class QLabel;

namespace qv {

class TableActionIconButton;

// A button of the dialogs' action rows: primary (accent, white text) or secondary (light grey, dark
// text); grey and inert without an action or while loading.
class AppDialogActionButton : public EditFrameActionButton
{
    Q_OBJECT

public:
    struct Options
    {
        QString label;
        TapAction action;
        bool primary = false;
        bool loading = false;
        // Design pixels.
        double width = 150;
        double height = 36;
    };

    explicit AppDialogActionButton(Options options, QWidget* parent = nullptr);

    [[nodiscard]] bool isPrimary() const
    {
        return m_primary;
    }

    // Colours and options for an EditFrameActionButton that draws this dialog button.
    [[nodiscard]] static EditFrameActionButtonOptions buttonOptions(const Options& options);

private:
    bool m_primary;
};

struct AppDialogActionsOptions
{
    QString cancelLabel = QStringLiteral("取消");
    QString confirmLabel = QStringLiteral("确认");
    TapAction onCancel;
    TapAction onConfirm;
    bool confirmBusy = false;
    // Object names of the two buttons; empty keeps "cancelButton" and "confirmButton".
    QString cancelKey;
    QString confirmKey;
    // Design pixels.
    double buttonWidth = 150;
    double buttonHeight = 36;
    double gap = 14;
};

// The centred two-button row under a dialog's body: cancel (secondary), then confirm (primary).
class AppDialogActions : public QWidget
{
    Q_OBJECT

public:
    explicit AppDialogActions(AppDialogActionsOptions options, QWidget* parent = nullptr);

    [[nodiscard]] AppDialogActionButton* cancelButton() const
    {
        return m_cancel;
    }

    [[nodiscard]] AppDialogActionButton* confirmButton() const
    {
        return m_confirm;
    }

    void setConfirmBusy(bool busy);

private:
    AppDialogActionButton* m_cancel;
    AppDialogActionButton* m_confirm;
};

struct AppDialogFrameOptions
{
    QString title;
    // Trimmed; shown under the title only when not empty.
    QString subtitle;
    // Logical pixels; absent: the card sizes to its content up to 460.
    std::optional<int> width;
    // Logical pixels; absent: 84 % of the window's height.
    std::optional<int> maxHeight;
    int titleGap = 14;
    int actionsGap = 16;
    // True: the body gets at most the height left under the maximum (it scrolls or shrinks).
    bool flexibleBody = false;
};

// The white dialog card: title bar with an accent marker, the body, and optionally an action row.
// The frame owns the content, the actions and the trailing button it is given.
class AppDialogFrame : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxAutoWidth = 460;

    AppDialogFrame(AppDialogFrameOptions options,
                   QWidget* content,
                   QWidget* actions = nullptr,
                   TableActionIconButton* trailing = nullptr,
                   QWidget* parent = nullptr);

    [[nodiscard]] QWidget* content() const
    {
        return m_content;
    }

    [[nodiscard]] QWidget* actions() const
    {
        return m_actions;
    }

    [[nodiscard]] int maximumCardHeight() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppDialogFrameOptions m_options;
    QWidget* m_content;
    QWidget* m_actions;
};

// A vertical pill in the accent gradient, top to bottom: the marker before dialog titles.
class AccentMarker : public QWidget
{
    Q_OBJECT

public:
    AccentMarker(int width, int height, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A label for outside or caller text: plain text only.
[[nodiscard]] QLabel*
plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

} // namespace qv
