/*
 * Turns the server's text about a failed delete into one uniform sentence by trying ever looser
 * patterns. The text is normalised first, because the later patterns look for full-width colons,
 * semicolons and commas. Control then falls through per-device listings, labelled bindings, the
 * linked-ward phrase and general refusal wording, and the first stage that fits returns. Text that
 * fits none comes back merely normalised.
 */
#include "delete_failure_message.h"

#include <QRegularExpression>
#include <QStringList>

#include <array>

namespace qv {

namespace {

// "\s" must also match the ideographic space U+3000 that Chinese input methods type.
QRegularExpression pattern(const QString& text)
{
    return QRegularExpression(text, QRegularExpression::UseUnicodePropertiesOption);
}

// Unifies the punctuation inside one captured detail, for example "A -> B (1)" becomes "A->B（1）".
QString tidyDetail(QString detail)
{
    static const QRegularExpression arrow = pattern(QStringLiteral("\\s*->\\s*"));
    static const QRegularExpression comma = pattern(QStringLiteral("\\s*[,，]\\s*"));
    static const QRegularExpression semicolon = pattern(QStringLiteral("\\s*[；;]\\s*"));
    detail.replace(arrow, QStringLiteral("->"));
    detail.replace(comma, QStringLiteral("，"));
    detail.replace(semicolon, QStringLiteral("；"));
    detail.replace(QLatin1Char('('), QStringLiteral("（"));
    detail.replace(QLatin1Char(')'), QStringLiteral("）"));
    return detail.trimmed();
}

// Maps a server label to the one shown. Under rooms two different labels give the same text, so
// the caller has to compare finished entries, not labels.
QString shownLabel(const QString& label, DeleteFailureLabels labels)
{
    const bool isManager = label == QStringLiteral("已绑定负责人") || label == QStringLiteral("已绑定责任人");
    if (labels == DeleteFailureLabels::rooms && isManager) {
        return QStringLiteral("已绑定人员");
    }
    if (labels == DeleteFailureLabels::wards && label == QStringLiteral("已绑定责任人")) {
        return QStringLiteral("已绑定负责人");
    }
    return label;
}

bool hasGroupedDeviceBindings(const QString& text)
{
    // Matches a device name between "设备" and "：已绑定", at the start or after a stop, as in "设备
    // A1：已绑定病人：甲". The colon must be full-width, so the text has to be normalised beforehand.
    static const QRegularExpression grouped = pattern(QStringLiteral("(^|[；。])设备\\s*[^：；。]+：\\s*已绑定"));
    return grouped.match(text).hasMatch();
}

const QString kRefused = QStringLiteral("存在绑定关系，禁止删除。");

} // namespace

QString normalizeDeleteFailureText(const QString& text)
{
    // Line breaks must go first: the blank pattern also matches them and would turn "甲\r\n乙" into
    // "甲 乙", losing the boundary between entries that "；" keeps.
    static const QRegularExpression lineBreaks = pattern(QStringLiteral("[\\r\\n]+"));
    static const QRegularExpression blanks = pattern(QStringLiteral("\\s+"));
    static const QRegularExpression colon = pattern(QStringLiteral("\\s*[:：]\\s*"));
    static const QRegularExpression semicolon = pattern(QStringLiteral("\\s*[；;]\\s*"));
    static const QRegularExpression comma = pattern(QStringLiteral("\\s*[,，]\\s*"));
    QString n = text;
    n.replace(lineBreaks, QStringLiteral("；"));
    n.replace(blanks, QStringLiteral(" "));
    n.replace(colon, QStringLiteral("："));
    n.replace(semicolon, QStringLiteral("；"));
    n.replace(comma, QStringLiteral("，"));
    return n.trimmed();
}

QString formatDeleteFailureMessage(const std::optional<QString>& message, DeleteFailureLabels labels, bool deviceGroups)
{
    const QString text = message ? message->trimmed() : QString();
    if (text.isEmpty()) {
        return QStringLiteral("删除失败，请稍后重试");
    }
    const QString n = normalizeDeleteFailureText(text);
    // Has to precede the label search, which takes just the first match of each label and would
    // drop the device names.
    if (deviceGroups && hasGroupedDeviceBindings(n)) {
        return n;
    }

    // This order, not the server's, decides the order of the entries in the result.
    static const std::array<QString, 7> bindingLabels = {
        QStringLiteral("已绑定房间"),
        QStringLiteral("已绑定病人"),
        QStringLiteral("已绑定设备"),
        QStringLiteral("已绑定负责人"),
        QStringLiteral("已绑定责任人"),
        QStringLiteral("已绑定用户"),
        QStringLiteral("已绑定人员"),
    };
    QStringList entries;
    for (const QString& label : bindingLabels) {
        // The value runs up to the next "；" or "。", so "已绑定房间：101，102；已绑定病人：甲" yields "101，102"
        // for the first label.
        const QRegularExpression binding(QRegularExpression::escape(label) + QStringLiteral("：([^；。]+)"),
                                         QRegularExpression::UseUnicodePropertiesOption);
        const QRegularExpressionMatch match = binding.match(n);
        if (!match.hasMatch() || match.captured(1).trimmed().isEmpty()) {
            continue;
        }
        const QString entry = shownLabel(label, labels) + QStringLiteral("：") + tidyDetail(match.captured(1));
        // Under rooms, "已绑定负责人：甲；已绑定责任人：甲" produces "已绑定人员：甲" twice; one is kept.
        if (!entries.contains(entry)) {
            entries << entry;
        }
    }
    if (!entries.isEmpty()) {
        return kRefused + entries.join(QStringLiteral("；"));
    }

    // The capture ends at the first comma or stop: "当前病区存在关联的房间、设备，无法删除" gives "房间、设备", shown
    // after "当前科室已关联".
    static const QRegularExpression linked =
        pattern(QStringLiteral("当前病区存在关联的\\s*([^，。,；;]+(?:、[^，。,；;]+)*)"));
    const QRegularExpressionMatch linkedMatch = linked.match(n);
    if (linkedMatch.hasMatch() && !linkedMatch.captured(1).trimmed().isEmpty()) {
        return kRefused + QStringLiteral("当前科室已关联") + tidyDetail(linkedMatch.captured(1)) + QStringLiteral("。");
    }

    // "关联" alone is too common to mean a refusal, so it counts only together with "无法删除".
    const bool refusal = n.contains(QStringLiteral("存在绑定关系")) || n.contains(QStringLiteral("禁止删除"))
                         || (n.contains(QStringLiteral("关联")) && n.contains(QStringLiteral("无法删除")));
    if (!refusal) {
        return n;
    }
    // Both prefixes are anchored at the start, so the failure prefix must be removed before the
    // refusal one can match: "删除失败：存在绑定关系，禁止删除。请先解绑" leaves "请先解绑", and the standard opening is
    // not repeated.
    static const QRegularExpression failedPrefix = pattern(QStringLiteral("^删除失败[：:，, ]*"));
    static const QRegularExpression refusedPrefix = pattern(QStringLiteral("^存在绑定关系[，,]?\\s*禁止删除[。.]?"));
    static const QRegularExpression leadingStops = pattern(QStringLiteral("^[；;。]+"));
    QString rest = n;
    rest.replace(failedPrefix, QString());
    rest.replace(refusedPrefix, QString());
    rest.replace(leadingStops, QString());
    rest = rest.trimmed();
    if (rest.isEmpty()) {
        return kRefused;
    }
    // Trimming can uncover another stop, as in "。 。甲", which the anchored pattern above did not
    // reach.
    while (!rest.isEmpty()
           && (rest.front() == QChar(u'；') || rest.front() == QLatin1Char(';') || rest.front() == QChar(u'。'))) {
        rest.remove(0, 1);
    }
    rest = rest.trimmed();
    if (!rest.endsWith(QChar(u'。')) && !rest.endsWith(QChar(u'！')) && !rest.endsWith(QChar(u'？'))) {
        rest += QChar(u'。');
    }
    return kRefused + rest;
}

} // namespace qv
