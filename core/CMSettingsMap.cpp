/*
 * Holds settings in a sorted map keyed by normalized path, so every access goes through Normalized
 * and all keys of one group lie next to each other, which lets removeGroup and childKeys walk them
 * from lowerBound instead of scanning the whole map.
 */
#include "core/CMSettingsMap.h"

QString CMSettingsMap::Normalized(const QString& path)
{
    // As the settings file reads paths: no leading or doubled "/".
    QString normalized = path;
    while (normalized.startsWith(QLatin1Char('/'))) {
        normalized.remove(0, 1);
    }
    // One replace pass is not enough for longer runs: "A///B" becomes "A//B", and the next pass
    // makes it "A/B".
    while (normalized.contains(QStringLiteral("//"))) {
        normalized.replace(QStringLiteral("//"), QStringLiteral("/"));
    }
    return normalized;
}

QVariant CMSettingsMap::value(const QString& path, const QVariant& defaultValue) const
{
    return m_Values.value(Normalized(path), defaultValue);
}

void CMSettingsMap::setValue(const QString& path, const QVariant& value)
{
    m_Values.insert(Normalized(path), value);
}

bool CMSettingsMap::contains(const QString& path) const
{
    return m_Values.contains(Normalized(path));
}

void CMSettingsMap::remove(const QString& path)
{
    m_Values.remove(Normalized(path));
}

void CMSettingsMap::removeGroup(const QString& group)
{
    // The added "/" stops group "A" from matching "AB/C"; the walk starts at the first key not
    // less than "A/" and ends at the first key without that prefix.
    const QString prefix = Normalized(group) + QLatin1Char('/');
    auto it = m_Values.lowerBound(prefix);
    while (it != m_Values.end() && it.key().startsWith(prefix)) {
        it = m_Values.erase(it);
    }
}

QStringList CMSettingsMap::childKeys(const QString& group) const
{
    const QString normalized = Normalized(group);
    // An empty group means the top level: the empty prefix matches every key, and only keys
    // without "/" are kept.
    const QString prefix = normalized.isEmpty() ? QString() : normalized + QLatin1Char('/');
    QStringList keys;
    for (auto it = m_Values.lowerBound(prefix); it != m_Values.end() && it.key().startsWith(prefix); ++it) {
        const QString rest = it.key().mid(prefix.size());
        if (!rest.contains(QLatin1Char('/'))) {
            keys << rest;
        }
    }
    return keys;
}
