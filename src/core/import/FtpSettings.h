#pragma once

#include <QString>

class IniFile;

// Section Proxy of Settings.ini, as the settings dialog writes it: the FTP
// client's settings, whatever the proxy.
struct ProxySettings
{
    // Login schemes of the list, by their index in [Proxy] Type.
    enum Scheme : int {
        None = 0,
        UserSite,
        Site,
        Open,
        UserPass,
        Transparent,
        UserHostFireWallID,
        NovellBorder,
        HttpProxyWithFtp,
        CustomProxy,
        SchemeCount
    };

    int Type = None;
    QString Host;
    int Port = 3128;
    QString UserName;
    QString Password;
    int TransferTimeout = 1000; // ms each
    int ReadTimeout = 1000;
    int ConnectTimeout = 1000;
    // The login dialogue of CustomProxy: FTP commands separated by ";" with
    // placeholders (see FtpProxyLogin). Not on the settings dialog: written
    // into the section by hand.
    QString CustomLogin;
    // The largest data file an FTP download takes, in MiB; a longer one is
    // given up and its partial copy removed. No logger file comes near it:
    // a record of a date, a time and 300 values is some 3 KB, so it holds
    // weeks of minute records of the widest device, years of a narrow one,
    // while a server sending without end fills no disk. Not on the settings
    // dialog: written into the section by hand; less than 1 counts as 1.
    int MaxFileMB = 64;

    static ProxySettings Load(const IniFile &ini);
    // The scheme's name in the list ("HttpProxyWithFtp"); the number itself
    // for an index outside it.
    static QString SchemeName(int type);
    // Every scheme of the list can be followed; a number outside it cannot.
    bool IsSupported() const { return Type >= None && Type < SchemeCount; }
    // The schemes that log in through an FTP proxy with a dialogue of their
    // own on the control connection (all but None and HttpProxyWithFtp).
    bool IsFtpProxy() const { return IsSupported() && Type != None && Type != HttpProxyWithFtp; }
};

// The FTP and folder keys of a device's section "DEVICE_" + id. The device
// frame edits the same keys with the same defaults.
struct FtpSettings
{
    QString FTP_IP;
    QString FTP_Login;
    QString FTP_Password;
    bool FTP_Passive = true;
    int FTP_Port = 21;
    bool FTP_DelData = false;
    QString FTP_Path = QStringLiteral("GSM_LOGGER");
    QString File_PathData;

    static FtpSettings Load(const IniFile &ini, const QString &section);
    // Writes the seven FTP keys (File_PathData is written on its own).
    void SaveFtpKeys(IniFile &ini, const QString &section) const;
};
