#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace robotsim {

// Cuts robot commands, "rr1-" body "-ss1", out of the byte stream of one
// connection. A chunk may hold several commands or part of one; what is not
// complete yet waits for the next chunk, up to a hard limit.
class CommandParser
{
public:
    // Bytes held without a complete command beyond this are dropped.
    static constexpr qsizetype MaxPendingBytes = 64 * 1024;
    // A settings update carries at most 24 records of 3 bytes and a checksum.
    static constexpr qsizetype MaxSettingsPayload = 24 * 3 + 1;

    struct Result {
        QList<QByteArray> bodies;   // complete commands, without "rr1-" and "-ss1"
        qsizetype skippedBytes = 0; // bytes outside any command (noise, cut-off commands)
        qsizetype droppedBytes = 0; // bytes dropped at the size limit
    };

    void feed(QByteArrayView chunk, Result &out);
    qsizetype pendingBytes() const { return m_buffer.size(); }
    void reset()
    {
        m_buffer.clear();
        m_clean = 0;
    }

private:
    void extract(Result &out);

    QByteArray m_buffer;
    // Where the search for the end of a command that waits at the front resumes.
    qsizetype m_clean = 0;
};

// The three fields of a command: "rr1-" A "--" B "--" C "-ss1". The settings
// update (A = 25) carries its settings string and checksum as B, the extra
// update (A = 31) its text as C, and the multi-servo move (A = 33) its numbers
// as B; all of these may contain "--".
struct CommandFields {
    QByteArray a;
    QByteArray b;
    QByteArray c;
};

std::optional<CommandFields> splitFields(QByteArrayView body);

// A decimal integer as the commands write it: an optional "-" and 1 to 9
// digits, nothing else.
std::optional<qint32> parseNumber(QByteArrayView text);

// The fifteen numbers of a multi-servo move's B field, "n-n-...-n", where a
// negative number brings its own "-".
std::optional<QList<qint32>> parseNumberList(QByteArrayView text);

// Printable excerpt of untrusted bytes for a log line.
QString excerpt(QByteArrayView bytes, qsizetype maxBytes = 48);

} // namespace robotsim
