/*
 * Decodes JPEG data with libjpeg, from a device or from memory. The result goes into a whole
 * QImage, into a ring of lines handed to a RowSink as they decode, or into raw colour-plane rings
 * handed to a PlaneSink. Every decode goes through DecodeInput, which puts the libjpeg state on
 * the heap and calls Run. Run sets the setjmp that libjpeg errors longjmp back to, and DecodeInput
 * destroys the decompressor afterwards once it was created. Run reads the header, checks it
 * against the Request's limits, picks the output form and a power-of-two downscale from
 * ScaleDivisor, then decodes. StoredSize reads only the header, in the same way.
 */
#include "device/CMJpegDecoder.h"

#include "core/CMWorkCounters.h"
#include "device/CMPlaneColumnFilter.h"

#include <QByteArray>
#include <QColorSpace>
#include <QSize>
#include <QIODevice>
#include <QtEndian>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <jpeglib.h>

namespace
{
// Each refill of DeviceSource reads at most this many bytes from the device.
constexpr int READ_CHUNK_BYTES = 64 * 1024;

struct ErrorManager
{
    // Must stay first: ErrorExit casts info->err back to the whole ErrorManager.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Reads the device in chunks; its end is an end of picture, as Qt's reader
// takes it (the rest of a short file decodes grey).
struct DeviceSource
{
    // Must stay first: the callbacks cast info->src back to the whole DeviceSource.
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
    // Set once jpeg_create_decompress has run, so the caller knows to destroy the decompressor
    // even after an error jumped out of Run.
    bool created = false;
};

// Where the compressed bytes come from: a device, or memory.
struct Input
{
    // Run uses device when it is set, and data otherwise.
    QIODevice* device = nullptr;
    const QByteArray* data = nullptr;
};

void ErrorExit(j_common_ptr info)
{
    // The text is formatted before the jump, because only the message buffer carries it back to
    // Run.
    auto* error = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, error->message);
    // Jumps to the setjmp in Run or ReadHeader and never returns into libjpeg.
    std::longjmp(error->jump, 1);
}

// Warnings (a short file, a bad code) go unreported, as with Qt's reader.
void OutputMessage(j_common_ptr) {}

// Errors jump back to the caller's setjmp; warnings are dropped.
void UseErrorManager(jpeg_decompress_struct* info, ErrorManager* error)
{
    // Starts from libjpeg's standard handlers and overrides only the exit and output hooks.
    info->err = jpeg_std_error(&error->pub);
    error->pub.error_exit = ErrorExit;
    error->pub.output_message = OutputMessage;
    error->message[0] = '\0';
}

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr info)
{
    auto* source = reinterpret_cast<DeviceSource*>(info->src);
    // QIODevice::read gives -1 on error and 0 at the end. Both cases end the picture.
    const qint64 read = source->device->read(reinterpret_cast<char*>(source->buffer), READ_CHUNK_BYTES);
    if (read <= 0) {
        // An inserted end-of-image marker lets libjpeg finish the picture instead of failing. The
        // buffer always holds at least 2 bytes after a fill.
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
    // Example: 100 bytes buffered and a skip of 300 leaves 200 to skip on the device itself.
    if (size_t(count) > source->pub.bytes_in_buffer) {
        // Skipped on the device itself; past its end the next fill ends the picture.
        const qint64 beyond = qint64(count) - qint64(source->pub.bytes_in_buffer);
        source->pub.bytes_in_buffer = 0;
        if (!source->device->isSequential()) {
            // The seek is clamped to the device's size, so the refill that follows reads 0 bytes
            // and ends the picture.
            source->device->seek(qMin(source->device->size(), source->device->pos() + beyond));
        } else {
            source->device->skip(beyond);
        }
        // Refills the buffer so next_input_byte points at valid bytes once the skip is done.
        FillInputBuffer(info);
        return;
    }
    source->pub.next_input_byte += count;
    source->pub.bytes_in_buffer -= size_t(count);
}

void TermSource(j_decompress_ptr) {}

// Luma at most twice as dense as each colour plane; the colour planes alike.
bool PlanesHandled(const jpeg_decompress_struct* info)
{
    // Accepts 4:4:4, 4:2:2, 4:2:0 and 4:4:0 layouts. The first component may be sampled one or two
    // times per axis, while the other two must be 1 by 1.
    if (info->num_components != 3 || info->jpeg_color_space != JCS_YCbCr) {
        return false;
    }
    const jpeg_component_info* c = info->comp_info;
    return c[0].h_samp_factor >= 1 && c[0].h_samp_factor <= 2 && c[0].v_samp_factor >= 1 &&
           c[0].v_samp_factor <= 2 && c[1].h_samp_factor == 1 && c[1].v_samp_factor == 1 &&
           c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1;
}

// Reads the started decode's planes a band (an iMCU row) at a time into
// rings the sink takes them from; libjpeg errors jump back to Run's setjmp,
// so nothing here has a destructor.
CMJpegDecoder::EN_RESULT ReadPlanes(jpeg_decompress_struct* info, CMJpegDecoder::Planes* planes,
                                    CMJpegDecoder::PlaneSink* sink, QString* error)
{
    // Bound of the per-plane row pointer arrays on the stack. Any band taller than this is
    // refused.
    constexpr int MAX_BAND_ROWS = 2 * CMJpegDecoder::MAX_SCALE_DIVISOR;
    // Output lines per iMCU row, which each jpeg_read_raw_data call must ask for. Example: 4:2:0
    // at full scale gives 2 × 8 = 16.
    const int lines = info->max_v_samp_factor * info->min_DCT_scaled_size;
    // libjpeg may decode the colour planes larger than stored (its scaled
    // IDCT in place of upsampling): each plane's own scale.
    const int across = info->max_h_samp_factor * info->min_DCT_scaled_size;
    int band[3] = {};
    planes->size = QSize(int(info->output_width), int(info->output_height));
    for (int c = 0; c < 3; ++c) {
        const jpeg_component_info* comp = &info->comp_info[c];
        // Example: 4:2:0 at full scale gives across 16. The first plane has sampleAcross 16 and
        // band 16, so across 1 and down 1. Each colour plane has sampleAcross 8 and band 8, so
        // across 2 and down 2.
        const int sampleAcross = comp->h_samp_factor * comp->DCT_scaled_size;
        band[c] = comp->v_samp_factor * comp->DCT_scaled_size;
        if (band[c] <= 0 || band[c] > MAX_BAND_ROWS || sampleAcross <= 0 || across % sampleAcross != 0 ||
            lines % band[c] != 0 || across / sampleAcross > 2 || lines / band[c] > 2) {
            *error = QStringLiteral("Unexpected plane scale.");
            return CMJpegDecoder::FAILED;
        }
        planes->across[c] = across / sampleAcross;
        planes->down[c] = lines / band[c];
        planes->width[c] = int(comp->downsampled_width);
        planes->height[c] = int(comp->downsampled_height);
        // Each row holds whole blocks as libjpeg writes them, plus SOURCE_SLACK spare bytes for
        // CMPlaneColumnFilter. A width that reaches the stride is refused.
        planes->stride[c] = int(comp->width_in_blocks) * comp->DCT_scaled_size + CMPlaneColumnFilter::SOURCE_SLACK;
        // Each plane's ring holds RING_BANDS bands.
        planes->rows[c] = CMJpegDecoder::RING_BANDS * band[c];
        if (planes->width[c] <= 0 || planes->height[c] <= 0 || planes->width[c] >= planes->stride[c]) {
            *error = QStringLiteral("Plane size out of range.");
            return CMJpegDecoder::FAILED;
        }
        const size_t bytes = size_t(planes->stride[c]) * size_t(planes->rows[c]);
        // The counter moves only when the kept buffer is too small. Otherwise the last decode's
        // memory is reused.
        if (planes->bytes[c].capacity() < bytes) {
            CMWorkCounters::Add(CMWorkCounters::PICTURE_BUFFERS_MADE);
        }
        planes->bytes[c].resize(bytes);
    }
    // The sink may refuse the layout before any line is decoded.
    if (!sink->Begin(*planes)) {
        return CMJpegDecoder::NOT_HANDLED;
    }
    while (info->output_scanline < info->output_height) {
        // Index of the iMCU row about to decode. output_scanline moves by `lines` per call.
        const int first = int(info->output_scanline / JDIMENSION(lines));
        JSAMPROW rows[3][MAX_BAND_ROWS];
        JSAMPARRAY arrays[3];
        for (int c = 0; c < 3; ++c) {
            const int top = first * band[c];
            // Rows the sink still needs are not written over.
            if (top + band[c] - planes->rows[c] > sink->FirstNeeded(c)) {
                *error = QStringLiteral("Decoded lines not taken.");
                return CMJpegDecoder::FAILED;
            }
            for (int r = 0; r < band[c]; ++r) {
                rows[c][r] = const_cast<uint8_t*>(planes->Row(c, top + r));
            }
            arrays[c] = rows[c];
        }
        const JDIMENSION before = info->output_scanline;
        // libjpeg's raw mode returns one full iMCU row per call, which is why exactly `lines` is
        // asked for.
        jpeg_read_raw_data(info, arrays, JDIMENSION(lines));
        // A call that decodes nothing would otherwise loop forever.
        if (info->output_scanline == before) {
            *error = QStringLiteral("No line decoded.");
            return CMJpegDecoder::FAILED;
        }
        int decoded[3];
        for (int c = 0; c < 3; ++c) {
            // The last band is capped at the plane height. Example: height 540, band 8, first 67
            // gives min(544, 540) = 540.
            decoded[c] = qMin((first + 1) * band[c], planes->height[c]);
        }
        sink->Take(*planes, decoded);
    }
    return CMJpegDecoder::DECODED;
}

// The decode proper. No object with a destructor lives in this frame: a
// libjpeg error jumps back into it.
CMJpegDecoder::EN_RESULT Run(DecodeState* state, const Input* input, QImage* image,
                             const std::function<bool()>* stop, QString* error,
                             const CMJpegDecoder::Request* request, int* divisor, CMJpegDecoder::RowSink* sink,
                             CMJpegDecoder::Planes* planes, CMJpegDecoder::PlaneSink* planeSink)
{
    jpeg_decompress_struct* info = &state->info;
    UseErrorManager(info, &state->error);
    // Nonzero means ErrorExit jumped back here. Everything libjpeg touched lives in state, not in
    // locals of this frame.
    if (setjmp(state->error.jump) != 0) {
        *image = QImage();
        *error = QString::fromLatin1(state->error.message);
        return CMJpegDecoder::FAILED;
    }
    // created is set right after creation, so an error from any later call still leads to destroy.
    jpeg_create_decompress(info);
    state->created = true;
    // Device input uses the chunked callbacks above, with libjpeg's own restart-marker resync.
    if (input->device != nullptr) {
        state->source.device = input->device;
        state->source.pub.init_source = InitSource;
        state->source.pub.fill_input_buffer = FillInputBuffer;
        state->source.pub.skip_input_data = SkipInputData;
        state->source.pub.resync_to_restart = jpeg_resync_to_restart;
        state->source.pub.term_source = TermSource;
        state->source.pub.bytes_in_buffer = 0;
        state->source.pub.next_input_byte = nullptr;
        info->src = &state->source.pub;
    } else {
        // Its end is an end of picture too (libjpeg's memory source).
        jpeg_mem_src(info, reinterpret_cast<const unsigned char*>(input->data->constData()),
                     static_cast<unsigned long>(input->data->size()));
    }
    if (request->bMetadata) {
        // Keeps APP2 markers, which carry ICC profiles, so jpeg_read_icc_profile can find them
        // after the decode.
        jpeg_save_markers(info, JPEG_APP0 + 2, 0xFFFF);
    }
    // TRUE makes a tables-only stream an error, which ends in the setjmp branch.
    jpeg_read_header(info, TRUE);

    // The product is taken in 64 bits. Every limit is checked before any buffer is made.
    const qint64 pixels = qint64(info->image_width) * info->image_height;
    if (info->image_width == 0 || info->image_height == 0 || info->image_width > JDIMENSION(request->iMaxSide) ||
        info->image_height > JDIMENSION(request->iMaxSide) || pixels > request->iMaxPixels) {
        *image = QImage();
        *error = QStringLiteral("Image too large (%1 x %2), not decoded.").arg(info->image_width).arg(info->image_height);
        return CMJpegDecoder::FAILED;
    }
    QImage::Format format = QImage::Format_Invalid;
    // Plane output skips colour conversion, and format stays Invalid on this path.
    if (planes != nullptr) {
        if (!PlanesHandled(info)) {
            return CMJpegDecoder::NOT_HANDLED;
        }
        info->raw_data_out = TRUE;
    } else if (info->num_components == 1 && !request->bScreenFormat) {
        info->out_color_space = JCS_GRAYSCALE;
        format = QImage::Format_Grayscale8;
    } else if ((info->num_components == 3 &&
                (info->jpeg_color_space == JCS_YCbCr || info->jpeg_color_space == JCS_RGB)) ||
               info->num_components == 1) {
        // Written straight into RGB32's bytes: B, G, R, 0xFF in memory.
        info->out_color_space = JCS_EXT_BGRX;
        format = QImage::Format_RGB32;
    } else {
        *image = QImage();
        return CMJpegDecoder::NOT_HANDLED;
    }
    // Example: stored 1920×1080 with atLeast 640×360. Divisor 2 gives 960×540, which is kept.
    // Divisor 4 gives 480×270, which is too small, so 2 is used.
    const int scale = CMJpegDecoder::ScaleDivisor(QSize(int(info->image_width), int(info->image_height)),
                                                  request->atLeast);
    if (request->bBlockChroma) {
        // Turns off libjpeg's smooth chroma upsampling, so each chroma sample covers its block of
        // pixels.
        info->do_fancy_upsampling = FALSE;
    }
    info->scale_num = 1;
    info->scale_denom = unsigned(scale);
    jpeg_calc_output_dimensions(info);
    const JDIMENSION width = info->output_width;
    const JDIMENSION height = info->output_height;
    // Checks that scaling only shrinks and never yields an empty side.
    if (width == 0 || height == 0 || width > info->image_width || height > info->image_height) {
        *image = QImage();
        *error = QStringLiteral("Scaled size out of range.");
        return CMJpegDecoder::FAILED;
    }
    jpeg_start_decompress(info);
    // Buffers below are sized from width and height, so they must still match after start.
    if (info->output_width != width || info->output_height != height) {
        *image = QImage();
        *error = QStringLiteral("Image size changed while decoding.");
        return CMJpegDecoder::FAILED;
    }
    if (planes != nullptr) {
        const CMJpegDecoder::EN_RESULT read = ReadPlanes(info, planes, planeSink, error);
        if (read != CMJpegDecoder::DECODED) {
            return read;
        }
        jpeg_finish_decompress(info);
        if (divisor != nullptr) {
            *divisor = scale;
        }
        return CMJpegDecoder::DECODED;
    }
    // Memory of the last picture is reused: no fresh pages for each frame.
    // With a sink, `image` is the ring of lines the sink takes them from.
    const int lines = sink != nullptr ? CMJpegDecoder::RING_ROWS : int(height);
    if (image->isNull() || image->width() != int(width) || image->height() != lines ||
        image->format() != format || !image->isDetached()) {
        *image = QImage(int(width), lines, format);
        CMWorkCounters::Add(CMWorkCounters::PICTURE_BUFFERS_MADE);
    }
    if (image->isNull()) {
        *error = QStringLiteral("No memory for %1 x %2.").arg(width).arg(lines);
        return CMJpegDecoder::FAILED;
    }
    if (sink != nullptr && !sink->Begin(QSize(int(width), int(height)))) {
        return CMJpegDecoder::NOT_HANDLED;
    }
    uchar* bits = image->bits();
    const qsizetype bytesPerLine = image->bytesPerLine();
    CMRowScaler::Rows ring;
    ring.first = bits;
    ring.stride = bytesPerLine;
    ring.count = lines;
    // Highest line count any Take returned. Lines below it may be written over.
    int kept = 0;
    while (info->output_scanline < info->output_height) {
        // Stop is polled once per batch, and an empty function never stops the decode.
        if (*stop && (*stop)()) {
            *image = QImage();
            return CMJpegDecoder::STOPPED;
        }
        JSAMPROW rows[CMJpegDecoder::LINES_PER_BATCH];
        int count = int(qMin<JDIMENSION>(CMJpegDecoder::LINES_PER_BATCH, info->output_height - info->output_scanline));
        // Lines the sink still needs are not written over.
        count = qMin(count, kept + lines - int(info->output_scanline));
        if (count <= 0) {
            *error = QStringLiteral("Decoded lines not taken.");
            return CMJpegDecoder::FAILED;
        }
        for (int i = 0; i < count; ++i) {
            rows[i] = const_cast<uchar*>(ring.At(int(info->output_scanline) + i));
        }
        const JDIMENSION before = info->output_scanline;
        jpeg_read_scanlines(info, rows, JDIMENSION(count));
        // A call that decodes nothing would otherwise loop forever.
        if (info->output_scanline == before) {
            *image = QImage();
            *error = QStringLiteral("No line decoded.");
            return CMJpegDecoder::FAILED;
        }
        if (sink != nullptr) {
            // kept never moves back, even if a later Take returns less.
            kept = qMax(kept, sink->Take(ring, int(info->output_scanline)));
        }
    }
    if (request->bMetadata && sink == nullptr) {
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
        // libjpeg allocates the profile with malloc, so it is released with free once copied into
        // the QByteArray.
        if (jpeg_read_icc_profile(info, &icc, &iccBytes) && icc != nullptr) {
            image->setColorSpace(
                QColorSpace::fromIccProfile(QByteArray(reinterpret_cast<const char*>(icc), int(iccBytes))));
            std::free(icc);
        }
    }
    // Finishes reading the stream. A libjpeg error from here still jumps back to the setjmp.
    jpeg_finish_decompress(info);
    if (divisor != nullptr) {
        *divisor = scale;
    }
    return CMJpegDecoder::DECODED;
}

// What a header read changes; no device buffer.
struct HeaderState
{
    // Memory input only, so there is no 64 KiB read buffer.
    jpeg_decompress_struct info;
    ErrorManager error;
    bool created = false;
};

// Reads the header only; as Run, no object with a destructor in this frame.
bool ReadHeader(HeaderState* state, const QByteArray* data, QSize* size)
{
    jpeg_decompress_struct* info = &state->info;
    UseErrorManager(info, &state->error);
    // Any libjpeg error during the header read makes the result false.
    if (setjmp(state->error.jump) != 0) {
        return false;
    }
    jpeg_create_decompress(info);
    state->created = true;
    jpeg_mem_src(info, reinterpret_cast<const unsigned char*>(data->constData()),
                 static_cast<unsigned long>(data->size()));
    jpeg_read_header(info, TRUE);
    // A header with a zero side gives false, and size stays unset.
    if (info->image_width == 0 || info->image_height == 0) {
        return false;
    }
    *size = QSize(int(info->image_width), int(info->image_height));
    return true;
}

CMJpegDecoder::EN_RESULT DecodeInput(const Input& input, QImage& image, const std::function<bool()>& stop,
                                     QString& error, const CMJpegDecoder::Request& request, int* divisor,
                                     CMJpegDecoder::RowSink* sink = nullptr, CMJpegDecoder::Planes* planes = nullptr,
                                     CMJpegDecoder::PlaneSink* planeSink = nullptr)
{
#if !defined(JCS_EXTENSIONS) || Q_BYTE_ORDER != Q_LITTLE_ENDIAN
    // Without libjpeg's extended colour spaces, or on a big-endian machine where BGRX bytes do not
    // match RGB32, every decode returns NOT_HANDLED with image cleared.
    Q_UNUSED(input)
    Q_UNUSED(stop)
    Q_UNUSED(error)
    Q_UNUSED(request)
    Q_UNUSED(divisor)
    Q_UNUSED(sink)
    Q_UNUSED(planes)
    Q_UNUSED(planeSink)
    image = QImage();
    return CMJpegDecoder::NOT_HANDLED;
#else
    // Heap state keeps the 64 KiB device buffer off the stack and outside Run's frame.
    auto state = std::make_unique<DecodeState>();
    const CMJpegDecoder::EN_RESULT result =
        Run(state.get(), &input, &image, &stop, &error, &request, divisor, sink, planes, planeSink);
    // Destroys the decompressor whenever creation was reached, whatever Run returned, including
    // after a jump.
    if (state->created) {
        jpeg_destroy_decompress(&state->info);
    }
    return result;
#endif
}
// A picture in memory handed to a sink as it is decoded, without metadata.
CMJpegDecoder::EN_RESULT DecodeSunk(const QByteArray& data, QImage& image, QString& error,
                                    CMJpegDecoder::Request request, int* divisor, CMJpegDecoder::RowSink* sink,
                                    CMJpegDecoder::Planes* planes = nullptr,
                                    CMJpegDecoder::PlaneSink* planeSink = nullptr)
{
    // Empty data is refused before libjpeg sees it.
    if (data.isEmpty()) {
        error = QStringLiteral("No data.");
        return CMJpegDecoder::FAILED;
    }
    Input input;
    input.data = &data;
    // Metadata is never read here: the sink and plane paths have no whole image to carry it.
    request.bMetadata = false;
    return DecodeInput(input, image, {}, error, request, divisor, sink, planes, planeSink);
}
} // namespace

CMJpegDecoder::EN_RESULT CMJpegDecoder::Decode(QIODevice& device, QImage& image, const std::function<bool()>& stop,
                                               QString& error, const Request& request)
{
    Input input;
    input.device = &device;
    // A device decode never reuses the caller's earlier image memory, unlike the memory decode
    // below.
    image = QImage();
    return DecodeInput(input, image, stop, error, request, nullptr);
}

CMJpegDecoder::EN_RESULT CMJpegDecoder::Decode(const QByteArray& data, QImage& image, QString& error,
                                               const Request& request, int* divisor)
{
    Input input;
    input.data = &data;
    if (data.isEmpty()) {
        image = QImage();
        error = QStringLiteral("No data.");
        return FAILED;
    }
    // image keeps its old buffer, so Run can reuse it when size, format and ownership allow.
    return DecodeInput(input, image, {}, error, request, divisor);
}

CMJpegDecoder::EN_RESULT CMJpegDecoder::DecodeRows(const QByteArray& data, QImage& ring, RowSink& sink,
                                                   QString& error, const Request& request, int* divisor)
{
    Request screen = request;
    // The row ring is always RGB32, grey sources included.
    screen.bScreenFormat = true;
    return DecodeSunk(data, ring, error, screen, divisor, &sink);
}

CMJpegDecoder::EN_RESULT CMJpegDecoder::DecodePlanes(const QByteArray& data, Planes& planes, PlaneSink& sink,
                                                     QString& error, const Request& request, int* divisor)
{
    // The plane path never writes an image. The local only fills DecodeSunk's image parameter.
    QImage unused;
    return DecodeSunk(data, unused, error, request, divisor, nullptr, &planes, &sink);
}

QSize CMJpegDecoder::StoredSize(const QByteArray& data)
{
    if (data.isEmpty()) {
        return QSize();
    }
    auto state = std::make_unique<HeaderState>();
    QSize size;
    // A failed header read gives an invalid QSize.
    if (!ReadHeader(state.get(), &data, &size)) {
        size = QSize();
    }
    if (state->created) {
        jpeg_destroy_decompress(&state->info);
    }
    return size;
}

int CMJpegDecoder::ScaleDivisor(const QSize& stored, const QSize& atLeast)
{
    // With no target or no stored size, the picture is not scaled.
    if (atLeast.isEmpty() || stored.isEmpty()) {
        return 1;
    }
    // Finds the largest power of two, up to MAX_SCALE_DIVISOR, whose rounded-up sides still reach
    // atLeast. Example: a width of 1921 halves to (1921 + 1) / 2 = 961.
    int divisor = 1;
    // libjpeg rounds a scaled side up.
    while (divisor < MAX_SCALE_DIVISOR) {
        const int next = divisor * 2;
        const qint64 width = (qint64(stored.width()) + next - 1) / next;
        const qint64 height = (qint64(stored.height()) + next - 1) / next;
        if (width < atLeast.width() || height < atLeast.height()) {
            break;
        }
        divisor = next;
    }
    return divisor;
}
