/*
 * Holds plain settings that copy by value. ExifWritePlan reads the texts, the model parts, the
 * exposure program and the private value and divisor from it to plan entries, and passes the whole
 * set on to the maker-note builders.
 */
#pragma once

#include <QString>
#include <QtGlobal>

// Write settings of one EXIF write, passed by value to the writers and the
// maker-note builders.
class ExifWriteInfo
{
public:
    ExifWriteInfo();
    ExifWriteInfo(const ExifWriteInfo& other);
    ExifWriteInfo& operator=(const ExifWriteInfo& other);
    ~ExifWriteInfo();

    QString m_UserComment;
    int m_Quality;
    QString m_Software;
    QString m_Artist;
    QString m_Make;
    QString m_Model;
    // Model is written only when m_Model and this part are both non-empty.
    QString m_ModelPart2;
    QString m_MakerNote0001;
    QString m_MakerNote0002;
    qint8 m_MakerNote000B;
    qint8 m_MakerNote000A;
    // When above 0, it divides m_PrivateValue before the value is written; otherwise the value is
    // written undivided.
    float m_PrivateDivisor;
    qint16 m_Kind;
    float m_MakerNote0029;
    qint32 m_MakerNote002A;
    double m_PrivateValue;
    // Written as ExposureProgram only when it is 0 or more.
    qint16 m_ExposureProgram;
    qint8 m_MakerNote0006;
    QString m_MakerNote0007;
    qint8 m_MakerNote0010;
    qint8 m_MakerNote0016;
    qint8 m_MakerNote0017;
    qint8 m_MakerNote001A;
    QString m_MakerNote0065;
    QString m_ModelPart3;
};
