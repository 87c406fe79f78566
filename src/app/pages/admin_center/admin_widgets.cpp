#include "admin_widgets.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/app_checkbox.h"
#include "common/widgets/buttons/device_button.h"
#include "common/widgets/buttons/table_action_icon_button.h"
#include "common/widgets/elided_label.h"
#include "common/widgets/table/lite_pager.h"
#include "common/widgets/table/table_shell.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

// The pictures are compiled into the static app library; without a reference the linker would
// drop their registration from programs that link that library.
static void initAdminCenterImageResources()
{
    static const bool initialised = [] {
        Q_INIT_RESOURCE(admin_center_images);
        return true;
    }();
    Q_UNUSED(initialised);
}

namespace qv::admin {

namespace {

int px(double value)
{
    return static_cast<int>(std::lround(value));
}

const QColor kSearchBarColor{0xF5, 0xF6, 0xFA};

} // namespace

DeviceButton* pageButton(const QString& text, const QString& objectName, TapAction action)
{
    DeviceButtonOptions options;
    options.text = text;
    options.width = 120;
    options.height = 50;
    options.fontSize = 18;
    options.onPressed = std::move(action);
    auto* button = new DeviceButton(options);
    button->setObjectName(objectName);
    return button;
}

QIcon editRowIcon()
{
    initAdminCenterImageResources();
    static const QIcon icon(QStringLiteral(":/assets/images/edit_row.png"));
    return icon;
}

QIcon heartMonitorIcon()
{
    // A monitor outline with a heartbeat trace across its screen, drawn once.
    static const QIcon icon = [] {
        const int side = 96;
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(Qt::black, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(8, 12, 80, 58), 9, 9);
        painter.drawLine(QPointF(36, 84), QPointF(60, 84));
        painter.drawLine(QPointF(48, 70), QPointF(48, 84));
        QPainterPath trace;
        trace.moveTo(16, 43);
        trace.lineTo(32, 43);
        trace.lineTo(39, 28);
        trace.lineTo(49, 58);
        trace.lineTo(57, 36);
        trace.lineTo(62, 43);
        trace.lineTo(80, 43);
        painter.drawPath(trace);
        return QIcon(pixmap);
    }();
    return icon;
}

TableActionIconButton* editRowButton(TapAction action)
{
    TableActionIconButtonOptions options;
    options.themed = false;
    options.tooltip = QStringLiteral("编辑");
    options.icon = editRowIcon();
    options.onPressed = std::move(action);
    options.size = 48;
    auto* button = new TableActionIconButton(options);
    button->setObjectName(QStringLiteral("editRowButton"));
    return button;
}

TableActionIconButton* alarmThresholdButton(TapAction action)
{
    TableActionIconButtonOptions options;
    options.tooltip = QStringLiteral("报警阈值");
    options.icon = heartMonitorIcon();
    options.onPressed = std::move(action);
    options.size = 56;
    options.iconSize = 30;
    auto* button = new TableActionIconButton(options);
    button->setObjectName(QStringLiteral("alarmThresholdButton"));
    return button;
}

TableActionIconButton* resetPasswordButton(TapAction action)
{
    initAdminCenterImageResources();
    TableActionIconButtonOptions options;
    options.themed = false;
    options.tooltip = QStringLiteral("重置密码");
    options.icon = QIcon(QStringLiteral(":/assets/images/resetpwd.png"));
    options.onPressed = std::move(action);
    options.size = 48;
    auto* button = new TableActionIconButton(options);
    button->setObjectName(QStringLiteral("resetPasswordButton"));
    return button;
}

TableActionIconButton* unlockButton(TapAction action)
{
    // An open padlock: the shackle lifted off its right post.
    static const QIcon icon = [] {
        QPixmap pixmap(96, 96);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::black, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawRoundedRect(QRectF(18, 44, 60, 42), 8, 8);
        QPainterPath shackle;
        shackle.moveTo(30, 44);
        shackle.lineTo(30, 28);
        shackle.arcTo(QRectF(30, 8, 36, 40), 180, -180);
        shackle.lineTo(66, 32);
        painter.drawPath(shackle);
        painter.drawLine(QPointF(48, 60), QPointF(48, 70));
        return QIcon(pixmap);
    }();
    TableActionIconButtonOptions options;
    options.tooltip = QStringLiteral("解锁");
    options.icon = icon;
    options.onPressed = std::move(action);
    options.size = 56;
    options.iconSize = 30;
    auto* button = new TableActionIconButton(options);
    button->setObjectName(QStringLiteral("unlockButton"));
    return button;
}

AppCheckbox* rowCheckbox(bool checked, std::function<void(bool)> onChanged)
{
    AppCheckboxOptions options;
    options.value = checked;
    options.onChanged = std::move(onChanged);
    auto* box = new AppCheckbox(options);
    box->setObjectName(QStringLiteral("rowCheckbox"));
    return box;
}

QWidget* textCell(const QString& text, const TableColumns& column)
{
    return buildTableData(text, column);
}

AdminTable::AdminTable(std::vector<TableColumns> columns,
                       const QString& namePrefix,
                       AdminTableOptions options,
                       QWidget* parent)
    : QWidget(parent)
    , m_columns(std::move(columns))
{
    setObjectName(namePrefix + QStringLiteral("Table"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(px(AppScale::gap(16, 8)));

    m_rowsHost = new QWidget;
    m_rowsHost->setObjectName(namePrefix + QStringLiteral("Rows"));
    m_rowsLayout = new QVBoxLayout(m_rowsHost);
    m_rowsLayout->setContentsMargins(0, px(AppScale::gap(6, 3)), 0, 0);
    m_rowsLayout->setSpacing(px(AppScale::gap(6, 3)));
    m_rowsLayout->addStretch(1);
    m_scroll = new QScrollArea;
    m_scroll->setWidget(m_rowsHost);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_empty = buildTableEmptyWidget();
    m_empty->setObjectName(namePrefix + QStringLiteral("EmptyView"));
    m_bodyStack = new QStackedWidget;
    m_bodyStack->addWidget(m_scroll);
    m_bodyStack->addWidget(m_empty);
    m_card = talbleCommonExp(m_columns, false, m_bodyStack);
    layout->addWidget(m_card, 1);

    m_pager = litePagerWidget(std::move(options.onNext), std::move(options.onPrevious), PagerModel{}, options.onJump);
    m_pager->setObjectName(namePrefix + QStringLiteral("Pager"));
    m_pagerRow = new QWidget;
    auto* pagerLayout = new QHBoxLayout(m_pagerRow);
    pagerLayout->setContentsMargins(0, 0, 0, 0);
    pagerLayout->addStretch(1);
    pagerLayout->addWidget(m_pager);
    m_pagerRow->setFixedHeight(m_pager->sizeHint().height());
    layout->addWidget(m_pagerRow);
    sync();
}

void AdminTable::setRows(std::vector<std::vector<QWidget*>> rows)
{
    while (m_rowsLayout->count() > 1) {
        QLayoutItem* item = m_rowsLayout->takeAt(0);
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const int rowHeight = px(AppScale::balanced(60, 42, 60));
    int index = 0;
    for (auto& cells : rows) {
        auto* row = new TableRow(m_columns, std::move(cells));
        row->setObjectName(QStringLiteral("tableRow%1").arg(index));
        row->setFixedHeight(rowHeight);
        m_rowsLayout->insertWidget(index++, row);
    }
    m_rowCount = index;
    sync();
}

void AdminTable::setLoading(bool loading)
{
    m_loading = loading;
    sync();
}

void AdminTable::setPager(const PagerModel& pager)
{
    m_pager->setModel(pager);
}

void AdminTable::sync()
{
    m_card->setLoading(m_loading);
    m_bodyStack->setCurrentWidget(m_rowCount == 0 ? m_empty : static_cast<QWidget*>(m_scroll));
    // The pager keeps its room while hidden, so the table does not jump.
    QSizePolicy policy = m_pager->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    m_pager->setSizePolicy(policy);
    m_pager->setVisible(!m_loading);
}

SearchBar::SearchBar(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("searchBar"));
}

void SearchBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kSearchBarColor);
    const double radius = AppScale::r(16);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
}

} // namespace qv::admin
