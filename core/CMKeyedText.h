#pragma once

#include "core/CMKeyedHash.h"

#include <QString>

// A text as the key of a QHash or QSet, hashed with CMKeyedHash instead of
// Qt's own hash of text, for containers that names from outside fill.
class CMKeyedText
{
public:
    CMKeyedText() = default;
    // Implicit: the container's callers keep passing texts.
    CMKeyedText(const QString& text) : m_Text(text) {}

    const QString& Text() const { return m_Text; }

    bool operator==(const CMKeyedText& other) const { return m_Text == other.m_Text; }
    bool operator!=(const CMKeyedText& other) const { return m_Text != other.m_Text; }

private:
    QString m_Text;
};
Q_DECLARE_TYPEINFO(CMKeyedText, Q_MOVABLE_TYPE);

inline uint qHash(const CMKeyedText& key, uint seed = 0) noexcept
{
    return CMKeyedHash::OfText(key.Text(), seed);
}
