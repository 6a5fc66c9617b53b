#pragma once

#include <QtGlobal>

// Camera parameter record read by the EXIF writers and the maker-note builder.
class CameraParameters
{
public:
    CameraParameters();

    qint32 m_ExposureTimeUs;
    qint8 m_ExposureModeSetting;
    qint8 m_ExposureStep;
    qint8 m_MakerNote000F;
    quint8 m_ObservationMode;
    qint16 m_MakerNote000E;
    qint16 m_MakerNote0013;
    qint8 m_MakerNote0019;
    qint8 m_MeteringIndex;
    qint16 m_MakerNote0015;
    qint16 m_MakerNote0014;
    qint16 m_MakerNote0011;
    qint16 m_MakerNote0012;
};
