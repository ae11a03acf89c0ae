#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <atomic>
#include <functional>

struct TSMSMessage;

// The SMS sender's own serial port: the modem's COM port with fixed line
// settings (9600 8N1, DTR and RTS on, no flow control), writes and reads of
// short texts bounded in time, and a log hook that hears of every step. One
// object serves one exchange with the modem, on one thread.
//
// The modem operations (PDU mode, sending, collecting replies) live here too,
// so TGsmSms is the class users create.
class TComPort
{
public:
    using LogHook = std::function<void(const QString &)>;

    TComPort();
    ~TComPort();
    TComPort(const TComPort &) = delete;
    TComPort &operator=(const TComPort &) = delete;

    // Reads AddressCOMport and TimeOut of section AlarmSMS and opens the port.
    bool Open();
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // Writes all of text, in pieces; false when it did not all go out within
    // TimeOut plus 10 ms per byte.
    bool WriteText(const QString &text);
    // What arrived within TimeOut, up to 255 bytes, ending after a short
    // silence; false (and out empty) when nothing came.
    bool ReadText(QString &out);
    void Log(const QString &text);

    // The device path of a COM name ("COM3"), empty for other names.
    static QString DevicePathOf(const QString &portName);

    // --- Modem ---
    bool OpenModem();
    bool SetPduMode();
    // One SMS to the message's one number (concatenated when the text is long).
    bool SendSms(const TSMSMessage &message);
    bool CloseModem();
    bool SendPdu(const TSMSMessage &message);
    // The parts of the SMS of message under reference whose numbers (from 1)
    // are not in done yet, in order; each part the modem confirms joins done.
    // A part the modem refuses does not keep the next from going; a modem
    // that is lost or silent ends the round. True when every part is done.
    bool SendPduParts(const TSMSMessage &message, int reference, QList<int> &done);
    // The number of parts the SMS of message needs (0: it cannot be sent).
    static int PartCount(const TSMSMessage &message);
    // Collects the modem's reply into reply until it shows "OK", "ERROR" or
    // "+CMS ERROR", or boundMs pass. Always true: callers look at the reply.
    bool ReadUntilOk(QString &reply, int boundMs);
    static QString EncodeUcs2(const QString &text);
    // Whether a collected reply is complete.
    static bool ReplyEnded(const QString &reply);

    LogHook OnLog;                 // may be empty
    int TimeOut = 100;             // ms, from the settings at Open
    QString PortName;              // "COM3", from the settings at Open
    // How long the modem may take to answer, in ms.
    int PduModeReplyMs = 5000;     // AT+CMGF
    int PromptMs = 5000;           // the "> " before a PDU
    int SubmitReplyMs = 60000;     // after a PDU
    // Set from another thread to end waits early (the program is closing).
    const std::atomic<bool> *Stop = nullptr;
    // Why the last modem operation failed, for the log.
    QString LastError;

private:
    enum class LineResult { Sent, Refused, Failed };
    // One SMS-SUBMIT line: command, prompt, line, reply. part names it in errors.
    LineResult sendLine(const QString &line, const QString &part);
    bool writeBytes(const QByteArray &bytes, QDeadlineTimer deadline);
    QByteArray readChunk(QDeadlineTimer deadline, int limit);
    bool stopping() const { return Stop && Stop->load(); }
    // Reads into reply until done(reply) or the deadline.
    void collect(QString &reply, QDeadlineTimer deadline, const std::function<bool(const QString &)> &done);

    int m_fd = -1;
    bool m_lost = false; // the port reported an error or hang-up
};
