#include "RowText.h"

#include "LocalClock.h"

#include <QDate>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Slots are picked in two steps of at most kFan cases each: a single
// DECODE over thousands of cases would compare a special row's slot number
// with each in turn.
constexpr int kFan = 64;

// The case expression giving V the value of slot E (1..kSlots).
QByteArray slotChoice()
{
    QByteArray s = "        V = DECODE((E - 1) / " + QByteArray::number(kFan) + ",\n";
    const int groups = (RowText::kSlots + kFan - 1) / kFan;
    for (int g = 0; g < groups; ++g) {
        s += "          " + QByteArray::number(g) + ", DECODE(MOD(E - 1, " + QByteArray::number(kFan) + ")";
        for (int k = 0; k < kFan && g * kFan + k < RowText::kSlots; ++k)
            s += ", " + QByteArray::number(k) + ", S" + QByteArray::number(g * kFan + k + 1);
        s += g + 1 < groups ? "),\n" : "));\n";
    }
    return s;
}

// Many LOG rows and episode operations in one round trip (RowText writes A
// and B). A server across a link costs a round trip per execution, so one
// statement per execution would store a few dozen rows a second there, and
// a value stream whose readings go beyond a channel's edges and back (an
// infinity does, and NaN or a number brings it back) would spend most of
// its time opening and closing episodes, one round trip each; the engine
// also allows one request about 255 contexts, so a loop with a single
// statement of each kind reads the items from two long texts. An item
// starting with '*' is a row stored only if its channel holds no value at
// its time (LogOnce); HELD lists the positions of those left out. An item
// starting with '!' is an episode operation of the kind that follows it
// (MeasurementOp::Kind), as the writer's applyOne() does it alone. A
// failing item undoes the whole execution (the statement's own savepoint),
// not the transaction. A row with mantissa 0 and a nonzero exponent takes
// its value from that slot.
QByteArray storeLogRows(bool once)
{
    QByteArray s = "EXECUTE BLOCK (A VARCHAR(32000) CHARACTER SET OCTETS = ?, B VARCHAR(32000) CHARACTER SET OCTETS = ?";
    for (int i = 1; i <= RowText::kSlots; ++i)
        s += (i % 8 == 1 ? ",\n  S" : ", S") + QByteArray::number(i) + " DOUBLE PRECISION = ?";
    s += ")\n";
    if (once)
        s += "RETURNS (HELD VARCHAR(24000) CHARACTER SET OCTETS)\n";
    s += "AS\n";
    if (!once)
        s += "DECLARE HELD VARCHAR(24000) CHARACTER SET OCTETS;\n";
    s += "DECLARE R VARCHAR(32000) CHARACTER SET OCTETS;\n"
         "DECLARE K SMALLINT = 0;\n"
         "DECLARE P INTEGER;\n"
         "DECLARE Q INTEGER;\n"
         "DECLARE N INTEGER;\n"
         "DECLARE I INTEGER = 0;\n"
         "DECLARE ONCE SMALLINT;\n"
         "DECLARE EPISODE SMALLINT;\n"
         "DECLARE CODE INTEGER;\n"
         "DECLARE CH INTEGER;\n"
         "DECLARE M BIGINT;\n"
         "DECLARE E INTEGER;\n"
         "DECLARE V DOUBLE PRECISION;\n"
         "DECLARE T0 TIMESTAMP;\n"
         "DECLARE T TIMESTAMP;\n"
         "BEGIN\n"
         "  HELD = '';\n"
         "  Q = POSITION(',', A);\n"
         "  P = POSITION(';', A);\n"
         "  T0 = DATEADD(CAST(SUBSTRING(A FROM Q + 1 FOR P - Q - 1) AS INTEGER) MILLISECOND TO\n"
         "         DATEADD(CAST(SUBSTRING(A FROM 1 FOR Q - 1) AS INTEGER) DAY TO TIMESTAMP '2000-01-01 00:00:00'));\n"
         "  P = P + 1;\n"
         "  R = A;\n"
         "  WHILE (K < 2) DO\n"
         "  BEGIN\n"
         "    N = OCTET_LENGTH(R);\n"
         "    WHILE (P <= N) DO\n"
         "    BEGIN\n"
         "      ONCE = 0;\n"
         "      EPISODE = 0;\n"
         "      IF (SUBSTRING(R FROM P FOR 1) = '*') THEN\n"
         "      BEGIN\n"
         "        ONCE = 1;\n"
         "        P = P + 1;\n"
         "      END\n"
         "      ELSE IF (SUBSTRING(R FROM P FOR 1) = '!') THEN\n"
         "      BEGIN\n"
         "        Q = POSITION(',', R, P); EPISODE = CAST(SUBSTRING(R FROM P + 1 FOR Q - P - 1) AS SMALLINT); P = Q + 1;\n"
         "        Q = POSITION(',', R, P); CODE = CAST(SUBSTRING(R FROM P FOR Q - P) AS INTEGER); P = Q + 1;\n"
         "      END\n"
         "      Q = POSITION(',', R, P); CH = CAST(SUBSTRING(R FROM P FOR Q - P) AS INTEGER); P = Q + 1;\n"
         "      Q = POSITION(',', R, P); M = CAST(SUBSTRING(R FROM P FOR Q - P) AS BIGINT); P = Q + 1;\n"
         "      Q = POSITION(',', R, P); E = CAST(SUBSTRING(R FROM P FOR Q - P) AS INTEGER); P = Q + 1;\n"
         "      Q = POSITION(';', R, P);\n"
         "      T = DATEADD(CAST(SUBSTRING(R FROM P FOR Q - P) AS BIGINT) MILLISECOND TO T0);\n"
         "      P = Q + 1;\n"
         "      IF (M <> 0 OR E = 0) THEN\n"
         "        V = M * POWER(2e0, E);\n"
         "      ELSE\n";
    s += slotChoice();
    s += "      IF (EPISODE = 0) THEN\n"
         "      BEGIN\n"
         "        IF (ONCE = 1 AND EXISTS (SELECT 1 FROM LOG WHERE CHANNEL_ID = :CH AND LOG_TIME = :T)) THEN\n"
         "          HELD = HELD || I || ',';\n"
         "        ELSE\n"
         "          INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) VALUES (:CH, :V, :T);\n"
         "      END\n"
         "      ELSE IF (EPISODE IN (2, 3)) THEN\n"
         "      BEGIN\n"
         "        IF (NOT EXISTS (SELECT 1 FROM ERRORS_LOG WHERE CHANNEL_ID = :CH AND ERR_CODE_ID = :CODE AND ERR_END IS NULL)\n"
         "            AND (EPISODE = 2 OR NOT EXISTS (SELECT 1 FROM ERRORS_LOG WHERE CHANNEL_ID = :CH\n"
         "                                                AND ERR_CODE_ID = :CODE AND ERR_START <= :T AND :T <= ERR_END))) THEN\n"
         "          INSERT INTO ERRORS_LOG (CHANNEL_ID, ERR_START, ERR_END, ERR_CODE_ID, VAL_SET)\n"
         "            VALUES (:CH, :T, NULL, :CODE, IIF(:V = 0, NULL, :V));\n"
         "      END\n"
         "      ELSE IF (EPISODE = 4) THEN\n"
         "        UPDATE ERRORS_LOG SET ERR_END = :T WHERE ERR_END IS NULL AND CHANNEL_ID = :CH AND ERR_CODE_ID = :CODE;\n"
         "      ELSE IF (EPISODE = 7) THEN\n"
         "        UPDATE ERRORS_LOG SET ERR_END = :T\n"
         "          WHERE ERR_END IS NULL AND CHANNEL_ID = :CH AND ERR_CODE_ID = :CODE AND ERR_START <= :T;\n"
         "      ELSE\n"
         "        UPDATE ERRORS_LOG SET ERR_END = :T WHERE ERR_END IS NULL AND CHANNEL_ID = :CH AND ERR_START <= :T;\n"
         "      I = I + 1;\n"
         "    END\n"
         "    K = K + 1;\n"
         "    R = B;\n"
         "    P = 1;\n"
         "  END\n";
    if (once)
        s += "  SUSPEND;\n";
    s += "END";
    return s;
}

} // namespace

const char *RowText::Statement(bool once)
{
    static const QByteArray plain = storeLogRows(false);
    static const QByteArray checked = storeLogRows(true);
    return once ? checked.constData() : plain.constData();
}

bool RowText::Fits(const MeasurementOp &op)
{
    if (!isRow(op) && !(isEpisode(op) && std::isfinite(op.edge)))
        return false;
    const QDateTime wall = LocalClock::Wall(op.time);
    if (!wall.isValid())
        return false;
    const int year = wall.date().year();
    return year >= 1 && year <= 9999;
}

bool RowText::Special(double x)
{
    return !std::isfinite(x) || (x == 0.0 && std::signbit(x));
}

void RowText::clear()
{
    m_part[0].clear();
    m_part[1].clear();
    m_cur = 0;
    m_rows = 0;
    m_once = false;
    m_slot.clear();
    m_slotOfBits.clear();
}

QVariantList RowText::values() const
{
    QVariantList v;
    v.reserve(2 + kSlots);
    v << m_part[0] << m_part[1];
    for (double x : m_slot)
        v << QVariant(x);
    for (int i = int(m_slot.size()); i < kSlots; ++i)
        v << QVariant();
    return v;
}

bool RowText::add(const MeasurementOp &op)
{
    if (m_rows >= kMaxRows)
        return false;
    const qint64 ms = wallMs(op.time);
    if (m_rows == 0) {
        m_base = ms;
        const qint64 days = ms >= 0 ? ms / kDayMs : -((-ms + kDayMs - 1) / kDayMs);
        m_part[0] = QByteArray::number(days) + ',' + QByteArray::number(ms - days * kDayMs) + ';';
    }
    char row[128];
    int n = 0;
    const bool once = op.kind == MeasurementOp::LogOnce;
    if (once)
        row[n++] = '*';
    qint64 m = 0;
    int e = 0;
    quint64 bits = 0;
    bool newSlot = false;
    if (isEpisode(op)) {
        // The edge of an episode (0: none) is finite: Fits().
        split(double(op.edge), m, e);
        n += std::snprintf(row + n, sizeof row - size_t(n), "!%d,%d,", int(op.kind), int(op.code));
    } else if (!Special(op.value)) {
        split(op.value, m, e);
    } else {
        std::memcpy(&bits, &op.value, sizeof bits);
        const auto it = m_slotOfBits.find(bits);
        if (it != m_slotOfBits.end()) {
            e = it->second;
        } else {
            // Never short of one: a slot for each item, and m_rows < kMaxRows.
            newSlot = true;
            e = int(m_slot.size()) + 1;
        }
    }
    n += std::snprintf(row + n, sizeof row - size_t(n), "%d,%lld,%d,%lld;", int(op.channel), (long long)m, e,
                       (long long)(ms - m_base));
    if (m_part[m_cur].size() + n > kPartBytes) {
        if (m_cur == 1)
            return false;
        m_cur = 1;
    }
    m_part[m_cur].append(row, n);
    if (newSlot) {
        m_slot.push_back(op.value);
        m_slotOfBits.emplace(bits, e);
    }
    ++m_rows;
    m_once = m_once || once;
    return true;
}

bool RowText::isRow(const MeasurementOp &op)
{
    return op.kind == MeasurementOp::Log || op.kind == MeasurementOp::LogOnce;
}

// The statement tells the episode kinds by these numbers.
static_assert(MeasurementOp::AddError == 2 && MeasurementOp::AddErrorAt == 3 && MeasurementOp::CloseError == 4
              && MeasurementOp::CloseErrorsBefore == 5 && MeasurementOp::CloseErrorAt == 7);

bool RowText::isEpisode(const MeasurementOp &op)
{
    switch (op.kind) {
    case MeasurementOp::AddError:
    case MeasurementOp::AddErrorAt:
    case MeasurementOp::CloseError:
    case MeasurementOp::CloseErrorAt:
    case MeasurementOp::CloseErrorsBefore:
        return true;
    default:
        return false;
    }
}

qint64 RowText::wallMs(const QDateTime &t)
{
    static const qint64 epochDay = QDate(2000, 1, 1).toJulianDay();
    const QDateTime w = LocalClock::Wall(t);
    return (w.date().toJulianDay() - epochDay) * kDayMs + w.time().msecsSinceStartOfDay();
}

// x = m * 2^e with m odd (or 0): m below 2^53 in magnitude and e within
// -1074..1023, so both are doubles and the server's product is exact.
void RowText::split(double x, qint64 &m, int &e)
{
    if (x == 0.0) {
        m = 0;
        e = 0;
        return;
    }
    int k = 0;
    const double f = std::frexp(x, &k); // 0.5 <= |f| < 1
    m = qint64(std::ldexp(f, 53));
    e = k - 53;
    while ((m & 1) == 0) {
        m /= 2;
        ++e;
    }
}
