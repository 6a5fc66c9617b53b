#pragma once

#include <QObject>

// The two flags of an EXIF check.
class Results : public QObject
{
    Q_OBJECT
public:
    Results(bool stillImage, bool hasThumbnail, QObject* parent);
    Results(const Results& other, QObject* parent);

    bool IsStillImage() const;
    bool HasThumbnail() const;

private:
    // Still-image flag in the low byte, thumbnail flag in the high byte.
    quint16 m_Flags;
};
