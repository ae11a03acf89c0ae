/*
 * Converts between CP1251 bytes and Qt strings through iconv, with one helper serving both
 * directions; a byte iconv rejects becomes '?' instead of failing the whole text.
 */
#include "TextCodec.h"

#include <cerrno>
#include <iconv.h>

namespace {
QByteArray convert(const char *to, const char *from, const QByteArray &in)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    // Four output bytes per input byte plus slack: a CP1251 character needs at most three bytes of
    // UTF-8, and the other direction only shrinks, so the buffer covers both uses.
    QByteArray out(in.size() * 4 + 16, Qt::Uninitialized);
    char *src = const_cast<char *>(in.constData());
    size_t srcLeft = size_t(in.size());
    char *dst = out.data();
    size_t dstLeft = size_t(out.size());
    while (srcLeft > 0) {
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == size_t(-1)) {
            if (errno == EILSEQ && srcLeft > 0 && dstLeft > 0) {
                // Keep the rest of a text that has one bad byte.
                *dst++ = '?';
                --dstLeft;
                ++src;
                --srcLeft;
                continue;
            }
            iconv_close(cd);
            return {};
        }
    }
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    iconv_close(cd);
    out.resize(out.size() - int(dstLeft));
    return out;
}
}

QString TextCodec::fromCp1251(const QByteArray &bytes)
{
    return QString::fromUtf8(convert("UTF-8", "CP1251", bytes));
}

QByteArray TextCodec::toCp1251(const QString &text)
{
    // Per character, so that one unmappable character becomes one '?'.
    QByteArray out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const QByteArray one = convert("CP1251", "UTF-8", QString(ch).toUtf8());
        // An empty result, which comes when iconv cannot open the pair or the conversion fails, is
        // replaced by a single '?' so the output keeps a byte for the character.
        out += one.isEmpty() ? QByteArray("?") : one;
    }
    return out;
}
