/*
 * Builds the part of an EXIF write that the JPEG and TIFF writers share, in stages that depend on
 * each other. PrepareValues turns a camera record or a source record into value bytes, a maker
 * note, a thumbnail and the write time. PlanEntries lists the IFD0 and Exif sub-IFD entries in
 * file order from those members. Build then turns the entries into directory bytes through a
 * writer-supplied entry maker, copying the marked values into the metadata block and counting
 * them. InsertAfter has to run before Build, because Build sizes the Exif directory from the final
 * list. A camera record takes precedence over a source record.
 */
#include "exif/ExifWritePlan.h"

#include "exif/CameraParameters.h"
#include "exif/ExifBytes.h"
#include "exif/ExifEntry.h"
#include "exif/ExifImages.h"
#include "exif/ExifTags.h"
#include "exif/ExifValues.h"
#include "exif/ExifWriteInfo.h"
#include "exif/FileDataBase.h"
#include "exif/MakerNote.h"

#include <QDateTime>

namespace
{
// Forwards to ExifValues::TagAndType. The planning lambdas and InsertAfter build their
// tag-and-type keys through it.
QByteArray TagAndType(quint16 tag, quint16 type)
{
    return ExifValues::TagAndType(tag, type);
}

// PrepareValues gives this text whenever a maker-note builder returns an empty result.
QString DivisorRefused(const ExifWriteInfo& settings)
{
    return QStringLiteral("divisor %1 does not fit the maker note's integer")
        .arg(static_cast<double>(settings.m_PrivateDivisor));
}
}  // namespace

// m_Block falls back to m_Scratch when metadata is null, so PrepareValues and Record always have a
// block to write to. Copying is deleted because a copy would still point at the original's
// m_Scratch.
ExifWritePlan::ExifWritePlan(ExifMetadata* metadata, SourceMakerNote sourceMakerNote)
    : m_SourceMakerNote(sourceMakerNote)
    , m_Metadata(metadata)
    , m_Block(metadata != nullptr ? metadata : &m_Scratch)
{
}

bool ExifWritePlan::PrepareValues(const QImage& image, const ExifWriteInfo& settings, CameraParameters* camera,
                                  FileDataBase* source, QString& refusal)
{
    // This check runs before any assignment, so a refused call leaves every member and the block
    // untouched.
    if (source != nullptr && !source->IsLittleEndian())
    {
        // Raw values of a big-endian file would be written byte-swapped.
        refusal = QStringLiteral("the source record holds big-endian values");
        return false;
    }

    // Camera values and the maker note.
    if (camera != nullptr)
    {
        // Both fraction calls reuse these two variables. Each result becomes bytes only inside its
        // own true branch, so numbers left over from one call never reach the other's entry.
        int numerator = 0;
        int denominator = 1;
        // A time of zero or less has no fraction: the file goes without ExposureTime.
        if (ExifValues::ExposureTimeFraction(camera->m_ExposureTimeUs, numerator, denominator))
        {
            m_ExposureTime = ExifValues::RationalToBytes(TagAndType(ExifTag::ExposureTime, ExifType::Rational),
                                                         numerator, denominator);
        }
        // The step is a reduced fraction of k/6, so step 3 gives 1/2. A step outside -6..6 leaves
        // m_ExposureBias empty, and then no ExposureBiasValue entry is planned.
        if (ExifValues::ExposureBiasFraction(camera->m_ExposureStep, numerator, denominator))
        {
            m_ExposureBias = ExifValues::RationalToBytes(TagAndType(ExifTag::ExposureBiasValue, ExifType::SRational),
                                                         numerator, denominator);
        }
        // The index is taken as an unsigned byte and raised by one: index 2 gives 3, and an index
        // of -1 becomes 255 and gives 256. The result is stored as 4 bytes.
        m_Metering = ExifBytes::IntToBytes(static_cast<quint8>(camera->m_MeteringIndex) + 1, 4, true);
        // Only setting 2 maps to 1; every other setting writes 0.
        m_ExposureMode = ExifBytes::IntToBytes(camera->m_ExposureModeSetting == 2 ? 1 : 0, 4, true);
        // The camera path hands the builder m_Metadata, which may be null, while the source path
        // below hands it m_Block.
        MakerNote builder;
        m_MakerNote = builder.MakeData(m_Metadata, camera, settings);
        // An empty maker note refuses the whole write before PrepareValues gives the block its
        // thumbnail, comment or time.
        if (m_MakerNote.isEmpty())
        {
            refusal = DivisorRefused(settings);
            return false;
        }
    }
    else if (source != nullptr
             && (m_SourceMakerNote == SourceMakerNote::Always || source->GetMakerNoteEntryCount() != 0))
    {
        // A source is used only when there is no camera record. With WhenPresent, a source that
        // had no maker-note entries skips this step, which leaves m_MakerNote empty so that no
        // MakerNote entry is planned.
        MakerNote builder;
        m_MakerNote = builder.MakeDataFromFileDataBase(m_Block, source, settings);
        if (m_MakerNote.isEmpty())
        {
            refusal = DivisorRefused(settings);
            return false;
        }
    }

    // Thumbnail picture, texts and the write time.
    m_ThumbnailPicture = ExifImages::ScaleToThumbnail(image);
    // The scaled thumbnail is kept here for ThumbnailPicture and also goes into the block. Like
    // the comment and time below, this happens whether or not the caller passed metadata.
    m_Block->m_Thumbnail = m_ThumbnailPicture;
    m_UserComment = ExifValues::UserCommentBytes(settings.m_UserComment);
    m_Block->m_UserComment = settings.m_UserComment;
    // The clock is read only once, so DateTime, DateTimeDigitized and, without a source,
    // DateTimeOriginal all carry the same 20 bytes.
    m_WriteTime = ExifValues::DateTimeBytes(QDateTime::currentDateTime());
    // The block's time text is taken from the same bytes the entries write, so the block and the
    // file agree.
    m_Block->m_DateTime = QString::fromLatin1(ExifEntry::UpToNul(m_WriteTime));
    return true;
}

// Appends to m_Ifd0 and m_Exif without clearing them, so a second call would plan every entry
// twice. It reads the members filled by PrepareValues: if m_WriteTime is empty, the 20-byte
// DateTime entry fails CheckSizes.
void ExifWritePlan::PlanEntries(const ExifWriteInfo& settings, CameraParameters* camera, FileDataBase* source)
{
    using namespace ExifTag;
    auto tt = [](quint16 tag, quint16 type) { return TagAndType(tag, type); };
    // The count is the byte size from StringToBytes, which for ASCII includes the added NUL, so
    // "abc" gives count 4. Such entries carry no block copy unless the caller sets field and
    // counter.
    auto text = [&](quint16 tag, const QString& s) {
        const QByteArray v = ExifValues::StringToBytes(tt(tag, ExifType::Ascii), s);
        return Entry{tt(tag, ExifType::Ascii), v.size(), v, nullptr, 0};
    };
    // A source value is copied as it is stored, when there is one.
    auto fromSource = [&](QList<Entry>& list, quint16 tag, quint16 type, int count, const QByteArray& value,
                          QByteArray ExifMetadata::*field, int counter) {
        if (!value.isEmpty())
        {
            // The raw bytes go in unchanged, which is why PrepareValues refuses big-endian
            // sources.
            list.append({tt(tag, type), count, value, field, counter});
        }
    };

    // IFD0
    if (source == nullptr)
    {
        // Without a source, Make is always written from the settings; counter 1 counts it in IFD0,
        // and field copies its bytes into the block.
        Entry make = text(Make, settings.m_Make);
        make.field = &ExifMetadata::m_Make;
        make.counter = 1;
        m_Ifd0.append(make);
        // The first two parts are both required: "A", "B" and "C" give "A_B_C", while "A" with an
        // empty second part writes no Model even when a third part is set.
        if (!settings.m_Model.isEmpty() && !settings.m_ModelPart2.isEmpty())
        {
            QString model = settings.m_Model + QLatin1Char('_') + settings.m_ModelPart2;
            if (!settings.m_ModelPart3.isEmpty())
            {
                model += QLatin1Char('_') + settings.m_ModelPart3;
            }
            Entry entry = text(Model, model);
            entry.field = &ExifMetadata::m_Model;
            entry.counter = 1;
            m_Ifd0.append(entry);
        }
    }
    else
    {
        // With a source, Make and Model come from its stored bytes, with the stored length as the
        // count, and the settings' model parts are ignored.
        fromSource(m_Ifd0, Make, ExifType::Ascii, source->GetMake().size(), source->GetMake(), &ExifMetadata::m_Make,
                   1);
        fromSource(m_Ifd0, Model, ExifType::Ascii, source->GetModel().size(), source->GetModel(),
                   &ExifMetadata::m_Model, 1);
    }
    // Orientation, Software, Artist and DateTime have counter 0, so they are written but not
    // counted in the block's IFD0 count.
    m_Ifd0.append({tt(Orientation, ExifType::Short), 1, ExifValues::Short4(1), nullptr, 0});
    if (!settings.m_Software.isEmpty())
    {
        m_Ifd0.append(text(Software, settings.m_Software));
    }
    if (!settings.m_Artist.isEmpty())
    {
        m_Ifd0.append(text(Artist, settings.m_Artist));
    }
    // The count of 20 must match the 20 bytes of m_WriteTime, or CheckSizes refuses.
    m_Ifd0.append({tt(DateTime, ExifType::Ascii), 20, m_WriteTime, nullptr, 0});
    if (source == nullptr)
    {
        // A value of -1 or below plans no entry. A positive divisor scales the value: 12.0 with
        // divisor 4 gives 3.0, while a divisor of 0 or below keeps 12.0. The 8-byte double is
        // longer than 4 bytes, so it goes in the value area.
        if (settings.m_PrivateValue > -1)
        {
            const double value = settings.m_PrivateDivisor > 0
                ? settings.m_PrivateValue / static_cast<double>(settings.m_PrivateDivisor)
                : settings.m_PrivateValue;
            m_Ifd0.append({tt(PrivateFF2E, ExifType::Double), 1,
                           ExifValues::DoubleToBytes(tt(PrivateFF2E, ExifType::Double), value),
                           &ExifMetadata::m_PrivateTagFF2E, 1});
        }
    }
    else
    {
        // The source's stored bytes are copied as they are, without dividing again.
        fromSource(m_Ifd0, PrivateFF2E, ExifType::Double, 1, source->GetPrivateTagFF2E(),
                   &ExifMetadata::m_PrivateTagFF2E, 1);
    }

    // Exif sub-IFD
    if (source == nullptr)
    {
        // Without a source, ExposureTime and MeteringMode also need a camera record, while
        // ExposureProgram depends only on the setting being 0 or more.
        if (camera != nullptr && !m_ExposureTime.isEmpty())
        {
            m_Exif.append({tt(ExposureTime, ExifType::Rational), 1, m_ExposureTime, &ExifMetadata::m_ExposureTime, 2});
        }
        if (settings.m_ExposureProgram >= 0)
        {
            m_Exif.append({tt(ExposureProgram, ExifType::Short), 1, ExifValues::Short4(settings.m_ExposureProgram),
                           &ExifMetadata::m_ExposureProgram, 2});
        }
    }
    else
    {
        fromSource(m_Exif, ExposureTime, ExifType::Rational, 1, source->GetExposureTime(),
                   &ExifMetadata::m_ExposureTime, 2);
        fromSource(m_Exif, ExposureProgram, ExifType::Short, 1, source->GetExposureProgram(),
                   &ExifMetadata::m_ExposureProgram, 2);
    }
    // StringToBytes adds no NUL for Undefined, so "0220" gives exactly the 4 bytes the count
    // states, and these fit inside the entry.
    m_Exif.append({tt(ExifVersion, ExifType::Undefined), 4,
                   ExifValues::StringToBytes(tt(ExifVersion, ExifType::Undefined), QStringLiteral("0220")), nullptr, 0});
    if (source == nullptr)
    {
        m_Exif.append({tt(DateTimeOriginal, ExifType::Ascii), 20, m_WriteTime, &ExifMetadata::m_DateTimeOriginal, 2});
    }
    else
    {
        fromSource(m_Exif, DateTimeOriginal, ExifType::Ascii, 20, source->GetDateTimeOriginal(),
                   &ExifMetadata::m_DateTimeOriginal, 2);
    }
    // DateTimeDigitized always takes the write time, even when DateTimeOriginal is copied from a
    // source.
    m_Exif.append({tt(DateTimeDigitized, ExifType::Ascii), 20, m_WriteTime, nullptr, 0});
    if (source == nullptr)
    {
        if (!m_ExposureBias.isEmpty())
        {
            m_Exif.append({tt(ExposureBiasValue, ExifType::SRational), 1, m_ExposureBias,
                           &ExifMetadata::m_ExposureBiasValue, 2});
        }
    }
    else
    {
        fromSource(m_Exif, ExposureBiasValue, ExifType::SRational, 1, source->GetExposureBiasValue(),
                   &ExifMetadata::m_ExposureBiasValue, 2);
    }
    // Flash is a fixed value planned for every write, with no block copy.
    m_Exif.append({tt(Flash, ExifType::Short), 1, QByteArray::fromHex("20000000"), nullptr, 0});
    if (!m_MakerNote.isEmpty())
    {
        // Eight zero bytes come before the built maker note, and the count covers both, so a
        // 100-byte note gives count 108. Counter 2 counts the entry in the Exif IFD, but no bytes
        // are copied into the block.
        const QByteArray value = QByteArray(8, '\0') + m_MakerNote;
        m_Exif.append({tt(ExifTag::MakerNote, ExifType::Undefined), value.size(), value, nullptr, 2});
    }
    // UserComment has counter 0: it is written but neither copied nor counted.
    m_Exif.append({tt(UserComment, ExifType::Undefined), m_UserComment.size(), m_UserComment, nullptr, 0});
    if (source == nullptr)
    {
        if (camera != nullptr)
        {
            m_Exif.append({tt(MeteringMode, ExifType::Short), 1, m_Metering, &ExifMetadata::m_MeteringMode, 2});
        }
    }
    else
    {
        fromSource(m_Exif, MeteringMode, ExifType::Short, 1, source->GetMeteringMode(), &ExifMetadata::m_MeteringMode,
                   2);
    }
    m_Exif.append({tt(FlashpixVersion, ExifType::Undefined), 4,
                   ExifValues::StringToBytes(tt(FlashpixVersion, ExifType::Undefined), QStringLiteral("0100")),
                   nullptr, 0});
    m_Exif.append({tt(ColorSpace, ExifType::Short), 1, ExifValues::Short4(1), nullptr, 0});
    if (source == nullptr)
    {
        if (camera != nullptr)
        {
            m_Exif.append({tt(ExposureMode, ExifType::Short), 1, m_ExposureMode, &ExifMetadata::m_ExposureMode, 2});
        }
        // Without a source, WhiteBalance 1 and SceneCaptureType 0 are written with block copies
        // whether or not there is a camera record.
        m_Exif.append({tt(WhiteBalance, ExifType::Short), 1, ExifValues::Short4(1), &ExifMetadata::m_WhiteBalance, 2});
        m_Exif.append({tt(SceneCaptureType, ExifType::Short), 1, ExifValues::Short4(0),
                       &ExifMetadata::m_SceneCaptureType, 2});
    }
    else
    {
        fromSource(m_Exif, ExposureMode, ExifType::Short, 1, source->GetExposureMode(), &ExifMetadata::m_ExposureMode,
                   2);
        fromSource(m_Exif, WhiteBalance, ExifType::Short, 1, source->GetWhiteBalance(), &ExifMetadata::m_WhiteBalance,
                   2);
        fromSource(m_Exif, SceneCaptureType, ExifType::Short, 1, source->GetSceneCaptureType(),
                   &ExifMetadata::m_SceneCaptureType, 2);
    }
}

// Compares only the tag half (the first two bytes) of each tag-and-type, so the type argument 0
// plays no part. IFD0 is searched before the Exif IFD and only the first match is used. The new
// entries keep their order behind that match; if the tag was never planned, nothing is inserted.
void ExifWritePlan::InsertAfter(quint16 tag, const QList<Entry>& entries)
{
    const QByteArray code = TagAndType(tag, 0).left(2);
    for (QList<Entry>* list : {&m_Ifd0, &m_Exif})
    {
        for (int i = 0; i < list->size(); ++i)
        {
            if (list->at(i).tagAndType.left(2) == code)
            {
                for (int k = 0; k < entries.size(); ++k)
                {
                    list->insert(i + 1 + k, entries.at(k));
                }
                return;
            }
        }
    }
}

// The declared size is count times the type's unit size, computed in 64 bits. A value over 4 bytes
// must match it exactly, while a shorter one need only fit in 4 bytes. For example, a Short with
// count 1 declares 2 bytes and accepts the 4-byte Short4 value, but a 20-byte DateTime needs
// exactly 20 value bytes. longValues sums only the declared sizes above 4.
bool ExifWritePlan::CheckSizes(qint64& longValues, QString& refusal) const
{
    longValues = 0;
    for (const QList<Entry>* list : {&m_Ifd0, &m_Exif})
    {
        for (const Entry& p : *list)
        {
            const qint64 size = static_cast<qint64>(p.count) * ExifBytes::TypeSize(p.tagAndType.mid(2, 2));
            if (size > 4 ? p.value.size() != size : p.value.size() > 4)
            {
                refusal = QStringLiteral("a value of %1 bytes for an entry of %2 bytes (tag %3)")
                              .arg(p.value.size())
                              .arg(size)
                              .arg(QString::fromLatin1(p.tagAndType.left(2).toHex()));
                return false;
            }
            longValues += size > 4 ? size : 0;
        }
    }
    return true;
}

// Copies the value into the block through the member pointer and raises the matching count;
// counter 0 changes no count.
void ExifWritePlan::Record(const Entry& entry)
{
    if (entry.field != nullptr)
    {
        m_Block->*(entry.field) = entry.value;
    }
    if (entry.counter == 1)
    {
        ++m_Block->m_Ifd0EntryCount;
    }
    else if (entry.counter == 2)
    {
        ++m_Block->m_ExifIfdEntryCount;
    }
}

// Long values are appended in the order makeEntry is called, so they sit at the offsets it hands
// out, as long as makeEntry advances dataOffset by each long value's size.
ExifWritePlan::Directories ExifWritePlan::Build(int& dataOffset,
                                                const std::function<QByteArray(const Entry&)>& makeEntry)
{
    Directories built;
    for (const Entry& p : m_Ifd0)
    {
        built.ifd0Entries += makeEntry(p);
        if (p.value.size() > 4)
        {
            built.ifd0Values += p.value;
        }
        Record(p);
    }
    // The fixed 8 bytes begin the pointer entry, and its offset is dataOffset once IFD0's long
    // values have been placed, which is where the Exif directory starts. This entry goes through
    // neither makeEntry nor Record, so it is not counted in the block.
    built.ifd0Entries += QByteArray::fromHex("6987040001000000") + ExifBytes::IntToBytes(dataOffset, 4, true);
    // Reserves room for the Exif directory itself: a 2-byte entry count, 12 bytes per entry and a
    // 4-byte next offset. For example, 12 entries take 2 + 144 + 4 = 150 bytes.
    dataOffset += 2 + 12 * m_Exif.size() + 4;
    for (const Entry& p : m_Exif)
    {
        built.exifEntries += makeEntry(p);
        if (p.value.size() > 4)
        {
            built.exifValues += p.value;
        }
        Record(p);
    }
    return built;
}

const QList<ExifWritePlan::Entry>& ExifWritePlan::Ifd0() const
{
    return m_Ifd0;
}

const QList<ExifWritePlan::Entry>& ExifWritePlan::Exif() const
{
    return m_Exif;
}

// Null until PrepareValues has run.
const QImage& ExifWritePlan::ThumbnailPicture() const
{
    return m_ThumbnailPicture;
}
