// The Qt Multimedia sound output: which files it starts, which it skips.

#include "TestEnv.h"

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
}

QTEST_MAIN(TestSoundOutput)
#include "tst_soundoutput.moc"
