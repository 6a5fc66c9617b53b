/*
 * Converts between text keys and 8-bit name keys. Each constructor registers the type first, so a
 * list can travel in a QVariant and be read back as a QStringList.
 */
#include "imaging/CMNameKeyList.h"

CMNameKeyList::CMNameKeyList(const QStringList& keys)
{
    Register();
    m_Keys.reserve(keys.size());
    for (const QString& key : keys) {
        m_Keys.append(CMNameKey(key));
    }
}

CMNameKeyList::CMNameKeyList(std::initializer_list<QString> keys)
{
    Register();
    m_Keys.reserve(int(keys.size()));
    for (const QString& key : keys) {
        m_Keys.append(CMNameKey(key));
    }
}

QStringList CMNameKeyList::ToStringList() const
{
    QStringList keys;
    keys.reserve(m_Keys.size());
    for (const CMNameKey& key : m_Keys) {
        keys.append(key.ToString());
    }
    return keys;
}

void CMNameKeyList::Register()
{
    // A static local is initialized once, even across threads, so later calls register nothing
    // again.
    static const bool registered = [] {
        qRegisterMetaType<CMNameKeyList>("CMNameKeyList");
        QMetaType::registerConverter<CMNameKeyList, QStringList>(&CMNameKeyList::ToStringList);
        return true;
    }();
    Q_UNUSED(registered);
}
