#pragma once

#include "common/widgets/buttons/tap_action.h"

#include <QSizeF>
#include <QWidget>

class QSpacerItem;

namespace qv {

class EditFrameActionButton;
class TableActionIconButton;

struct EditFrameOptions
{
    // Runs on "确认"; absent: "确认" does nothing. The frame never closes itself on "确认".
    TapAction onConfirm;
    bool showActions = true;
    // True: the card is only as high as its content, up to the frame height.
    bool shrinkToContent = false;
};

// Size of the edit card in logical pixels.
struct EditFrameSize
{
    double width = 0;
    double height = 0;

    friend bool operator==(const EditFrameSize&, const EditFrameSize&) = default;
};

// The card's size for a nominal design size on a screen (window) of a logical size: a nominal width
// keeps at least min(width, 640) and a nominal height at least min(height, 580), as long as the
// screen less its margin has room.
[[nodiscard]] EditFrameSize editFrameSize(double width, double height, QSizeF screen);

// The two buttons under the card: each button's width and the gap between them, for a row width.
struct EditFrameActionRow
{
    double buttonWidth = 0;
    double gap = 0;

    friend bool operator==(const EditFrameActionRow&, const EditFrameActionRow&) = default;
};

[[nodiscard]] EditFrameActionRow editFrameActionRow(double rowWidth);

// The large add-and-edit card: title row with a close button, the editor's body, and "取消" and
// "确认" under it. "取消" and the close button close the dialog the card is shown in.
class EditFrame : public QWidget
{
    Q_OBJECT

public:
    EditFrame(QWidget* child, const QString& title, double height, double width, EditFrameOptions options = {});

    [[nodiscard]] QWidget* body() const
    {
        return m_child;
    }

    // Null when the card has no actions.
    [[nodiscard]] EditFrameActionButton* cancelButton() const
    {
        return m_cancel;
    }

    [[nodiscard]] EditFrameActionButton* confirmButton() const
    {
        return m_confirm;
    }

    [[nodiscard]] TableActionIconButton* closeButton() const
    {
        return m_close;
    }

    // The card's size for the space it is shown in.
    [[nodiscard]] EditFrameSize frameSize() const;

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void closeDialog();
    void layoutActions();

    double m_width;
    double m_height;
    EditFrameOptions m_options;
    QWidget* m_child;
    TableActionIconButton* m_close;
    QWidget* m_actionRow = nullptr;
    QSpacerItem* m_actionGap = nullptr;
    EditFrameActionButton* m_cancel = nullptr;
    EditFrameActionButton* m_confirm = nullptr;
};

// The edit card for a dialog, as a rule opened with showMyCustomDialog and barrierDismissible false.
[[nodiscard]] EditFrame*
editFrame(QWidget* child, const QString& title, double height, double width, EditFrameOptions options = {});

// An editor's form at the top centre of the card's body, at most maxWidth wide, taking only the
// form's height.
class EditFrameFormBody : public QWidget
{
    Q_OBJECT

public:
    explicit EditFrameFormBody(QWidget* form, int maxWidth = 560, QWidget* parent = nullptr);

    [[nodiscard]] QWidget* form() const
    {
        return m_form;
    }

private:
    QWidget* m_form;
};

} // namespace qv
