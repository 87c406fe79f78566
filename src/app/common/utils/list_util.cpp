/*
 * Copies QVariant trees by recursion: the QVariant overload looks at the stored type and hands a
 * container to the overload made for it, which calls back for each of its elements until it
 * reaches the leaves.
 */
#include "list_util.h"

namespace qv {

QVariant deepCopy(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::QVariantList:
        return deepCopy(value.toList());
    case QMetaType::QStringList: {
        const QStringList strings = value.toStringList();
        return QStringList(strings.cbegin(), strings.cend());
    }
    case QMetaType::QVariantMap:
        return deepCopy(value.toMap());
    case QMetaType::QVariantHash:
        return deepCopy(value.toHash());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // The constructor taking pointer and size copies the bytes at once, embedded zeros
        // included, where returning bytes itself would only share its buffer.
        return QByteArray(bytes.constData(), bytes.size());
    }
    default:
        return value;
    }
}

QVariantList deepCopy(const QVariantList& list)
{
    QVariantList copy;
    copy.reserve(list.size());
    for (const QVariant& element : list) {
        copy.append(deepCopy(element));
    }
    return copy;
}

QVariantMap deepCopy(const QVariantMap& map)
{
    QVariantMap copy;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        copy.insert(it.key(), deepCopy(it.value()));
    }
    return copy;
}

QVariantHash deepCopy(const QVariantHash& hash)
{
    QVariantHash copy;
    copy.reserve(hash.size());
    for (auto it = hash.cbegin(); it != hash.cend(); ++it) {
        copy.insert(it.key(), deepCopy(it.value()));
    }
    return copy;
}

} // namespace qv
