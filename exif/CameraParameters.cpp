/*
 * Zero-initialises all thirteen fields of the camera parameter record, so a record nothing has
 * filled reads as zeros.
 */
#include "exif/CameraParameters.h"

CameraParameters::CameraParameters()
    : m_ExposureTimeUs(0)
    , m_ExposureModeSetting(0)
    , m_ExposureStep(0)
    , m_MakerNote000F(0)
    , m_ObservationMode(0)
    , m_MakerNote000E(0)
    , m_MakerNote0013(0)
    , m_MakerNote0019(0)
    , m_MeteringIndex(0)
    , m_MakerNote0015(0)
    , m_MakerNote0014(0)
    , m_MakerNote0011(0)
    , m_MakerNote0012(0)
{
}
