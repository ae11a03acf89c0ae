/*
 * Moves values between QVariants and the engine's message buffers for prepared statements and
 * their rows. Each Statement owns a StmtState, which it registers in its connection's attachment's
 * statements list. prepare describes the input and output messages into Field lists. run converts
 * every value with putParam into the input buffer. It then opens a cursor for a select, executes
 * into the output buffer when the statement returns columns, or simply executes. next walks the
 * cursor or hands out the single returned row once. value, number, wallClockMSecs and isNull read
 * the current row. The order is prepare, then bind or execute, then next.
 */
#include "fb/Statement.h"

#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Private.h"
#include "fb/Transaction.h"

#include "LocalClock.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace fb {

namespace {

using detail::Field;
using detail::StmtState;
using detail::CallMark;

// Character set 1 marks binary text: CHAR values are padded with zero bytes instead of spaces and
// come back as QByteArray, not QString.
constexpr unsigned kCharSetOctets = 1;
// ISC_DATE counts days from 17 November 1858, Julian day 2400001.
constexpr qint64 kIscDateEpochJulianDay = 2400001;

// Used only to name a type in error messages.
const char* typeName(unsigned type)
{
    switch (type) {
    case SQL_TEXT: return "CHAR";
    case SQL_VARYING: return "VARCHAR";
    case SQL_SHORT: return "SMALLINT";
    case SQL_LONG: return "INTEGER";
    case SQL_INT64: return "BIGINT";
    case SQL_FLOAT: return "FLOAT";
    case SQL_DOUBLE: return "DOUBLE PRECISION";
    case SQL_D_FLOAT: return "D_FLOAT";
    case SQL_TIMESTAMP: return "TIMESTAMP";
    case SQL_TYPE_DATE: return "DATE";
    case SQL_TYPE_TIME: return "TIME";
    case SQL_BOOLEAN: return "BOOLEAN";
    case SQL_BLOB: return "BLOB";
    case SQL_ARRAY: return "ARRAY";
    case SQL_NULL: return "NULL";
    default: return "unknown type";
    }
}

// The statement text for error messages: one line, not too long.
QString shortSql(const QString& sql)
{
    QString s = sql.simplified();
    if (s.size() > 120)
        s = s.left(117) + QLatin1String("...");
    return s;
}

// For example: "parameter 2 (INTEGER): QString value is not a number".
[[noreturn]] void badValue(int index, const Field& f, const QVariant& v, const QString& why)
{
    throw Error(QStringLiteral("parameter %1 (%2): %3 value %4")
                    .arg(index)
                    .arg(QLatin1String(typeName(f.type)))
                    .arg(QLatin1String(v.typeName() ? v.typeName() : "?"))
                    .arg(why));
}

// Callers pass the negated scale, so pow10(2) = 100 turns a scale of -2 into a factor of 100.
qint64 pow10(int n)
{
    qint64 r = 1;
    while (n-- > 0)
        r *= 10;
    return r;
}

// Bool counts as integral, so true binds as 1 to a numeric parameter.
bool isIntegral(int typeId)
{
    switch (typeId) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

// A value for an exact numeric parameter: the integer that, divided by
// 10^-scale, equals the value (rounded half away from zero).
qint64 scaledInteger(int index, const Field& f, const QVariant& v)
{
    const qint64 factor = pow10(f.scale < 0 ? -f.scale : 0);
    const int typeId = v.typeId();
    const auto fromWhole = [&](qint64 n) {
        qint64 r = 0;
        // The compiler builtin reports whether n * factor overflowed qint64 instead of letting it
        // wrap.
        if (__builtin_mul_overflow(n, factor, &r))
            badValue(index, f, v, QStringLiteral("is out of range"));
        return r;
    };
    const auto fromDouble = [&](double x) {
        if (!std::isfinite(x))
            badValue(index, f, v, QStringLiteral("is not finite"));
        x *= double(factor);
        // The bounds are ±2^63. Writing the test in negated form also rejects NaN, and it keeps
        // the result of llround within qint64.
        if (!(x > -9.2233720368547758e18 && x < 9.2233720368547758e18))
            badValue(index, f, v, QStringLiteral("is out of range"));
        return qint64(std::llround(x));
    };
    qint64 result = 0;
    bool ok = false;
    if (isIntegral(typeId)) {
        // Unsigned values above qint64's maximum would turn negative in toLongLong, so they are
        // rejected before the conversion.
        if ((typeId == QMetaType::ULongLong || typeId == QMetaType::ULong)
            && v.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            badValue(index, f, v, QStringLiteral("is out of range"));
        result = fromWhole(v.toLongLong());
    } else if (typeId == QMetaType::Double || typeId == QMetaType::Float) {
        result = fromDouble(v.toDouble());
    } else if (typeId == QMetaType::QString || typeId == QMetaType::QByteArray) {
        // Whole numbers in text go the exact way, others through double.
        const QString text = v.toString().trimmed();
        const qint64 n = text.toLongLong(&ok);
        if (ok) {
            result = fromWhole(n);
        } else {
            const double x = text.toDouble(&ok);
            if (!ok)
                badValue(index, f, v, QStringLiteral("is not a number"));
            result = fromDouble(x);
        }
    } else {
        badValue(index, f, v, QStringLiteral("is not a number"));
    }
    // SMALLINT and INTEGER are range-checked after scaling, so putParam's narrowing casts never
    // truncate. For example, a SMALLINT with scale -2 and the value 400 gives 40000, which is out
    // of range.
    if (f.type == SQL_SHORT && (result < std::numeric_limits<qint16>::min()
                                || result > std::numeric_limits<qint16>::max()))
        badValue(index, f, v, QStringLiteral("is out of range"));
    if (f.type == SQL_LONG && (result < std::numeric_limits<qint32>::min()
                               || result > std::numeric_limits<qint32>::max()))
        badValue(index, f, v, QStringLiteral("is out of range"));
    return result;
}

// Only text, numbers and bool are accepted. Text is trimmed before parsing, and any other type,
// such as a date, fails as not a number.
double floating(int index, const Field& f, const QVariant& v)
{
    bool ok = false;
    double x = 0;
    const int typeId = v.typeId();
    if (typeId == QMetaType::QString || typeId == QMetaType::QByteArray)
        x = v.toString().trimmed().toDouble(&ok);
    else if (isIntegral(typeId) || typeId == QMetaType::Double || typeId == QMetaType::Float)
        x = v.toDouble(&ok);
    if (!ok)
        badValue(index, f, v, QStringLiteral("is not a number"));
    return x;
}

// The wall clock a TIMESTAMP stores (LocalClock): a local date-time's or a
// wall clock's date and time as they are, also in the hour a change to
// summer time skips; a moment of another zone, or a text with an offset,
// in local time.
QDateTime localDateTime(int index, const Field& f, const QVariant& v)
{
    QDateTime dt;
    switch (v.typeId()) {
    case QMetaType::QDateTime:
        dt = v.toDateTime();
        break;
    case QMetaType::QDate:
        dt = QDateTime(v.toDate(), QTime(0, 0), Qt::UTC);
        break;
    case QMetaType::QString:
        dt = QDateTime::fromString(v.toString().trimmed(), Qt::ISODateWithMs);
        if (dt.timeSpec() == Qt::UTC)
            dt = dt.toLocalTime(); // "Z": a moment, not a wall clock
        break;
    default:
        break;
    }
    dt = LocalClock::Wall(dt);
    if (!dt.isValid())
        badValue(index, f, v, QStringLiteral("is not a valid date-time"));
    return dt;
}

ISC_DATE iscDate(const QDate& d)
{
    // For example, 1 January 1970 (Julian day 2440588) is stored as 40587, and 17 November 1858 is
    // stored as 0.
    return ISC_DATE(d.toJulianDay() - kIscDateEpochJulianDay);
}

ISC_TIME iscTime(const QTime& t)
{
    // ISC_TIME counts tenths of a millisecond, so 12:00:00 (43,200,000 ms) is stored as
    // 432,000,000. qTime divides by 10 again and drops anything finer than a millisecond.
    return ISC_TIME(t.msecsSinceStartOfDay()) * 10;
}

QDate qDate(ISC_DATE d)
{
    return QDate::fromJulianDay(qint64(d) + kIscDateEpochJulianDay);
}

QTime qTime(ISC_TIME t)
{
    return QTime::fromMSecsSinceStartOfDay(int(t / 10));
}

// Text goes in as UTF-8 and byte arrays as they are. Any other type must be convertible to
// QString, and its text is used.
QByteArray textBytes(int index, const Field& f, const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString().toUtf8();
    case QMetaType::QByteArray:
        return v.toByteArray();
    default:
        if (!v.canConvert<QString>())
            badValue(index, f, v, QStringLiteral("cannot be written as text"));
        return v.toString().toUtf8();
    }
}

// Creates a blob in tra, writes the bytes in segments of at most 32768 bytes, and only after a
// successful close copies the blob id into the parameter slot p. An empty value writes no segment
// and still yields an empty blob.
void writeBlob(StmtState& s, Firebird::ITransaction* tra, unsigned char* p, const QByteArray& bytes)
{
    ISC_QUAD id{};
    Firebird::IBlob* blob = nullptr;
    {
        const CallMark call(s.att.get());
        blob = s.att->handle->createBlob(s.status.get(), tra, &id, 0, nullptr);
    }
    s.status.check("create blob");
    qsizetype done = 0;
    while (done < bytes.size()) {
        const unsigned chunk = unsigned(std::min<qsizetype>(bytes.size() - done, 32768));
        {
            const CallMark call(s.att.get());
            blob->putSegment(s.status.get(), chunk, bytes.constData() + done);
        }
        // The Error takes the status text before cancel reuses the same status. If cancel fails,
        // release frees the interface instead.
        if (s.status.failed()) {
            Error e(QStringLiteral("write blob"), s.status.last());
            const CallMark call(s.att.get());
            blob->cancel(s.status.get());
            if (s.status.failed())
                blob->release();
            throw e;
        }
        done += chunk;
    }
    {
        const CallMark call(s.att.get());
        blob->close(s.status.get());
    }
    if (s.status.failed()) {
        Error e(QStringLiteral("close blob"), s.status.last());
        blob->release();
        throw e;
    }
    std::memcpy(p, &id, sizeof id);
}

// The id in the row buffer is only usable inside the transaction that read the row. That is why
// the statement's transaction must still hold a handle.
QByteArray readBlob(const StmtState& s, const unsigned char* p)
{
    detail::Status& st = s.status;
    if (!s.tx || !s.tx->handle)
        throw Error(QStringLiteral("read blob: the transaction of the statement has ended"));
    ISC_QUAD id;
    std::memcpy(&id, p, sizeof id);
    Firebird::IBlob* blob = nullptr;
    {
        const CallMark call(s.att.get());
        blob = s.att->handle->openBlob(st.get(), s.tx->handle, &id, 0, nullptr);
    }
    st.check("open blob");
    QByteArray data;
    char buffer[16384];
    for (;;) {
        unsigned got = 0;
        int r = 0;
        {
            const CallMark call(s.att.get());
            r = blob->getSegment(st.get(), sizeof buffer, buffer, &got);
        }
        // RESULT_SEGMENT means the segment was longer than the buffer. The part already read is
        // kept, and the rest comes with the next call.
        if (r == Firebird::IStatus::RESULT_OK || r == Firebird::IStatus::RESULT_SEGMENT) {
            data.append(buffer, got);
            continue;
        }
        if (r == Firebird::IStatus::RESULT_NO_DATA)
            break;
        // The error text is taken from st before release.
        Error e(QStringLiteral("read blob"), st.get());
        blob->release();
        throw e;
    }
    {
        const CallMark call(s.att.get());
        blob->close(st.get());
    }
    if (st.failed())
        blob->release();
    return data;
}

void putParam(StmtState& s, Firebird::ITransaction* tra, int index, const QVariant& v)
{
    // A QVariant that is invalid or holds nullptr binds SQL NULL by setting the null flag to -1.
    // Any other value clears the flag and writes the data at the field's offset in the input
    // buffer.
    const Field& f = s.in[size_t(index)];
    unsigned char* buf = s.inData();
    short* nullFlag = reinterpret_cast<short*>(buf + f.nullOffset);
    if (!v.isValid() || v.typeId() == QMetaType::Nullptr) {
        *nullFlag = -1;
        return;
    }
    *nullFlag = 0;
    unsigned char* p = buf + f.offset;
    switch (f.type) {
    case SQL_SHORT: {
        const qint16 n = qint16(scaledInteger(index, f, v));
        std::memcpy(p, &n, sizeof n);
        break;
    }
    case SQL_LONG: {
        const qint32 n = qint32(scaledInteger(index, f, v));
        std::memcpy(p, &n, sizeof n);
        break;
    }
    case SQL_INT64: {
        const qint64 n = scaledInteger(index, f, v);
        std::memcpy(p, &n, sizeof n);
        break;
    }
    case SQL_FLOAT: {
        const float x = float(floating(index, f, v));
        std::memcpy(p, &x, sizeof x);
        break;
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        const double x = floating(index, f, v);
        std::memcpy(p, &x, sizeof x);
        break;
    }
    case SQL_TIMESTAMP: {
        const QDateTime dt = localDateTime(index, f, v);
        ISC_TIMESTAMP ts;
        ts.timestamp_date = iscDate(dt.date());
        ts.timestamp_time = iscTime(dt.time());
        std::memcpy(p, &ts, sizeof ts);
        break;
    }
    case SQL_TYPE_DATE: {
        const QDate d = v.typeId() == QMetaType::QDate ? v.toDate() : localDateTime(index, f, v).date();
        if (!d.isValid())
            badValue(index, f, v, QStringLiteral("is not a valid date"));
        const ISC_DATE n = iscDate(d);
        std::memcpy(p, &n, sizeof n);
        break;
    }
    case SQL_TYPE_TIME: {
        QTime t;
        if (v.typeId() == QMetaType::QTime)
            t = v.toTime();
        else if (v.typeId() == QMetaType::QString)
            t = QTime::fromString(v.toString().trimmed(), Qt::ISODateWithMs);
        else
            t = localDateTime(index, f, v).time();
        if (!t.isValid())
            badValue(index, f, v, QStringLiteral("is not a valid time"));
        const ISC_TIME n = iscTime(t);
        std::memcpy(p, &n, sizeof n);
        break;
    }
    case SQL_BOOLEAN: {
        if (!v.canConvert<bool>())
            badValue(index, f, v, QStringLiteral("is not a boolean"));
        const FB_BOOLEAN b = v.toBool() ? FB_TRUE : FB_FALSE;
        std::memcpy(p, &b, sizeof b);
        break;
    }
    // The value is a 2-byte length followed by the bytes. The limit is f.length in bytes, not
    // characters, so a two-byte UTF-8 character counts twice.
    case SQL_VARYING: {
        const QByteArray bytes = textBytes(index, f, v);
        if (unsigned(bytes.size()) > f.length)
            badValue(index, f, v, QStringLiteral("is longer than %1 bytes").arg(f.length));
        const quint16 n = quint16(bytes.size());
        std::memcpy(p, &n, sizeof n);
        std::memcpy(p + sizeof n, bytes.constData(), size_t(bytes.size()));
        break;
    }
    // For example, "ab" bound to a CHAR of length 5 is written as "ab" plus three spaces, or plus
    // three zero bytes for octets.
    case SQL_TEXT: {
        const QByteArray bytes = textBytes(index, f, v);
        if (unsigned(bytes.size()) > f.length)
            badValue(index, f, v, QStringLiteral("is longer than %1 bytes").arg(f.length));
        std::memcpy(p, bytes.constData(), size_t(bytes.size()));
        std::memset(p + bytes.size(), f.charSet == kCharSetOctets ? 0 : ' ',
                    f.length - unsigned(bytes.size()));
        break;
    }
    case SQL_BLOB:
        // Every blob value is written as a new blob in the statement's transaction while the
        // parameters are bound, before the statement runs.
        writeBlob(s, tra, p, textBytes(index, f, v));
        break;
    case SQL_NULL:
        // "? IS NULL": only the null flag matters.
        break;
    default:
        badValue(index, f, v, QStringLiteral("cannot be bound (unsupported parameter type)"));
    }
}

// A set null flag gives an invalid QVariant. Exact numerics with a negative scale come back as
// double, so an INTEGER 1235 with scale -2 reads as 12.35.
QVariant readField(const StmtState& s, const Field& f)
{
    const unsigned char* buf = s.outData();
    if (*reinterpret_cast<const short*>(buf + f.nullOffset))
        return QVariant();
    const unsigned char* p = buf + f.offset;
    const auto scaled = [&f](qint64 n) { return QVariant(double(n) / double(pow10(-f.scale))); };
    switch (f.type) {
    case SQL_TEXT: {
        const char* c = reinterpret_cast<const char*>(p);
        // Octet CHAR values keep their zero padding. Text CHAR values lose their trailing spaces.
        if (f.charSet == kCharSetOctets)
            return QByteArray(c, int(f.length));
        int n = int(f.length);
        while (n > 0 && c[n - 1] == ' ')
            --n;
        return QString::fromUtf8(c, n);
    }
    case SQL_VARYING: {
        quint16 n;
        std::memcpy(&n, p, sizeof n);
        const char* c = reinterpret_cast<const char*>(p + sizeof n);
        if (f.charSet == kCharSetOctets)
            return QByteArray(c, n);
        return QString::fromUtf8(c, n);
    }
    case SQL_SHORT: {
        qint16 n;
        std::memcpy(&n, p, sizeof n);
        return f.scale < 0 ? scaled(n) : QVariant(int(n));
    }
    case SQL_LONG: {
        qint32 n;
        std::memcpy(&n, p, sizeof n);
        return f.scale < 0 ? scaled(n) : QVariant(int(n));
    }
    case SQL_INT64: {
        qint64 n;
        std::memcpy(&n, p, sizeof n);
        return f.scale < 0 ? scaled(n) : QVariant(qlonglong(n));
    }
    case SQL_FLOAT: {
        float x;
        std::memcpy(&x, p, sizeof x);
        return x;
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        double x;
        std::memcpy(&x, p, sizeof x);
        return x;
    }
    case SQL_TIMESTAMP: {
        ISC_TIMESTAMP ts;
        std::memcpy(&ts, p, sizeof ts);
        return LocalClock::At(qDate(ts.timestamp_date), qTime(ts.timestamp_time));
    }
    case SQL_TYPE_DATE: {
        ISC_DATE d;
        std::memcpy(&d, p, sizeof d);
        return qDate(d);
    }
    case SQL_TYPE_TIME: {
        ISC_TIME t;
        std::memcpy(&t, p, sizeof t);
        return qTime(t);
    }
    case SQL_BOOLEAN:
        return *p != FB_FALSE;
    case SQL_BLOB: {
        const QByteArray data = readBlob(s, p);
        // Only a text blob in a character set other than octets becomes a QString. Every other
        // blob comes back as bytes.
        if (f.subType == isc_blob_text && f.charSet != kCharSetOctets)
            return QString::fromUtf8(data);
        return data;
    }
    case SQL_NULL:
        return QVariant();
    default:
        throw Error(QStringLiteral("column %1: %2 values cannot be read")
                        .arg(f.name, QLatin1String(typeName(f.type))));
    }
}

// Fills one Field per message item and sizes the message buffer. Null metadata leaves both the
// fields and the buffer empty.
void describe(detail::Status& st, Firebird::IMessageMetadata* meta, std::vector<Field>& fields,
              std::vector<std::uint64_t>& buffer)
{
    fields.clear();
    buffer.clear();
    if (!meta)
        return;
    const unsigned count = meta->getCount(st.get());
    st.check("describe statement");
    fields.resize(count);
    for (unsigned i = 0; i < count; ++i) {
        Field& f = fields[i];
        // The low bit of a type only marks a nullable item, so it is cleared. A nullable VARCHAR
        // then compares equal to SQL_VARYING.
        f.type = meta->getType(st.get(), i) & ~1u;
        f.subType = meta->getSubType(st.get(), i);
        f.scale = meta->getScale(st.get(), i);
        f.length = meta->getLength(st.get(), i);
        f.offset = meta->getOffset(st.get(), i);
        f.nullOffset = meta->getNullOffset(st.get(), i);
        f.charSet = meta->getCharSet(st.get(), i);
        const char* alias = meta->getAlias(st.get(), i);
        const char* field = meta->getField(st.get(), i);
        st.check("describe statement");
        // The alias is preferred, and the field name is used when the alias is empty.
        f.name = QString::fromUtf8(alias && *alias ? alias : field);
    }
    const unsigned length = meta->getMessageLength(st.get());
    st.check("describe statement");
    // The size is rounded up to whole 8-byte words plus one spare word, so a 13-byte message gets
    // 3 words (24 bytes). The uint64 storage keeps the buffer 8-byte aligned.
    buffer.assign((length + 7) / 8 + 1, 0);
}

// Whether a statement returns its row only when it met one: UPDATE, DELETE
// and MERGE ... RETURNING report no row by affecting none (the server still
// fills the message, with NULLs). INSERT, UPDATE OR INSERT and EXECUTE
// PROCEDURE always return their row.
bool rowOnlyWhenAffected(const QString& sql)
{
    static const QRegularExpression leading(QStringLiteral(
        "^(?:\\s+|--[^\\n]*(?:\\n|$)|/\\*.*?\\*/)*(UPDATE\\s+OR\\s+INSERT|UPDATE|DELETE|MERGE)\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = leading.match(sql);
    return m.hasMatch() && !m.captured(1).contains(QLatin1String("INSERT"), Qt::CaseInsensitive);
}

} // namespace

namespace detail {

// Never throws. A failed close falls back to release, and the cursor pointer is cleared either
// way.
void StmtState::closeCursorQuietly()
{
    // Only a cursor row goes with the cursor; a RETURNING row stays readable
    // after its transaction ends.
    if (!cursor)
        return;
    onRow = false;
    {
        const CallMark call(att.get());
        cursor->close(status.get());
    }
    if (status.failed())
        cursor->release();
    cursor = nullptr;
}

// The cursor is closed before the statement is freed, and both metadata objects are released.
// Forgetting tx makes a later readBlob fail with a clear message instead of using an ended
// transaction.
void StmtState::releaseHandles()
{
    closeCursorQuietly();
    onRow = false;
    singletonPending = false;
    if (handle) {
        {
            const CallMark call(att.get());
            handle->free(status.get());
        }
        if (status.failed())
            handle->release();
        handle = nullptr;
    }
    if (inMeta) {
        inMeta->release();
        inMeta = nullptr;
    }
    if (outMeta) {
        outMeta->release();
        outMeta = nullptr;
    }
    tx = nullptr;
}

} // namespace detail

// The StmtState is registered in the attachment by its raw pointer. A move hands over the same
// StmtState, so the registered pointer stays valid, and only the destructor of the last owner
// removes it.
Statement::Statement(Connection& connection)
    : d(std::make_unique<StmtState>())
{
    d->att = connection.d;
    d->att->statements.push_back(d.get());
}

Statement::Statement(Connection& connection, Transaction& transaction, const QString& sql)
    : Statement(connection)
{
    prepare(transaction, sql);
}

Statement::~Statement()
{
    if (!d)
        return;
    d->releaseHandles();
    auto& list = d->att->statements;
    list.erase(std::remove(list.begin(), list.end(), d.get()), list.end());
}

Statement::Statement(Statement&& other) noexcept = default;

// The old state is moved into a local Statement, whose destructor releases its handles and
// unregisters it before this object takes over other's state.
Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        Statement old(std::move(*this));
        d = std::move(other.d);
    }
    return *this;
}

namespace {

// The transaction's attachment is compared with the statement's shared attachment. A transaction
// without state passes nullptr, which never matches.
void checkUsable(const std::unique_ptr<StmtState>& d,
                 const std::shared_ptr<detail::Attachment>& txAtt, const char* what)
{
    if (!d)
        throw Error(QStringLiteral("%1: moved-from statement").arg(QLatin1String(what)));
    if (!d->att->handle)
        throw Error(QStringLiteral("%1: not attached").arg(QLatin1String(what)));
    if (txAtt != d->att)
        throw Error(QStringLiteral("%1: the transaction belongs to another connection")
                        .arg(QLatin1String(what)));
}

} // namespace

// A transaction that is not active is started first. The previous handles and descriptions are
// dropped before preparing, so a failed prepare leaves the statement unprepared rather than
// half-described.
void Statement::prepare(Transaction& transaction, const QString& sql)
{
    checkUsable(d, transaction.d ? transaction.d->att : nullptr, "prepare");
    if (!transaction.isActive())
        transaction.start();
    d->releaseHandles();
    d->in.clear();
    d->out.clear();
    d->outIndex.clear();
    d->bound.clear();
    d->sql = sql;
    const QByteArray text = sql.toUtf8();
    Firebird::IStatement* st = nullptr;
    {
        const detail::CallMark call(d->att.get());
        st = d->att->handle->prepare(d->status.get(), transaction.handle(), unsigned(text.size()), text.constData(),
                                     SQL_DIALECT_V6, Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    }
    if (d->status.failed())
        d->status.raise(QStringLiteral("prepare \"%1\"").arg(shortSql(sql)));
    d->handle = st;
    try {
        d->type = st->getType(d->status.get());
        d->status.check("prepare");
        // These statements are prepared successfully by the engine, so the throw lands in the
        // catch below. That frees the handle again.
        if (d->type == isc_info_sql_stmt_start_trans || d->type == isc_info_sql_stmt_commit
            || d->type == isc_info_sql_stmt_rollback)
            throw Error(QStringLiteral("prepare \"%1\": transaction control goes through fb::Transaction")
                            .arg(shortSql(sql)));
        d->inMeta = st->getInputMetadata(d->status.get());
        d->status.check("prepare");
        d->outMeta = st->getOutputMetadata(d->status.get());
        d->status.check("prepare");
        describe(d->status, d->inMeta, d->in, d->inBuf);
        describe(d->status, d->outMeta, d->out, d->outBuf);
    } catch (...) {
        d->releaseHandles();
        throw;
    }
    // Keys are uppercased, which makes columnIndex case-insensitive. For example, a second "ID"
    // becomes "ID_1" and a third becomes "ID_2". A renamed field also takes the uppercased name,
    // which columnName then returns.
    for (int i = 0; i < int(d->out.size()); ++i) {
        // A repeated name gets a numbered suffix, so every column has a name.
        QString name = d->out[size_t(i)].name.toUpper();
        if (d->outIndex.contains(name)) {
            int n = 1;
            while (d->outIndex.contains(name + QLatin1Char('_') + QString::number(n)))
                ++n;
            name += QLatin1Char('_') + QString::number(n);
            d->out[size_t(i)].name = name;
        }
        d->outIndex.insert(name, i);
    }
    // Every parameter starts out as an invalid QVariant, so an unbound parameter executes as NULL.
    d->bound.assign(d->in.size(), QVariant());
    d->rowOnlyWhenAffected = rowOnlyWhenAffected(sql);
}

bool Statement::isPrepared() const
{
    return d && d->handle;
}

QString Statement::sql() const
{
    return d ? d->sql : QString();
}

bool Statement::isSelect() const
{
    return isPrepared()
        && (d->type == isc_info_sql_stmt_select || d->type == isc_info_sql_stmt_select_for_upd);
}

int Statement::parameterCount() const
{
    return d ? int(d->in.size()) : 0;
}

// bind only stores the value. It is converted at execute time, so a wrong type is reported only
// then.
void Statement::bind(int index, const QVariant& value)
{
    if (!isPrepared())
        throw Error(QStringLiteral("bind: the statement is not prepared"));
    if (index < 0 || index >= int(d->bound.size()))
        throw Error(QStringLiteral("bind: parameter index %1 outside 0..%2")
                        .arg(index)
                        .arg(int(d->bound.size()) - 1));
    d->bound[size_t(index)] = value;
}

void Statement::clearBindings()
{
    if (d)
        std::fill(d->bound.begin(), d->bound.end(), QVariant());
}

void Statement::execute(Transaction& transaction)
{
    if (!d)
        throw Error(QStringLiteral("execute: moved-from statement"));
    run(transaction, d->bound.data(), qsizetype(d->bound.size()));
}

void Statement::execute(Transaction& transaction, const QVariantList& values)
{
    run(transaction, values.constData(), values.size());
}

// The value count must match the parameter count. Any previous cursor or pending row is dropped
// before the values are converted into the input buffer. Blob parameters are created in the
// transaction at this point, before the statement runs.
void Statement::run(Transaction& transaction, const QVariant* values, qsizetype count)
{
    checkUsable(d, transaction.d ? transaction.d->att : nullptr, "execute");
    if (!d->handle)
        throw Error(QStringLiteral("execute: the statement is not prepared"));
    if (count != qsizetype(d->in.size()))
        throw Error(QStringLiteral("execute \"%1\": %2 values for %3 parameters")
                        .arg(shortSql(d->sql))
                        .arg(count)
                        .arg(d->in.size()));
    if (!transaction.isActive())
        transaction.start();
    d->closeCursorQuietly();
    d->onRow = false;
    d->singletonPending = false;
    Firebird::ITransaction* tra = transaction.handle();
    for (int i = 0; i < int(count); ++i)
        putParam(*d, tra, i, values[i]);
    d->tx = transaction.d.get();
    // Without parameters, no input metadata or buffer is passed.
    Firebird::IMessageMetadata* inMeta = d->in.empty() ? nullptr : d->inMeta;
    unsigned char* inData = d->in.empty() ? nullptr : d->inData();
    if (isSelect()) {
        {
            const detail::CallMark call(d->att.get());
            d->cursor = d->handle->openCursor(d->status.get(), tra, inMeta, inData, d->outMeta, 0);
        }
        if (d->status.failed()) {
            // The pointer is cleared before raising, so a later closeCursorQuietly does not touch
            // a cursor that failed to open.
            d->cursor = nullptr;
            d->status.raise(QStringLiteral("open \"%1\"").arg(shortSql(d->sql)));
        }
    } else if (!d->out.empty()) {
        {
            const detail::CallMark call(d->att.get());
            d->handle->execute(d->status.get(), tra, inMeta, inData, d->outMeta, d->outData());
        }
        if (d->status.failed())
            d->status.raise(QStringLiteral("execute \"%1\"").arg(shortSql(d->sql)));
        // The row counts only when such a statement affected a row. For example, UPDATE ...
        // RETURNING that matches nothing leaves no row, and next returns false. onRow is already
        // set here, so the row can be read before next, and next still returns it once.
        d->singletonPending = !d->rowOnlyWhenAffected || affectedRows() > 0;
        d->onRow = d->singletonPending;
    } else {
        {
            const detail::CallMark call(d->att.get());
            d->handle->execute(d->status.get(), tra, inMeta, inData, nullptr, nullptr);
        }
        if (d->status.failed())
            d->status.raise(QStringLiteral("execute \"%1\"").arg(shortSql(d->sql)));
    }
}

// A pending single row is returned once. Otherwise the cursor is fetched. End of data or a fetch
// error closes the cursor, and the error text is taken before the close reuses the status.
bool Statement::next()
{
    if (!d)
        return false;
    if (d->singletonPending) {
        d->singletonPending = false;
        d->onRow = true;
        return true;
    }
    if (!d->cursor) {
        d->onRow = false;
        return false;
    }
    int r = 0;
    {
        const detail::CallMark call(d->att.get());
        r = d->cursor->fetchNext(d->status.get(), d->outData());
    }
    if (d->status.failed()) {
        Error e(QStringLiteral("fetch \"%1\"").arg(shortSql(d->sql)), d->status.last());
        d->onRow = false;
        d->closeCursorQuietly();
        throw e;
    }
    if (r == Firebird::IStatus::RESULT_OK) {
        d->onRow = true;
        return true;
    }
    d->onRow = false;
    d->closeCursorQuietly();
    return false;
}

void Statement::close()
{
    if (!d)
        return;
    d->closeCursorQuietly();
    d->onRow = false;
    d->singletonPending = false;
}

int Statement::columnCount() const
{
    return d ? int(d->out.size()) : 0;
}

QString Statement::columnName(int index) const
{
    if (!d || index < 0 || index >= int(d->out.size()))
        return QString();
    return d->out[size_t(index)].name;
}

// The name is uppercased like the keys built in prepare. An unknown name gives -1.
int Statement::columnIndex(const QString& name) const
{
    return d ? d->outIndex.value(name.toUpper(), -1) : -1;
}

QVariant Statement::value(int index) const
{
    // rowField throws when there is no current row or the index is out of range.
    return readField(*d, rowField(index));
}

QVariant Statement::value(const QString& name) const
{
    const int i = columnIndex(name);
    if (i < 0)
        throw Error(QStringLiteral("read column %1: no such column in \"%2\"")
                        .arg(name, shortSql(sql())));
    return value(i);
}

const Field& Statement::rowField(int index) const
{
    if (!d || !d->onRow)
        throw Error(QStringLiteral("read column %1: no current row").arg(index));
    if (index < 0 || index >= int(d->out.size()))
        throw Error(QStringLiteral("read column %1: outside 0..%2")
                        .arg(index)
                        .arg(int(d->out.size()) - 1));
    return d->out[size_t(index)];
}

// Reads a numeric column straight from the buffer without building a QVariant. It returns false
// for NULL and scales as readField does, so an INT64 of 1235 with scale -2 gives 12.35.
bool Statement::number(int index, double& out) const
{
    const Field& f = rowField(index);
    const unsigned char* buf = d->outData();
    if (*reinterpret_cast<const short*>(buf + f.nullOffset))
        return false;
    const unsigned char* p = buf + f.offset;
    const auto whole = [&](auto n) {
        std::memcpy(&n, p, sizeof n);
        out = f.scale < 0 ? double(n) / double(pow10(-f.scale)) : double(n);
        return true;
    };
    switch (f.type) {
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        std::memcpy(&out, p, sizeof out);
        return true;
    case SQL_FLOAT: {
        float x;
        std::memcpy(&x, p, sizeof x);
        out = x;
        return true;
    }
    case SQL_SHORT:
        return whole(qint16{});
    case SQL_LONG:
        return whole(qint32{});
    case SQL_INT64:
        return whole(qint64{});
    default:
        throw Error(QStringLiteral("column %1: %2 is no number").arg(f.name, QLatin1String(typeName(f.type))));
    }
}

// Counts milliseconds since 1 January 1970 on the stored wall clock, with no time zone applied.
// For example, date 40587 and time 36,000,000 give 0 days plus 3,600,000 ms.
bool Statement::wallClockMSecs(int index, qint64& out) const
{
    const Field& f = rowField(index);
    const unsigned char* buf = d->outData();
    if (*reinterpret_cast<const short*>(buf + f.nullOffset))
        return false;
    if (f.type != SQL_TIMESTAMP)
        throw Error(QStringLiteral("column %1: %2 is no date-time").arg(f.name, QLatin1String(typeName(f.type))));
    ISC_TIMESTAMP ts;
    std::memcpy(&ts, buf + f.offset, sizeof ts);
    constexpr qint64 unixEpochJulianDay = 2440588;
    out = (qint64(ts.timestamp_date) + kIscDateEpochJulianDay - unixEpochJulianDay) * 86400000 +
          qint64(ts.timestamp_time / 10);
    return true;
}

bool Statement::isNull(int index) const
{
    // This check throws its own combined message instead of going through rowField.
    if (!d || !d->onRow || index < 0 || index >= int(d->out.size()))
        throw Error(QStringLiteral("read column %1: no current row or no such column").arg(index));
    const Field& f = d->out[size_t(index)];
    return *reinterpret_cast<const short*>(d->outData() + f.nullOffset) != 0;
}

// Returns 0 for an unprepared statement and throws when the engine fails to answer.
quint64 Statement::affectedRows() const
{
    if (!isPrepared())
        return 0;
    quint64 n = 0;
    {
        const detail::CallMark call(d->att.get());
        n = d->handle->getAffectedRecords(d->status.get());
    }
    d->status.check("affected rows");
    return n;
}

} // namespace fb
