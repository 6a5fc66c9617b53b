#include "device/CMFrameParser.h"

#include "device/CMProtocolCodec.h"

#include <QtEndian>

#include <cstring>

CMFrameParser::CMFrameParser(qint32 maxBodySize) : m_iMaxBodySize(maxBodySize) {}

void CMFrameParser::Append(const QByteArray& chunk)
{
    if (chunk.isEmpty()) {
        return;
    }
    Compact();
    if (m_Buffer.isEmpty()) {
        m_Buffer = chunk;   // shares the chunk, no copy
    } else {
        m_Buffer.append(chunk);
    }
}

void CMFrameParser::Clear()
{
    m_Buffer.clear();
    m_iPos = 0;
    m_iPendingCounted = 0;
    m_iPendingBodySize = 0;
}

bool CMFrameParser::BodyCanDecode(const char* body, qint64 available, qint32 bodySize, QString& why)
{
    if (available < 4) {
        return true;
    }
    const quint32 count = qFromBigEndian<quint32>(body);
    // Fewer than two entries is refused; an entry takes at least 9 bytes.
    if (count < 2 || count > static_cast<quint32>(bodySize) / 9 ||
        count > static_cast<quint32>(CMProtocolCodec::MAX_TOTAL_ENTRIES)) {
        why = QStringLiteral("entry count %1 in a body of %2 bytes").arg(count).arg(bodySize);
        return false;
    }
    if (available < 8) {
        return true;
    }
    const quint32 keyBytes = qFromBigEndian<quint32>(body + 4);
    if (keyBytes != 0xFFFFFFFFu && ((keyBytes & 1u) || keyBytes > static_cast<quint32>(bodySize) - 8)) {
        why = QStringLiteral("first key of %1 bytes in a body of %2 bytes").arg(keyBytes).arg(bodySize);
        return false;
    }
    return true;
}

void CMFrameParser::Compact()
{
    if (m_iPos == 0) {
        return;
    }
    if (m_iPos >= m_Buffer.size()) {
        m_Buffer.clear();
    } else {
        m_Buffer.remove(0, m_iPos);
    }
    m_iPos = 0;
}

void CMFrameParser::SkipToNextHeader()
{
    const QByteArray& upper = CMProtocolCodec::UpperIdBytes();
    const int found = m_Buffer.indexOf(upper, m_iPos + 1);
    if (found >= 0) {
        m_iPos = found;
        return;
    }
    // Keep only the tail that could still be the start of a header.
    const int from = m_iPos + 1;
    for (int keep = qMin(upper.size() - 1, m_Buffer.size() - from); keep > 0; --keep) {
        if (memcmp(m_Buffer.constData() + m_Buffer.size() - keep, upper.constData(), static_cast<size_t>(keep)) == 0) {
            m_iPos = m_Buffer.size() - keep;
            return;
        }
    }
    Clear();
}

CMFrameParser::EN_PARSE_RESULT CMFrameParser::Next(QVariantMap& message)
{
    message.clear();
    const int available = m_Buffer.size() - m_iPos;
    if (available < CMProtocolCodec::HEADER_LENGTH) {
        if (available == 0) {
            Clear();
        }
        return PARSE_NEED_MORE;
    }
    const char* head = m_Buffer.constData() + m_iPos;
    qint32 bodySize = 0;
    switch (CMProtocolCodec::DecodeHeader(head, bodySize)) {
    case CMProtocolCodec::HEADER_UPPER_ID_ERROR:
        SkipToNextHeader();
        return PARSE_UPPER_ID_ERROR;
    case CMProtocolCodec::HEADER_SIZE_ERROR:
        SkipToNextHeader();
        return PARSE_SIZE_ERROR;
    case CMProtocolCodec::HEADER_LOWER_ID_ERROR:
        SkipToNextHeader();
        return PARSE_LOWER_ID_ERROR;
    case CMProtocolCodec::HEADER_OK:
        break;
    }
    if (bodySize > m_iMaxBodySize) {
        m_iLastBodySize = bodySize;
        Clear();
        return PARSE_OVERSIZE;
    }
    const qint64 frameSize = static_cast<qint64>(CMProtocolCodec::HEADER_LENGTH) + bodySize;
    if (available < frameSize) {
        // A header that lies about its body must not hold the stream until
        // that many bytes have come: when the start of the body already
        // shows it cannot decode, the header is skipped.
        const qint64 arrived = available - CMProtocolCodec::HEADER_LENGTH;
        if (!BodyCanDecode(head + CMProtocolCodec::HEADER_LENGTH, arrived, bodySize, m_strLastError)) {
            m_iPendingCounted = 0;
            m_iPendingBodySize = 0;
            SkipToNextHeader();
            return PARSE_DATA_ERROR;
        }
        m_iBodyBytes += arrived - m_iPendingCounted;
        m_iPendingCounted = arrived;
        m_iPendingBodySize = bodySize;
        // One buffer of the frame's size, once its size passed the bound and
        // the first 8 bytes of its body could start a message: the rest is
        // copied in as it comes, never moved again. The system backs the
        // buffer only as bytes arrive in it.
        if (arrived >= 8 && m_Buffer.capacity() < frameSize) {
            Compact();
            m_Buffer.reserve(static_cast<int>(frameSize));
            ++m_iReservations;
        }
        return PARSE_NEED_MORE;
    }
    m_iBodyBytes += bodySize - m_iPendingCounted;
    m_iPendingCounted = 0;
    m_iPendingBodySize = 0;
    if (bodySize >= CMProtocolCodec::TAKE_MIN_BYTES) {
        // A large body is handed on in the buffer it arrived in: the bytes
        // behind it start a buffer of their own.
        Compact();
        QByteArray frame;
        frame.swap(m_Buffer);
        if (frame.size() > frameSize) {
            m_Buffer = frame.mid(static_cast<int>(frameSize));
        }
        m_iPos = 0;
        const bool decoded = CMProtocolCodec::DecodeBodyTaking(frame, CMProtocolCodec::HEADER_LENGTH, bodySize,
                                                               message, &m_strLastError);
        return Decoded(decoded, message);
    }
    const char* body = head + CMProtocolCodec::HEADER_LENGTH;
    const bool decoded = CMProtocolCodec::DecodeBody(body, bodySize, message, &m_strLastError);
    m_iPos += CMProtocolCodec::HEADER_LENGTH + bodySize;
    if (m_iPos >= m_Buffer.size()) {
        Clear();
    }
    return Decoded(decoded, message);
}

CMFrameParser::EN_PARSE_RESULT CMFrameParser::Decoded(bool decoded, QVariantMap& message)
{
    if (!decoded || message.size() < 2) {
        if (decoded) {
            m_strLastError = QStringLiteral("%1 entries").arg(message.size());
        }
        message.clear();
        return PARSE_DATA_ERROR;
    }
    return PARSE_MESSAGE;
}
