/*
 * Checks CMShutterRule::Play, which picks the player that sounds on a shutter press from
 * CMMainWidget::SHUTTER_PLAYERS players. FakePlayer derives its state from a hand-moved clock
 * instead of real playback. Players points every fake at one shared `now`, so a test ages all
 * sounds at once by changing that value. The tests expect Press() to return the index of the
 * player that played, or -1 when none was free.
 */
#include "screens/live/CMMainWidget.h"
#include "screens/live/CMShutterRule.h"
#include "testsupport/KxTestMain.h"

#include <QTest>

namespace {

// A player whose sound lasts LENGTH ms on the test's clock.
struct FakePlayer
{
    static constexpr qint64 LENGTH = 300;
    // This points into Players::now and must be set before state() is called.
    const qint64* clock = nullptr;
    // A value of -1 means the player has never played, so it counts as stopped.
    qint64 startedAt = -1;
    // This starts at -1 so that a rewind to 0 by Play() can be seen.
    qint64 position = -1;
    bool paused = false;
    int plays = 0;

    QMediaPlayer::State state() const
    {
        if (paused) {
            return QMediaPlayer::PausedState;
        }
        // For example, a sound started at 0 plays at 299 and has stopped at 300, because the test
        // is strictly less than LENGTH.
        return startedAt >= 0 && *clock - startedAt < LENGTH ? QMediaPlayer::PlayingState : QMediaPlayer::StoppedState;
    }
    void setPosition(qint64 ms) { position = ms; }
    void play()
    {
        startedAt = *clock;
        ++plays;
    }
};

struct Players
{
    Players()
    {
        for (int i = 0; i < CMMainWidget::SHUTTER_PLAYERS; ++i) {
            fakes[i].clock = &now;
            list[i] = &fakes[i];
        }
    }
    int Press() { return CMShutterRule::Play(list, CMMainWidget::SHUTTER_PLAYERS); }
    int TotalPlays() const
    {
        int total = 0;
        for (const FakePlayer& f : fakes) {
            total += f.plays;
        }
        return total;
    }
    qint64 now = 0;
    FakePlayer fakes[CMMainWidget::SHUTTER_PLAYERS];
    FakePlayer* list[CMMainWidget::SHUTTER_PLAYERS];
};

} // namespace

class TestCMShutterRule : public QObject
{
    Q_OBJECT
private slots:
    void sixthPressWithinTheSoundIsSilent();
    void firstStoppedPlayerPlays_data();
    void firstStoppedPlayerPlays();
};

void TestCMShutterRule::sixthPressWithinTheSoundIsSilent()
{
    // The test assumes exactly five players.
    QCOMPARE(CMMainWidget::SHUTTER_PLAYERS, 5);
    Players p;
    // Presses come at 0, 50, 100, 150 and 200 ms, and each takes the next free player in order.
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(p.Press(), i);
        QCOMPARE(p.fakes[i].plays, 1);
        QCOMPARE(p.fakes[i].position, qint64(0));
        p.now += 50;
    }
    // 250 ms after the first press every player is still sounding.
    QCOMPARE(p.Press(), -1);
    QCOMPARE(p.TotalPlays(), 5);
    // Once the first sound has ended, its player is the one that plays.
    p.now = FakePlayer::LENGTH;
    // The position is set to a non-zero value to show that Play() rewinds the player it uses.
    p.fakes[0].position = 123;
    QCOMPARE(p.Press(), 0);
    QCOMPARE(p.fakes[0].plays, 2);
    QCOMPARE(p.fakes[0].position, qint64(0));
    // Player 0 is sounding again from 300 ms, and player 1 still runs until 350, so no player is
    // free.
    QCOMPARE(p.Press(), -1);
}

void TestCMShutterRule::firstStoppedPlayerPlays_data()
{
    // One letter a player: S stopped, P playing, Z paused.
    QTest::addColumn<QString>("states");
    QTest::addColumn<int>("plays");
    QTest::newRow("all stopped") << "SSSSS" << 0;
    QTest::newRow("first two busy") << "PPSSS" << 2;
    QTest::newRow("a gap is filled first") << "PSPSS" << 1;
    QTest::newRow("paused is busy") << "ZSSSS" << 1;
    QTest::newRow("last one left") << "PZPZS" << 4;
    QTest::newRow("none left") << "PPZPP" << -1;
}

void TestCMShutterRule::firstStoppedPlayerPlays()
{
    QFETCH(QString, states);
    QFETCH(int, plays);
    Players p;
    // With now at 1000, a startedAt of now makes a player playing and -1 makes it stopped.
    p.now = 1000;
    for (int i = 0; i < states.size(); ++i) {
        // A paused player keeps startedAt at -1, yet state() reports it paused, and the row
        // expects that to count as busy.
        p.fakes[i].paused = states.at(i) == QLatin1Char('Z');
        p.fakes[i].startedAt = states.at(i) == QLatin1Char('P') ? p.now : -1;
    }
    QCOMPARE(p.Press(), plays);
    for (int i = 0; i < states.size(); ++i) {
        // When the result is -1, no player may have been played.
        QCOMPARE(p.fakes[i].plays, i == plays ? 1 : 0);
    }
}

KX_TEST_GUILESS_MAIN(TestCMShutterRule)
#include "tst_CMShutterRule.moc"
