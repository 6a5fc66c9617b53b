#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

// Cuts the control connection's byte stream into frames and decodes their
// bodies. After a header error it skips straight to the next possible header,
// so stray bytes never hold up the frames behind them.
class CMFrameParser
{
public:
    enum EN_PARSE_RESULT
    {
        PARSE_NEED_MORE = 0,   // nothing complete is buffered
        PARSE_MESSAGE,         // a message of two entries or more
        PARSE_UPPER_ID_ERROR,  // stray bytes skipped
        PARSE_SIZE_ERROR,      // body size below 1; bytes skipped
        PARSE_LOWER_ID_ERROR,  // bytes skipped
        PARSE_DATA_ERROR,      // frame consumed, body refused (or, when the start of a
                               // body still arriving cannot decode, its header skipped)
        PARSE_OVERSIZE,        // body size above the limit; buffer emptied
    };

    explicit CMFrameParser(qint32 maxBodySize);

    void Append(const QByteArray& chunk);
    // Takes the next item off the front of the buffer. Call until it returns
    // PARSE_NEED_MORE (or PARSE_OVERSIZE, after which the buffer is empty).
    EN_PARSE_RESULT Next(QVariantMap& message);
    void Clear();

    qint64 BufferedSize() const { return m_Buffer.size() - m_iPos; }
    // Bytes of frame bodies received so far, the part of a body still
    // arriving included; it only grows, also across Clear().
    qint64 BodyBytesReceived() const { return m_iBodyBytes; }
    // Size that the header of a frame still arriving announced; 0 when no
    // frame is under way.
    qint64 PendingBodySize() const { return m_iPendingBodySize; }
    // Size announced by the header that the last PARSE_OVERSIZE refused, or the
    // reason of the last PARSE_DATA_ERROR.
    qint64 LastBodySize() const { return m_iLastBodySize; }
    QString LastError() const { return m_strLastError; }
    // Times the buffer was grown ahead of a body still arriving (each moves
    // what has come so far): once per frame, to the frame's size.
    int Reservations() const { return m_iReservations; }

private:
    void SkipToNextHeader();
    // The result of a complete frame's decoding.
    EN_PARSE_RESULT Decoded(bool decoded, QVariantMap& message);
    void Compact();
    // False when the first bytes of a body that is still arriving show that
    // it can never decode to a message; why says what.
    static bool BodyCanDecode(const char* body, qint64 available, qint32 bodySize, QString& why);

    QByteArray m_Buffer;
    int m_iPos = 0;
    qint32 m_iMaxBodySize;
    qint64 m_iLastBodySize = 0;
    qint64 m_iBodyBytes = 0;
    qint64 m_iPendingCounted = 0;   // bytes of the waiting body already in m_iBodyBytes
    qint64 m_iPendingBodySize = 0;
    int m_iReservations = 0;
    QString m_strLastError;
};
