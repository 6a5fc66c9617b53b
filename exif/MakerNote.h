#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class CameraParameters;
class ExifMetadata;
class ExifWriteInfo;
class FileDataBase;

// The unit's maker note (value of EXIF tag 0x927C): parser and builders.
// Everything from the 2-byte entry count on is the directory; offsets count
// from its first byte.
class MakerNote : public QObject
{
    Q_OBJECT
public:
    explicit MakerNote(QObject* parent = nullptr);

    bool Parse(ExifMetadata* metadata, QByteArray directory, bool littleEndian);

    // Builders; an empty result means the settings cannot be stored faithfully.
    QByteArray MakeData(ExifMetadata* metadata, CameraParameters* camera, ExifWriteInfo settings);
    QByteArray MakeDataFromFileDataBase(ExifMetadata* metadata, FileDataBase* source, ExifWriteInfo settings);

    int BytesToInt(QByteArray bytes, int n, bool littleEndian);
    QByteArray IntToBytes(int value, int n, bool littleEndian);
    QByteArray IntValueToBytes(QByteArray tagAndType, int value);
    QByteArray RationalToBytes(QByteArray tagAndType, int numerator, int denominator);
    QByteArray FloatToBytes(QByteArray tagAndType, float value);
    QByteArray DoubleToBytes(QByteArray tagAndType, double value);
    QByteArray StringToBytes(QByteArray tagAndType, QString text);
    QByteArray MakeOffsetBytes(int size);
    QByteArray MakeEntry(QByteArray tagAndType, int count, QByteArray value);

    // Name of an observation-mode code, empty for an unknown code.
    static QString ObservationModeName(quint8 code);

    // The 8-byte character-code prefix of the prefixed texts.
    static QByteArray UnicodePrefix();

private:
    struct Directory;

    int m_DataOffset;
};
