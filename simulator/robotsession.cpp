/*
 * Turns one robot-channel client's byte stream into replies. The first chunk is taken whole as the
 * password; once it is accepted, chunks go to the command parser, and each complete body goes to
 * the shared executor. receive does not send anything: it returns what one arrival produced as an
 * Output of replies, log lines and a close flag. The phase only moves forward, from
 * AwaitingPassword to Validated or to Closing. ManagerCommand::parse classifies management text by
 * keyword prefix.
 */
#include "robotsession.h"

#include "commandexecutor.h"
#include "escapedtext.h"

namespace robotsim {

// Example: "kiwi1\n" is chopped to "kiwi1" and matches "kiwi1". "kiwi1\n\n" still holds a line end
// after the chop, so the contains check refuses it. An empty expected password refuses everything.
bool passwordMatches(QByteArrayView received, QByteArrayView expected)
{
    if (received.endsWith('\n'))
        received.chop(1); // the password is one line, sent with or without its end
    return !expected.isEmpty() && robotlink::firstLine(received) == expected && !received.contains('\n');
}

RobotSession::RobotSession(CommandExecutor &executor)
    : m_executor(executor)
{
}

RobotSession::Output RobotSession::receive(QByteArrayView chunk, QByteArrayView password)
{
    Output out;
    switch (m_phase) {
    case Phase::Closing:
        out.log.append(QStringLiteral("%1 bytes after the password was refused: ignored").arg(chunk.size()));
        return out;
    case Phase::AwaitingPassword:
        // The whole first message is the password; it is never logged.
        if (passwordMatches(chunk, password)) {
            m_phase = Phase::Validated;
            out.replies.append(QByteArrayLiteral("readytogo"));
            out.log.append(QStringLiteral("password accepted"));
        } else {
            // Refusal is final: every later chunk lands in Closing and only its size is logged.
            m_phase = Phase::Closing;
            out.replies.append(QByteArrayLiteral("Failed Validation"));
            out.log.append(QStringLiteral("password refused: closing"));
            out.close = true;
        }
        return out;
    case Phase::Validated:
        break;
    }

    CommandParser::Result parsed;
    m_parser.feed(chunk, parsed);
    if (parsed.skippedBytes > 0)
        out.log.append(QStringLiteral("%1 bytes outside any command ignored").arg(parsed.skippedBytes));
    if (parsed.droppedBytes > 0)
        out.log.append(QStringLiteral("%1 bytes without a complete command dropped (limit %2 bytes)")
                           .arg(parsed.droppedBytes).arg(CommandParser::MaxPendingBytes));
    for (const QByteArray &body : std::as_const(parsed.bodies)) {
        // Stalled commands are counted too. With stallAfter 3, the fourth and every later command
        // never reaches the executor.
        ++m_commands;
        if (m_stallAfter > 0 && m_commands > m_stallAfter) {
            out.log.append(QStringLiteral("command %1 left unanswered (stall after %2)").arg(m_commands).arg(m_stallAfter));
            continue;
        }
        Outcome done = m_executor.execute(body);
        if (!done.reply.isEmpty())
            out.replies.append(std::move(done.reply));
        out.pacedReplies.append(done.pacedReplies);
        if (!done.streamedReplies.isEmpty() && !out.streamedReplies.isEmpty()) {
            // One picture per arrival: a client waits for its picture before
            // it asks for the next, and a burst of requests must not pile up
            // pictures in memory.
            out.log.append(QStringLiteral("image request ignored: a picture is already on its way"));
            continue;
        }
        out.streamedReplies.append(done.streamedReplies);
        out.log.append(done.log);
        // With dropAfter 2, the second command is still executed and its replies kept. The break
        // then discards any further commands cut from this chunk.
        if (m_dropAfter > 0 && m_commands >= m_dropAfter) {
            out.log.append(QStringLiteral("closing after %1 commands (drop after %1)").arg(m_commands));
            out.close = true;
            break;
        }
    }
    return out;
}

ManagerCommand ManagerCommand::parse(QByteArrayView text)
{
    struct Keyword {
        const char *text;
        Kind kind;
        enum { None, Number, Text } argument;
    };
    // "New Port" and "New Password" share a prefix: the longer goes first.
    static constexpr Keyword keywords[] = {
        {"New Password", Kind::NewPassword, Keyword::Text},
        {"New Port", Kind::NewPort, Keyword::Number},
        {"New Limit", Kind::NewLimit, Keyword::Number},
        {"New ComPort", Kind::NewComPort, Keyword::Number},
        {"Open ComPort", Kind::OpenComPort, Keyword::None},
        {"Close ComPort", Kind::CloseComPort, Keyword::None},
        {"Shutdown", Kind::Shutdown, Keyword::None},
        {"Startup", Kind::Startup, Keyword::None},
    };

    ManagerCommand command;
    // Keywords match as prefixes in table order, and the first match decides. A bad argument then
    // returns Unknown without trying later entries.
    for (const Keyword &k : keywords) {
        const QByteArrayView keyword(k.text);
        if (!text.startsWith(keyword))
            continue;
        // No separator is stripped: "New Port 4460" hands " 4460" to parseNumber, and "Shutdown "
        // is Unknown because its argument is not empty.
        const QByteArrayView argument = text.sliced(keyword.size());
        switch (k.argument) {
        case Keyword::None:
            if (!argument.isEmpty())
                return command;
            break;
        case Keyword::Number:
            command.number = parseNumber(argument);
            if (!command.number)
                return command;
            break;
        case Keyword::Text:
            // The text is taken as it comes, so "New Password" alone yields NewPassword with an
            // empty text.
            command.text = argument.toByteArray();
            break;
        }
        command.kind = k.kind;
        return command;
    }

    // "New Script1" to "New Script6", followed by the script text.
    constexpr QByteArrayView ScriptKeyword("New Script");
    // "New Script3abc" gives slot 3 and text "abc". "New Script7" and a bare "New Script" stay
    // Unknown.
    if (text.startsWith(ScriptKeyword) && text.size() > ScriptKeyword.size()) {
        const char digit = text[ScriptKeyword.size()];
        if (digit >= '1' && digit <= '6') {
            command.kind = Kind::NewScript;
            command.number = digit - '0';
            command.text = text.sliced(ScriptKeyword.size() + 1).toByteArray();
        }
    }
    return command;
}

} // namespace robotsim
