// The Qt Multimedia sound output: which files it starts, which it skips.

#include "TestEnv.h"

#include "sound/BeepTone.h"
#include "sound/QtSoundOutput.h"

#include <QApplication>
#include <QDataStream>
#include <QFile>
#include <QTest>

namespace {

// A short mono 8 kHz 16-bit PCM wave file.
bool writeWave(const QString &path)
{
    const quint32 samples = 800;
    const quint32 dataSize = samples * 2;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QDataStream s(&f);
    s.setByteOrder(QDataStream::LittleEndian);
    s.writeRawData("RIFF", 4);
    s << quint32(36 + dataSize);
    s.writeRawData("WAVEfmt ", 8);
    s << quint32(16) << quint16(1) << quint16(1) << quint32(8000) << quint32(16000) << quint16(2) << quint16(16);
    s.writeRawData("data", 4);
    s << dataSize;
    for (quint32 i = 0; i < samples; ++i)
        s << qint16((i % 16) < 8 ? 8000 : -8000);
    return s.status() == QDataStream::Ok;
}

} // namespace

class TestSoundOutput : public QObject
{
    Q_OBJECT

private slots:
    void playsFilesAndSkipsMissingOnes();
    void beepIsATone_data();
    void beepIsATone();

private:
    TestEnv m_env;
};

void TestSoundOutput::playsFilesAndSkipsMissingOnes()
{
    QVERIFY(m_env.isValid());
    const QString high = m_env.root() + QStringLiteral("high.wav");
    const QString low = m_env.root() + QStringLiteral("low.wav");
    QVERIFY(writeWave(high));
    QVERIFY(writeWave(low));

    QtSoundOutput sound;
    sound.Beep(2500, 500);

    sound.PlayWave(m_env.root() + QStringLiteral("missing.wav"));
    QVERIFY(sound.CurrentSource().isEmpty());
    sound.PlayWave(m_env.root()); // a folder is no sound either
    QVERIFY(sound.CurrentSource().isEmpty());

    sound.PlayWave(high);
    QCOMPARE(sound.CurrentSource(), QUrl::fromLocalFile(high));
    // A new sound replaces the one playing.
    sound.PlayWave(low);
    QCOMPARE(sound.CurrentSource(), QUrl::fromLocalFile(low));
    // A file that is gone leaves the last one as it was.
    sound.PlayWave(m_env.root() + QStringLiteral("gone.wav"));
    QCOMPARE(sound.CurrentSource(), QUrl::fromLocalFile(low));
    QTest::qWait(50); // let the effect load and start without an audio device
    // Stopping silences the wave and the beep alike.
    sound.StopAll();
    QVERIFY(!sound.IsPlaying());
    sound.Beep(2500, 500);
    QVERIFY(sound.IsPlaying());
    sound.StopAll();
    QVERIFY(!sound.IsPlaying());
}

void TestSoundOutput::beepIsATone_data()
{
    QTest::addColumn<int>("hz");
    QTest::addColumn<int>("ms");
    QTest::newRow("channel alarm") << 2500 << 500;
    QTest::newRow("device alarm") << 2500 << 300;
    QTest::newRow("low and short") << 440 << 50;
}

// The tone the beep plays, judged from its samples: pitch from the zero
// crossings, length from the count; no sound card needed.
void TestSoundOutput::beepIsATone()
{
    QFETCH(int, hz);
    QFETCH(int, ms);
    QtSoundOutput sound;
    sound.Beep(hz, ms);
    const QByteArray tone = sound.LastTone();
    QCOMPARE(tone, BeepTone::Samples(hz, ms));
    const int rate = BeepTone::SampleRate;
    QCOMPARE(tone.size(), qsizetype(rate) * ms / 1000 * 2);

    const auto *p = reinterpret_cast<const qint16 *>(tone.constData());
    const qsizetype n = tone.size() / 2;
    int crossings = 0;
    qint16 peak = 0;
    int previousSign = 0;
    for (qsizetype i = 0; i < n; ++i) {
        peak = std::max<qint16>(peak, qint16(std::abs(p[i])));
        const int sign = p[i] > 0 ? 1 : p[i] < 0 ? -1 : 0;
        if (sign != 0) {
            if (previousSign != 0 && sign != previousSign)
                ++crossings;
            previousSign = sign;
        }
    }
    // Two crossings a period, give or take the one the tone ends in.
    const double measuredHz = crossings / 2.0 / (double(n) / rate);
    QVERIFY2(std::abs(crossings - 2.0 * hz * ms / 1000) <= 1.5, qPrintable(QString::number(measuredHz)));
    QVERIFY(peak > 10000);  // loud enough to be heard
    // Quiet ends: no click when the speaker starts and stops.
    QVERIFY(std::abs(p[0]) < 500);
    QVERIFY(std::abs(p[n - 1]) < 500);

    // No length, no tone.
    sound.Beep(hz, 0);
    QVERIFY(sound.LastTone().isEmpty());
}

QTEST_MAIN(TestSoundOutput)
#include "tst_soundoutput.moc"
