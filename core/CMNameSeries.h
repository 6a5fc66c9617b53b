#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <vector>

// The numbers that the files of one series of generated names (identifier
// and two counter letters) hold in a folder, from one listing of it, and the
// number a new file of the series takes. A name belongs to the series in any
// case and with any extension: on a disk that ignores case (a stick, a
// share) such names replace one another when the folder is copied.
class CMNameSeries
{
public:
    static constexpr qint64 NUMBER_MAX = 99999999;
    static constexpr int DIGITS = 8;

    // Starts a listing for identifier + letters; nextLetters are the letters
    // the counter carries to after the last number.
    void Begin(const QByteArray& identifier, const QByteArray& letters, const QByteArray& nextLetters);
    // One listed name: <identifier><letters><8 digits>.<extension>.
    void Add(const char* name, size_t length);
    void End();
    // A file of the series now holds `number` (one this program placed).
    void Insert(qint64 number);

    bool Holds(qint64 number) const;
    int Count() const { return int(m_Numbers.size()); }
    qint64 Highest() const { return m_Numbers.empty() ? -1 : m_Numbers.back(); }
    qint64 NextHighest() const { return m_iNextHighest; }
    // The lowest number no file holds, -1 when every one is held.
    qint64 FirstFree() const;
    QByteArray Letters() const { return m_Letters; }
    // The letters after these once the number passes its last, as the
    // name counter carries them ("AZ" to "BA", "ZZ" to "AA").
    static QByteArray Carried(const QByteArray& letters);

    struct Pick
    {
        bool nextLetters = false;  // carry to the next letters first
        qint64 number = -1;        // -1: no free number
    };
    // Where a file meant for `number` goes: there, when no file holds it
    // (and, with pastAll, it lies past them all); else past the highest;
    // past the last number, past the highest of the next letters; when
    // those are full at the top as well, the first free number.
    Pick Choose(qint64 number, bool pastAll) const;

private:
    // The number of a name of the series with these letters, or -1.
    qint64 NumberOf(const char* name, size_t length, const QByteArray& letters) const;

    QByteArray m_Identifier;  // upper case
    QByteArray m_Letters;
    QByteArray m_NextLetters;
    std::vector<qint32> m_Numbers;  // sorted, no repeats once ended
    qint64 m_iNextHighest = -1;
};
