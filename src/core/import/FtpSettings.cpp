/*
 * Reads the [Proxy] section and a device's FTP section from an IniFile into ProxySettings and
 * FtpSettings, and writes the FTP keys back. Each read passes the member's own default, so a
 * missing key leaves that default in place.
 */
#include "FtpSettings.h"

#include "IniFile.h"

#include <QStringList>

#include <algorithm>

ProxySettings ProxySettings::Load(const IniFile &ini)
{
    const QString s = QStringLiteral("Proxy");
    ProxySettings p;
    p.Type = ini.readInteger(s, QStringLiteral("Type"), p.Type);
    p.Host = ini.readString(s, QStringLiteral("Host"), p.Host);
    p.Port = ini.readInteger(s, QStringLiteral("Port"), p.Port);
    p.UserName = ini.readString(s, QStringLiteral("UserName"), p.UserName);
    p.Password = ini.readString(s, QStringLiteral("Password"), p.Password);
    p.TransferTimeout = ini.readInteger(s, QStringLiteral("TransferTimeout"), p.TransferTimeout);
    p.ReadTimeout = ini.readInteger(s, QStringLiteral("ReadTimeout"), p.ReadTimeout);
    p.ConnectTimeout = ini.readInteger(s, QStringLiteral("ConnectTimeout"), p.ConnectTimeout);
    p.CustomLogin = ini.readString(s, QStringLiteral("CustomLogin"), p.CustomLogin);
    // MaxFileMB is held to 1 through 1048576 (1 << 20); a 0 or negative value becomes 1.
    p.MaxFileMB = std::clamp(ini.readInteger(s, QStringLiteral("MaxFileMB"), p.MaxFileMB), 1, 1 << 20);
    return p;
}

QString ProxySettings::SchemeName(int type)
{
    static const QStringList names = {
        QStringLiteral("None"),        QStringLiteral("UserSite"),           QStringLiteral("Site"),
        QStringLiteral("Open"),        QStringLiteral("UserPass"),           QStringLiteral("Transparent"),
        QStringLiteral("UserHostFireWallID"), QStringLiteral("NovellBorder"), QStringLiteral("HttpProxyWithFtp"),
        QStringLiteral("CustomProxy")};
    // Indices follow the proxy Type numbers; an unknown type, e.g. 12 or -1, is shown as its
    // number.
    return type >= 0 && type < names.size() ? names[type] : QString::number(type);
}

FtpSettings FtpSettings::Load(const IniFile &ini, const QString &section)
{
    FtpSettings f;
    f.FTP_IP = ini.readString(section, QStringLiteral("FTP_IP"), f.FTP_IP);
    f.FTP_Login = ini.readString(section, QStringLiteral("FTP_Login"), f.FTP_Login);
    f.FTP_Password = ini.readString(section, QStringLiteral("FTP_Password"), f.FTP_Password);
    f.FTP_Passive = ini.readBool(section, QStringLiteral("FTP_Passive"), f.FTP_Passive);
    f.FTP_Port = ini.readInteger(section, QStringLiteral("FTP_Port"), f.FTP_Port);
    f.FTP_DelData = ini.readBool(section, QStringLiteral("FTP_DelData"), f.FTP_DelData);
    f.FTP_Path = ini.readString(section, QStringLiteral("FTP_Path"), f.FTP_Path);
    f.File_PathData = ini.readString(section, QStringLiteral("File_PathData"), f.File_PathData);
    return f;
}

// Writes only the seven FTP_ keys; File_PathData, which Load reads, is left as it stands in the
// file.
void FtpSettings::SaveFtpKeys(IniFile &ini, const QString &section) const
{
    ini.writeString(section, QStringLiteral("FTP_IP"), FTP_IP);
    ini.writeString(section, QStringLiteral("FTP_Login"), FTP_Login);
    ini.writeString(section, QStringLiteral("FTP_Password"), FTP_Password);
    ini.writeString(section, QStringLiteral("FTP_Path"), FTP_Path);
    ini.writeInteger(section, QStringLiteral("FTP_Port"), FTP_Port);
    ini.writeBool(section, QStringLiteral("FTP_Passive"), FTP_Passive);
    ini.writeBool(section, QStringLiteral("FTP_DelData"), FTP_DelData);
}
