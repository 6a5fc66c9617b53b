/*
 * Counts start at zero, flags at false and the byte order at little-endian, while strings, byte
 * arrays and the thumbnail start empty; copying is memberwise.
 */
#include "exif/ExifMetadata.h"

ExifMetadata::ExifMetadata()
    : m_Ifd0EntryCount(0)
    , m_ExifIfdEntryCount(0)
    , m_Ifd1EntryCount(0)
    , m_MakerNoteEntryCount(0)
    , m_MakerNoteFlag0100(false)
    , m_HasMovie(false)
    , m_HasDicom(false)
    , m_LittleEndian(true)
{
}

ExifMetadata::ExifMetadata(const ExifMetadata& other) = default;
ExifMetadata& ExifMetadata::operator=(const ExifMetadata& other) = default;
ExifMetadata::~ExifMetadata() = default;
