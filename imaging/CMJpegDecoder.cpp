/*
 * Decodes a JPEG from a Qt device with libjpeg straight into a QImage, refusing pictures over
 * CMImageIO's bounds before any pixels are allocated. Decode puts all libjpeg state on the heap
 * and calls Run. Run installs an error manager that longjmps back into it and a source manager
 * that pulls 64 KiB chunks from the device. It then reads the header, checks size and colour
 * layout, and reads lines in batches, asking the stop callback before each batch. Grey and
 * three-component YCbCr or RGB pictures are decoded; other layouts, or builds without libjpeg's
 * extended colour spaces or on big-endian machines, give NOT_HANDLED.
 */
#include "imaging/CMJpegDecoder.h"

#include "imaging/CMImageIO.h"

#include <QColorSpace>
#include <QIODevice>
#include <QtEndian>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <jpeglib.h>

namespace
{
constexpr int READ_CHUNK_BYTES = 64 * 1024;

struct ErrorManager
{
    // First member, so the jpeg_error_mgr pointer libjpeg holds can be cast back to the whole
    // ErrorManager in ErrorExit.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Reads the device in chunks; its end is an end of picture, as Qt's reader
// takes it (the rest of a short file decodes grey).
struct DeviceSource
{
    // First member, so the callbacks can cast libjpeg's source pointer back to the whole
    // DeviceSource.
    jpeg_source_mgr pub;
    QIODevice* device;
    JOCTET buffer[READ_CHUNK_BYTES];
};

// Everything libjpeg changes lives here, outside the frame that calls setjmp.
struct DecodeState
{
    jpeg_decompress_struct info;
    ErrorManager error;
    DeviceSource source;
    bool created = false;
};

void ErrorExit(j_common_ptr info)
{
    // The message is formatted before the jump, so Run can return it as the error text; libjpeg's
    // error_exit must not return.
    auto* error = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// Warnings (a short file, a bad code) go unreported, as with Qt's reader.
void OutputMessage(j_common_ptr) {}

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr info)
{
    auto* source = reinterpret_cast<DeviceSource*>(info->src);
    const qint64 read = source->device->read(reinterpret_cast<char*>(source->buffer), READ_CHUNK_BYTES);
    if (read <= 0) {
        // At the device's end, a fake end-of-image marker is supplied so libjpeg finishes the
        // picture instead of asking for more bytes forever.
        source->buffer[0] = JOCTET(0xFF);
        source->buffer[1] = JOCTET(JPEG_EOI);
        source->pub.bytes_in_buffer = 2;
    } else {
        source->pub.bytes_in_buffer = size_t(read);
    }
    source->pub.next_input_byte = source->buffer;
    return TRUE;
}

void SkipInputData(j_decompress_ptr info, long count)
{
    auto* source = reinterpret_cast<DeviceSource*>(info->src);
    if (count <= 0) {
        return;
    }
    if (size_t(count) > source->pub.bytes_in_buffer) {
        // Skipped on the device itself; past its end the next fill ends the picture.
        const qint64 beyond = qint64(count) - qint64(source->pub.bytes_in_buffer);
        source->pub.bytes_in_buffer = 0;
        if (!source->device->isSequential()) {
            source->device->seek(qMin(source->device->size(), source->device->pos() + beyond));
        } else {
            source->device->skip(beyond);
        }
        FillInputBuffer(info);
        return;
    }
    source->pub.next_input_byte += count;
    source->pub.bytes_in_buffer -= size_t(count);
}

void TermSource(j_decompress_ptr) {}

// The decode proper. No object with a destructor lives in this frame: a
// libjpeg error jumps back into it.
CMJpegDecoder::EN_RESULT Run(DecodeState* state, QIODevice* device, QImage* image,
                             const std::function<bool()>* stop, QString* error)
{
    *image = QImage();
    jpeg_decompress_struct* info = &state->info;
    info->err = jpeg_std_error(&state->error.pub);
    state->error.pub.error_exit = ErrorExit;
    state->error.pub.output_message = OutputMessage;
    state->error.message[0] = '\0';
    // setjmp returns again with a non-zero value after a libjpeg error; the state lives on the
    // heap, so its values survive the jump.
    if (setjmp(state->error.jump) != 0) {
        *image = QImage();
        *error = QString::fromLatin1(state->error.message);
        return CMJpegDecoder::FAILED;
    }
    jpeg_create_decompress(info);
    state->created = true;
    state->source.device = device;
    state->source.pub.init_source = InitSource;
    state->source.pub.fill_input_buffer = FillInputBuffer;
    state->source.pub.skip_input_data = SkipInputData;
    state->source.pub.resync_to_restart = jpeg_resync_to_restart;
    state->source.pub.term_source = TermSource;
    state->source.pub.bytes_in_buffer = 0;
    state->source.pub.next_input_byte = nullptr;
    info->src = &state->source.pub;
    // APP2 markers are kept so that jpeg_read_icc_profile can find the ICC profile after the lines
    // are read.
    jpeg_save_markers(info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(info, TRUE);

    // Checked after the header alone; a zero side is refused too.
    const qint64 pixels = qint64(info->image_width) * info->image_height;
    if (info->image_width == 0 || info->image_height == 0 || info->image_width > JDIMENSION(CMImageIO::MAX_IMAGE_SIDE) ||
        info->image_height > JDIMENSION(CMImageIO::MAX_IMAGE_SIDE) || pixels > CMImageIO::MAX_IMAGE_PIXELS) {
        *error = QStringLiteral("Image too large (%1 x %2), not decoded.").arg(info->image_width).arg(info->image_height);
        return CMJpegDecoder::FAILED;
    }
    QImage::Format format = QImage::Format_Invalid;
    if (info->num_components == 1) {
        info->out_color_space = JCS_GRAYSCALE;
        format = QImage::Format_Grayscale8;
    } else if (info->num_components == 3 &&
               (info->jpeg_color_space == JCS_YCbCr || info->jpeg_color_space == JCS_RGB)) {
        // Written straight into RGB32's bytes: B, G, R, 0xFF in memory.
        info->out_color_space = JCS_EXT_BGRA;
        format = QImage::Format_RGB32;
    } else {
        // Other layouts return before decompression starts and leave no error text.
        return CMJpegDecoder::NOT_HANDLED;
    }
    jpeg_start_decompress(info);
    // The image below is allocated from the output size, and the rows are computed from it; a size
    // differing from the header's is refused.
    if (info->output_width != info->image_width || info->output_height != info->image_height) {
        *error = QStringLiteral("Image size changed while decoding.");
        return CMJpegDecoder::FAILED;
    }
    *image = QImage(int(info->output_width), int(info->output_height), format);
    // A null image means the allocation failed.
    if (image->isNull()) {
        *error = QStringLiteral("No memory for %1 x %2.").arg(info->output_width).arg(info->output_height);
        return CMJpegDecoder::FAILED;
    }
    uchar* bits = image->bits();
    const qsizetype bytesPerLine = image->bytesPerLine();
    while (info->output_scanline < info->output_height) {
        // Checked before every batch, so a stop waits at most for one batch of lines.
        if (*stop && (*stop)()) {
            *image = QImage();
            return CMJpegDecoder::STOPPED;
        }
        JSAMPROW rows[CMJpegDecoder::LINES_PER_BATCH];
        const int count = int(qMin<JDIMENSION>(CMJpegDecoder::LINES_PER_BATCH,
                                               info->output_height - info->output_scanline));
        for (int i = 0; i < count; ++i) {
            // The rows point straight into the image, so each line is decoded in place, skipping
            // the image's own line padding.
            rows[i] = bits + bytesPerLine * qsizetype(info->output_scanline + JDIMENSION(i));
        }
        const JDIMENSION before = info->output_scanline;
        jpeg_read_scanlines(info, rows, JDIMENSION(count));
        // A read that makes no progress would loop forever, so it counts as a failure.
        if (info->output_scanline == before) {
            *image = QImage();
            *error = QStringLiteral("No line decoded.");
            return CMJpegDecoder::FAILED;
        }
    }
    // Resolution and colour space as Qt's reader sets them.
    if (info->density_unit == 1) {
        image->setDotsPerMeterX(int(100. * info->X_density / 2.54));
        image->setDotsPerMeterY(int(100. * info->Y_density / 2.54));
    } else if (info->density_unit == 2) {
        image->setDotsPerMeterX(int(100. * info->X_density));
        image->setDotsPerMeterY(int(100. * info->Y_density));
    }
    JOCTET* icc = nullptr;
    unsigned int iccBytes = 0;
    if (jpeg_read_icc_profile(info, &icc, &iccBytes) && icc != nullptr) {
        image->setColorSpace(QColorSpace::fromIccProfile(QByteArray(reinterpret_cast<const char*>(icc), int(iccBytes))));
        // libjpeg allocates the profile with malloc, so it is released with free.
        std::free(icc);
    }
    jpeg_finish_decompress(info);
    return CMJpegDecoder::DECODED;
}
} // namespace

CMJpegDecoder::EN_RESULT CMJpegDecoder::Decode(QIODevice& device, QImage& image, const std::function<bool()>& stop,
                                               QString& error)
{
#if !defined(JCS_EXTENSIONS) || Q_BYTE_ORDER != Q_LITTLE_ENDIAN
    Q_UNUSED(device)
    Q_UNUSED(image)
    Q_UNUSED(stop)
    Q_UNUSED(error)
    return NOT_HANDLED;
#else
    // The 64 KiB buffer and libjpeg's structures go on the heap, not the stack.
    auto state = std::make_unique<DecodeState>();
    const EN_RESULT result = Run(state.get(), &device, &image, &stop, &error);
    // Destroyed only once created, whether Run decoded, failed or stopped.
    if (state->created) {
        jpeg_destroy_decompress(&state->info);
    }
    return result;
#endif
}
