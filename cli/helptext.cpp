/*
 * Builds both the --help text after the options and the roff manual page from the same tables:
 * Notes, ExitStatus and Examples. helpAfterOptions fills their text to terminal width with
 * wrapped. manualPage passes every piece through roff and gives each option, request, note
 * paragraph, exit status and example an entry of its own. The text of the requests comes from
 * request.h through requestHelp and requestForms.
 */
#include "helptext.h"

#include "request.h"

#include <QStringList>

namespace robotcli {

namespace {

struct Section {
    const char *title;
    // The blank-line separator is what both wrapped and manualPage split paragraphs on.
    const char *text; // paragraphs separated by blank lines
};

// Printed in this order: as titled sections in --help, and as .SH sections of the manual page with
// the title in capitals.
constexpr Section Notes[] = {
    {"Passwords",
     "The password is never given on the command line: it comes from --password-file, else from the environment "
     "variable ROBOT_PASSWORD, else from a prompt (without echo) when run in a terminal. The manager-... requests "
     "use the management password: --manager-password-file, else ROBOT_MANAGER_PASSWORD, else a prompt. Only the "
     "channels that the requests need are connected."},
    {"Device check",
     "Before anything is sent, the robot's device table is read once and every servo-pos, sensor, move, speed, "
     "multi-move, switch-on and switch-off request of the run is checked against it (an update-settings in the run "
     "counts from there on). A port whose device does not match refuses the whole run with exit status 2: a "
     "sensor read on a servo's port is the same command as moving that servo to 0, and a switch command there "
     "moves it. --no-device-check skips this for servers that have no device table."},
    {"Modes",
     "--mode plain sends each command as text. --mode ack (acknowledged) sends the same text over a connection "
     "with TCP keep-alive on: the operating system probes an idle connection, so a peer that vanished is noticed "
     "(after the system's keep-alive time, two hours by default on Linux). --mode secured runs a key exchange first "
     "and then encodes every message; it is not encryption (see the README), and since each encoded message must "
     "arrive alone, messages travel a pause apart: a 640x480 bitmap took 13.8 s secured against 0.1 s plain.\n\n"
     "--mode tls (and --manager-mode tls) runs the channel inside TLS 1.2 or later: encrypted, protected against "
     "tampering, and the server proves who it is. Its certificate must come from a CA in --tls-ca (else from one the "
     "system trusts) and be issued to the --host address, or be exactly the one whose SHA-256 fingerprint "
     "--tls-fingerprint gives (openssl x509 -noout -fingerprint -sha256 -in server.crt shows it); otherwise the "
     "connection is refused with the reason. Messages then flow as in plain mode."},
    {"Images",
     "Pictures go to --image-dir as image.bmp or image.jpg, overwritten each time (--archive keeps each under its "
     "own name); the output gives the file, the picture's width and height, its kind, size, frames and the time "
     "taken. A JPEG is also turned into image.bmp when the run detects, zooms or rotates (--jpeg-to-bitmap for "
     "every image), which the control does only up to 640x480. While frames arrive a progress bar is shown on "
     "standard error when it is a terminal.\n\n"
     "Detection compares each picture with the one before it: a sector counts when its average brightness "
     "changed by --detect-levels LOW to HIGH (0 to 255 per pixel). The control's own thresholds stop at 32767, "
     "so on large pictures with few sectors the upper level is lower than asked (1600x1200 on 8x8: 69 levels). "
     "Sectors count from 0, columns from the left and rows from the top of the upright picture."},
    {"Watching and settings files",
     "With --watch every event of the control is printed as it arrives (received bytes escaped, at most 4 KiB of "
     "them per line, with their total); after the requests the client stays connected until Ctrl-C.\n\n"
     "--save-settings FILE keeps the client's settings (addresses, ports, modes, both passwords, device table, "
     "joystick, and the image folder when --image-dir is given) in an INI file readable by its owner only, "
     "written after the requests, so what they set is kept. --load-settings FILE starts from such a file; the "
     "command line overrides it, and its passwords are used unless a password file or variable is given."},
};

// The title is the exit status as printed. In --help it sits in a 5-wide column; in the manual
// page it is the tag of a .TP entry.
constexpr Section ExitStatus[] = {
    {"0", "success"},
    {"1", "connection refused, rejected or lost; or no joystick"},
    {"2", "bad argument, no password, an unusable settings file, or a request refused by the device check; "
          "nothing was sent"},
    {"3", "wrong password"},
    {"4", "no answer within --timeout"},
    {"5", "a reply without a value (a servo, sensor or settings read)"},
    {"6", "no image: the server had none, it stopped half-way, or the picture could not be worked on"},
    {"130", "interrupted (Ctrl-C or SIGTERM) before the requests were done"},
};

struct Example {
    const char *command;
    const char *what;
};

// They run as written against "robot-simulator" started as the README says.
constexpr Example Examples[] = {
    {"export ROBOT_PASSWORD=letmein", "the password of the runs below"},
    {"robot-cli settings", "list the robot's devices"},
    {"robot-cli move:1:200 wait:1000 servo-pos:1 sensor:7", "move servo 1, wait a second, read it and sensor 7"},
    {"robot-cli --json servo-pos:3", "one JSON object per line"},
    {"robot-cli --image-dir /tmp image:7 move:1:20 wait:1500 detect-image:7",
     "a reference picture, a move, and the sector the object moved into"},
    {"robot-cli --image-dir /tmp image:7 zoom:2:3 rotate:90",
     "enlarge a region of a 640x480 picture, then turn the enlarged picture"},
    {"ROBOT_MANAGER_PASSWORD=letmein2 robot-cli manager-limit:2",
     "allow at most two robot clients, over the management channel"},
    {"robot-cli --save-settings robot.ini servo-pos:1", "keep this client's settings"},
    {"robot-cli --load-settings robot.ini sensor:7", "start from them"},
};

// Words filled to lines of at most `width` columns, indented by `indent`; the first line
// starts with `lead` instead when one is given (a hanging indent under a label).
QString wrapped(const QString &text, int indent, const QString &lead = {}, int width = 79)
{
    // A word goes on the current line after a space, unless the line already holds a word and this
    // one would pass width. In that case the line is ended and a new one starts at pad. A word
    // longer than the width still gets a line of its own, overlong.
    QString out;
    const QString pad(indent, QLatin1Char(' '));
    // A lead exactly as wide as indent lets the first word follow it directly. ExitStatus gives "
    // 0    ", 7 columns for indent 7, so line.size() > indent is false and "success" is appended
    // with no space.
    QString line = lead.isEmpty() ? pad : lead;
    for (const QString &paragraph : text.split(QStringLiteral("\n\n"))) {
        for (const QString &word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (line.size() > indent && line.size() + 1 + word.size() > width) {
                out += line + QLatin1Char('\n');
                line = pad;
            }
            line += (line.size() > indent ? QStringLiteral(" ") : QString()) + word;
        }
        // Every paragraph ends in a blank line, the last one included. helpAfterOptions chops one
        // newline off each exit status entry so the entries stand in a column.
        out += line + QStringLiteral("\n\n");
        line = pad;
    }
    return out;
}

// Text for roff: backslashes and hyphens of options escaped, no line starting with a dot.
QString roff(const QString &text)
{
    QString out = text;
    // Backslashes are escaped before hyphens; done the other way round, the backslash just written
    // before each hyphen would itself become \e.
    out.replace(QLatin1Char('\\'), QStringLiteral("\\e"));
    out.replace(QLatin1Char('-'), QStringLiteral("\\-"));
    // A leading dot or apostrophe would make roff read the line as a request, and the zero-width
    // \& in front keeps it as text. Only the start of the whole text is looked at.
    if (out.startsWith(QLatin1Char('.')) || out.startsWith(QLatin1Char('\'')))
        out.prepend(QStringLiteral("\\&"));
    return out;
}

} // namespace

QString summary()
{
    // Shared by the parser's description at the head of --help and the DESCRIPTION section of the
    // manual page.
    return QStringLiteral("Connects to a robot server, passes the password, then carries out the requests\n"
                          "given, one after the other, and prints each result.");
}

QString helpAfterOptions()
{
    // main appends this to the parser's own help text, after the options.
    QString text = QStringLiteral("\nRequests:\n") + requestHelp() + QLatin1Char('\n');
    for (const Section &s : Notes)
        text += QLatin1String(s.title) + QStringLiteral(":\n") + wrapped(QString::fromUtf8(s.text), 2);
    text += QStringLiteral("Exit status:\n");
    for (const Section &s : ExitStatus)
        text += wrapped(QString::fromUtf8(s.text), 7, QStringLiteral("  %1").arg(QLatin1String(s.title), -5)).chopped(1);
    text += QStringLiteral("\nExamples:\n");
    for (const Example &e : Examples)
        text += QStringLiteral("  %1\n      %2\n").arg(QLatin1String(e.command), QLatin1String(e.what));
    return text;
}

QString manualPage(const QString &version, const QList<QCommandLineOption> &options)
{
    // The version fills the .TH header. In the roff source, \- is a hyphen, and \fI and \fR switch
    // to italics and back.
    QString page = QStringLiteral(".TH ROBOT-CLI 1 \"\" \"robot-cli %1\" \"User Commands\"\n"
                                  ".SH NAME\nrobot\\-cli \\- command-line client of a robot server\n"
                                  ".SH SYNOPSIS\n.B robot\\-cli\n[\\fIoptions\\fR] [\\fIrequest\\fR...]\n"
                                  ".SH DESCRIPTION\n")
                       .arg(version);
    // The summary's line break becomes a space so the summary is one input line, and roff's check
    // on a leading dot covers all of it.
    page += roff(summary().replace(QLatin1Char('\n'), QLatin1Char(' '))) + QLatin1Char('\n');
    page += QStringLiteral(".SH OPTIONS\n");
    for (const QCommandLineOption &o : options) {
        // Leaves out options marked hidden (here --manual-page), as --help does.
        if (o.flags() & QCommandLineOption::HiddenFromHelp)
            continue;
        QStringList names;
        for (const QString &name : o.names())
            names.append(QStringLiteral("\\fB%1\\fR").arg(roff((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name)));
        QString head = names.join(QStringLiteral(", "));
        if (!o.valueName().isEmpty())
            head += QStringLiteral(" \\fI%1\\fR").arg(roff(o.valueName()));
        page += QStringLiteral(".TP\n%1\n%2\n").arg(head, roff(o.description()));
    }
    page += QStringLiteral(".SH REQUESTS\nRequests are carried out in the order given.\n");
    // Each request form becomes a bold tag with its help as the indented text.
    for (const auto &[form, help] : requestForms())
        page += QStringLiteral(".TP\n\\fB%1\\fR\n%2\n").arg(roff(form), roff(help));
    for (const Section &s : Notes) {
        page += QStringLiteral(".SH %1\n").arg(QString::fromUtf8(s.title).toUpper());
        // Each paragraph of a note gets its own .PP, split on the same blank lines that wrapped
        // uses.
        for (const QString &paragraph : QString::fromUtf8(s.text).split(QStringLiteral("\n\n")))
            page += QStringLiteral(".PP\n%1\n").arg(roff(paragraph));
    }
    // Quoted so the two words form one macro argument.
    page += QStringLiteral(".SH \"EXIT STATUS\"\n");
    for (const Section &s : ExitStatus)
        page += QStringLiteral(".TP\n.B %1\n%2\n").arg(QLatin1String(s.title), roff(QString::fromUtf8(s.text)));
    page += QStringLiteral(".SH EXAMPLES\n");
    for (const Example &e : Examples)
        page += QStringLiteral(".TP\n\\fB%1\\fR\n%2\n").arg(roff(QLatin1String(e.command)), roff(QLatin1String(e.what)));
    page += QStringLiteral(".SH \"SEE ALSO\"\n.BR robot\\-simulator (1)\n");
    return page;
}

} // namespace robotcli
