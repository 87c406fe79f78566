#include "input_search_field.h"

#include "common/utils/app_scale.h"
#include "field_formatters.h"
#include "input_field.h"

#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

namespace qv {

SearchClearButton::SearchClearButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("inputSearchClearButton"));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

QSize SearchClearButton::sizeHint() const
{
    return {px(AppScale::balanced(36, 30)), px(AppScale::balanced(36, 30))};
}

void SearchClearButton::paintEvent(QPaintEvent* /*event*/)
{
    const double diameter = AppScale::balanced(22, 16);
    const QRectF circle(QPointF(width() - diameter, height() - diameter) / 2, QSizeF(diameter, diameter));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(inputLook::kHintColor);
    painter.drawEllipse(circle);
    painter.setPen(QPen(Qt::white, std::max(1.5, diameter / 11), Qt::SolidLine, Qt::RoundCap));
    const double arm = diameter * 0.2;
    const QPointF centre = circle.center();
    painter.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
    painter.drawLine(centre + QPointF(-arm, arm), centre + QPointF(arm, -arm));
}

InputSearchField::InputSearchField(std::function<void(const QString&)> onSubmitted,
                                   const QString& label,
                                   double totalWidth,
                                   InputSearchFieldOptions options,
                                   QWidget* parent)
    : QWidget(parent)
    , m_edit(new FieldLineEdit())
    , m_clearButton(new SearchClearButton())
{
    setObjectName(QStringLiteral("inputSearchField"));
    setFixedSize(px(AppScale::w(totalWidth)), px(AppScale::balanced(60, 38)));

    m_edit->setObjectName(QStringLiteral("inputSearchEdit"));
    m_edit->setTextStyle(inputLook::queryTextStyle());
    m_edit->setHint(options.hintText.value_or(defaultHintFor(label)), inputLook::queryHintTextStyle());
    m_edit->applyTraits(FieldInputTraits{});
    installFieldEditRules(m_edit,
                          FieldEditRules{.formatters = options.inputFormatters, .maxLength = options.maxLength});

    QMargins padding = inputLook::editFieldContentPadding();
    padding.setRight(0);
    auto* box = new InputBox(m_edit, InputBoxLook{.radius = AppScale::r(20), .padding = padding}, this);
    box->setSuffix(m_clearButton);
    m_clearButton->setVisible(false);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildInputSearchLabel(label, 90, this));
    row->addSpacing(px(AppScale::w(15)));
    row->addWidget(box, 1);

    connect(m_edit, &QLineEdit::textChanged, m_clearButton, [this](const QString& text) {
        m_clearButton->setVisible(!text.isEmpty());
    });
    connect(m_clearButton, &QAbstractButton::clicked, m_edit, &QLineEdit::clear);
    connect(m_edit, &QLineEdit::returnPressed, this, [this, onSubmitted = std::move(onSubmitted)] {
        if (onSubmitted) {
            onSubmitted(m_edit->text());
        }
    });
}

InputSearchField* buildInputSearchField(std::function<void(const QString&)> onSubmitted,
                                        const QString& label,
                                        double totalWidth,
                                        InputSearchFieldOptions options,
                                        QWidget* parent)
{
    return new InputSearchField(std::move(onSubmitted), label, totalWidth, std::move(options), parent);
}

InputSearchField* buildDateInputSearchField(std::function<void(const QString&)> onSubmitted, QWidget* parent)
{
    InputSearchFieldOptions options;
    options.hintText = QStringLiteral("yyyy-MM-dd");
    options.maxLength = 10;
    options.inputFormatters = {
        std::make_shared<const FilteringTextInputFormatter>(QRegularExpression(QStringLiteral("[\\d-]")),
                                                            FilteringTextInputFormatter::Mode::Allow),
        std::make_shared<const YearMonthDayInputFormatter>(),
    };
    return buildInputSearchField(std::move(onSubmitted), QStringLiteral("出生日期"), 300, std::move(options), parent);
}

} // namespace qv
