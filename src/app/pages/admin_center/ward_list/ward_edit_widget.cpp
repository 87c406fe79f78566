/*
 * Builds the add and rename form of a ward and the modal card it is shown on. showWardEditDialog
 * wraps a child widget in the card and waits until the dialog closes. The form holds a name field
 * plus either a note for a new ward or a button to its alarm limits. Its confirm handler checks
 * the name, hands an edited copy to the save callback and closes the enclosing dialog when that
 * reports success.
 */
#include "ward_edit_widget.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/device_button.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/dialogs/edit_frame.h"
#include "common/widgets/inputs/filter_bar.h"
#include "common/widgets/inputs/input_field.h"
#include "pages/admin_center/admin_widgets.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace qv {

namespace {

// The white card the ward dialogs sit on; its content is clipped to the rounded shape.
class WardDialogCard : public QWidget
{
public:
    explicit WardDialogCard(QWidget* child)
    {
        setObjectName(QStringLiteral("wardDialogCard"));
        setAccessibleName(QStringLiteral("WardEditDialog"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout makes the card the parent of the child, so the child is deleted together with
        // the card.
        layout->addWidget(child);
    }

    [[nodiscard]] QSize sizeHint() const override
    {
        return layout()->sizeHint();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 12, 12);
        // The mask follows the current size, so it is rebuilt on each resize; its radius must
        // equal the 12 used in paintEvent, or the painted corners and the clipped content stop
        // matching.
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

} // namespace

QCoro::Task<> showWardEditDialog(QWidget* context, QWidget* child)
{
    AppModalDialogOptions options;
    options.barrierDismissible = false;
    options.barrierColor = QColor(0, 0, 0, 102);
    options.inset = QMargins(24, 24, 24, 24);
    AppModalDialog* dialog = AppModalDialog::open(context, new WardDialogCard(child), options);
    // Without a dialog there is no result to wait for, so the coroutine ends at once.
    if (dialog == nullptr) {
        co_return;
    }
    co_await dialog->result();
}

WardEditWidget::WardEditWidget(WardModel ward, SaveAction onSave, ThresholdAction onThresholds, QWidget* parent)
    : QWidget(parent)
    , m_ward(std::move(ward))
    , m_onSave(std::move(onSave))
{
    setObjectName(QStringLiteral("wardEditWidget"));
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(static_cast<int>(std::lround(AppScale::gap(20, 10))));

    InputFieldOptions nameOptions;
    nameOptions.validator = [](const QString& text) -> std::optional<QString> {
        // A name of spaces alone counts as empty, in line with confirm, which trims before saving.
        if (text.trimmed().isEmpty()) {
            return QStringLiteral("请输入科室名");
        }
        return std::nullopt;
    };
    m_name = buildInputField(20, QStringLiteral("科室名"), nameOptions);
    m_name->setObjectName(QStringLiteral("wardNameField"));
    m_name->setLoadedText(m_ward.name);
    column->addWidget(m_name);

    if (m_ward.id < 1) {
        auto* note = new QLabel(QStringLiteral("新科室默认使用全局报警阈值，创建后可单独设置。"));
        note->setObjectName(QStringLiteral("wardNewNote"));
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        note->setFont(AppTheme::font(AppScale::font(18, 13)));
        note->setStyleSheet(QStringLiteral("color: #6B7280;"));
        column->addWidget(note);
    } else {
        const QPointer<WardEditWidget> self(this);
        // The button passes on the ward as it was when the form opened, so a name typed but not
        // yet saved does not reach the threshold dialog.
        const WardModel saved = m_ward;
        auto* thresholds = filterBarButton(
            QStringLiteral("报警阈值"), QStringLiteral("wardThresholdButton"), [self, saved, onThresholds] {
                if (self && onThresholds) {
                    onThresholds(saved, self);
                }
            });
        column->addWidget(thresholds, 0, Qt::AlignLeft);
    }

    m_frame = admin::editDialogFrame(form,
                                     m_ward.id != 0 ? QStringLiteral("修改科室") : QStringLiteral("添加科室"),
                                     700,
                                     1000,
                                     [this]() -> QCoro::Task<> { co_await confirm(); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);
}

QCoro::Task<> WardEditWidget::confirm()
{
    if (!validateInputFields(this)) {
        co_return;
    }
    // m_ward keeps its old name, so after a refused save the form stays open and a second try
    // starts from the same record.
    WardModel edited = m_ward;
    edited.name = m_name->text().trimmed();
    // The form may be destroyed while the save runs; past the await only locals are read until
    // self has been tested.
    const QPointer<WardEditWidget> self(this);
    const bool saved = co_await m_onSave(std::move(edited));
    if (saved && self) {
        AppModalDialog::closeEnclosing(self);
    }
}

} // namespace qv
