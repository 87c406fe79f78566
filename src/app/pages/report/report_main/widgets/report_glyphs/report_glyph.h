#pragma once

#include <QColor>
#include <QWidget>

namespace qv {

// The small line icons of the report page's panel and dialogs, painted in one colour.
enum class ReportGlyphKind
{
    person,
    errorOutline,
    warning,
    file,
    offlineDownload,
    checkCircle,
    touch,
};

class ReportGlyph : public QWidget
{
    Q_OBJECT

public:
    ReportGlyph(ReportGlyphKind kind, QColor color, int side, QWidget* parent = nullptr);

    [[nodiscard]] ReportGlyphKind kind() const
    {
        return m_kind;
    }

    [[nodiscard]] QColor color() const
    {
        return m_color;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ReportGlyphKind m_kind;
    QColor m_color;
};

} // namespace qv
