/*
 * Keeps both check flags in one 16-bit field, still image in the low byte and thumbnail in the
 * high byte, each getter testing its own byte.
 */
#include "exif/Results.h"

Results::Results(bool stillImage, bool hasThumbnail, QObject* parent)
    : QObject(parent)
    , m_Flags(static_cast<quint16>((stillImage ? 0x0001 : 0) | (hasThumbnail ? 0x0100 : 0)))
{
}

Results::Results(const Results& other, QObject* parent)
    : QObject(parent)
    , m_Flags(other.m_Flags)
{
}

bool Results::IsStillImage() const
{
    return (m_Flags & 0x00FF) != 0;
}

bool Results::HasThumbnail() const
{
    return (m_Flags & 0xFF00) != 0;
}
