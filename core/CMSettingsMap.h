#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

// The settings as the program holds them while it runs: every key of the
// settings file but the favourites, by its path ("Group/Key"), in memory.
// Reading or writing one costs the same however large the file is; the file
// itself is written by CMSettingsWriter, off the GUI thread.
class CMSettingsMap
{
public:
    QVariant value(const QString& path, const QVariant& defaultValue = QVariant()) const;
    void setValue(const QString& path, const QVariant& value);
    bool contains(const QString& path) const;
    void remove(const QString& path);
    // Removes every key of a group.
    void removeGroup(const QString& group);
    // Keys directly in a group.
    QStringList childKeys(const QString& group) const;
    const QMap<QString, QVariant>& values() const { return m_Values; }

    static QString Normalized(const QString& path);

private:
    QMap<QString, QVariant> m_Values;
};
