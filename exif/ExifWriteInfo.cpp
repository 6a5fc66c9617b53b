/*
 * Gives the write settings their starting values, and copies, assigns and destroys them member by
 * member.
 */
#include "exif/ExifWriteInfo.h"

// Without a source record, these defaults make PlanEntries write the private value 0.0 and an
// ExposureProgram of 0, because 0.0 is above -1 and 0 is not negative.
ExifWriteInfo::ExifWriteInfo()
    : m_Quality(0)
    , m_Make(QStringLiteral("ORVEX"))
    , m_Model(QStringLiteral("KX-M9"))
    , m_MakerNote000B(-1)
    , m_MakerNote000A(0)
    , m_PrivateDivisor(0.0f)
    , m_Kind(0)
    , m_MakerNote0029(0.0f)
    , m_MakerNote002A(0)
    , m_PrivateValue(0.0)
    , m_ExposureProgram(0)
    , m_MakerNote0006(0)
    , m_MakerNote0010(-1)
    , m_MakerNote0016(-1)
    , m_MakerNote0017(-1)
    , m_MakerNote001A(-1)
{
}

ExifWriteInfo::ExifWriteInfo(const ExifWriteInfo& other) = default;
ExifWriteInfo& ExifWriteInfo::operator=(const ExifWriteInfo& other) = default;
ExifWriteInfo::~ExifWriteInfo() = default;
