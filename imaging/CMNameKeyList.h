#pragma once

#include "imaging/CMNameKey.h"

#include <QMetaType>
#include <QStringList>
#include <QVector>

#include <initializer_list>

// A listing's keys ('?' + file name) in 8 bits (CMNameKey): what the storage
// access objects hand to the screen, which makes each key its record's own
// without copying its bytes.
class CMNameKeyList
{
public:
    CMNameKeyList() = default;
    // Implicit: keys given as text convert.
    CMNameKeyList(const QStringList& keys);
    CMNameKeyList(std::initializer_list<QString> keys);

    int size() const { return m_Keys.size(); }
    bool isEmpty() const { return m_Keys.isEmpty(); }
    const CMNameKey& at(int i) const { return m_Keys.at(i); }
    CMNameKey& operator[](int i) { return m_Keys[i]; }
    void reserve(int count) { m_Keys.reserve(count); }
    void append(const CMNameKey& key) { m_Keys.append(key); }
    void resize(int count) { m_Keys.resize(count); }
    void squeeze() { m_Keys.squeeze(); }
    void clear() { m_Keys.clear(); }
    void swap(CMNameKeyList& other) { m_Keys.swap(other.m_Keys); }
    QStringList ToStringList() const;
    bool operator==(const CMNameKeyList& other) const { return m_Keys == other.m_Keys; }

    // Registers the type and its conversion to a QStringList (for QVariant).
    static void Register();

private:
    QVector<CMNameKey> m_Keys;
};
Q_DECLARE_METATYPE(CMNameKeyList)
