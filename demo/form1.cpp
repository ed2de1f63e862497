/*
 * Builds the demo's main window around one Tarvex control. Numbered buttons, check boxes, text
 * boxes and display boxes are created first and kept in arrays by number. They are then placed
 * into a scrolling column of groups, a picture panel with a detection row, and an event grid.
 * Object names such as Command4 and Text2 are how script steps find the widgets. After layout the
 * constructor connects actions and events, then restores settings, which also sets the image check
 * boxes and rotation box from the control; closing the window saves the settings.
 */
#include "form1.h"

#include "displaybox.h"
#include "formsettings.h"
#include "imageview.h"
#include "statusline.h"

#include <robotlink/tarvex.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <limits>

namespace vantry {

namespace {

// A label that names the box beside it (and moves the focus there on its mnemonic).
QLabel *labelFor(const QString &text, QWidget *buddy)
{
    // The label is created without a parent; the layout it is added to gives it one.
    auto *label = new QLabel(text);
    label->setBuddy(buddy);
    return label;
}

// Places the widgets left to right; with stretch they are packed to the left and the free room
// goes to the end.
QHBoxLayout *row(std::initializer_list<QWidget *> widgets, bool stretch = true)
{
    auto *layout = new QHBoxLayout;
    for (QWidget *w : widgets)
        layout->addWidget(w);
    if (stretch)
        layout->addStretch(1);
    return layout;
}

} // namespace

// The control and the status line are children of the window, so the window deletes them.
Form1::Form1(const DemoOptions &options, QWidget *parent)
    : QMainWindow(parent), m_options(options), m_tarvex(new Tarvex(this)), m_status(new StatusLine(this))
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Client Demo"));
    m_tarvex->setObjectName(QStringLiteral("Tarvex1"));
    setStatusBar(m_status);

    // Created in the form's order, so each exists before a group places it.
    for (const auto &[number, caption] : std::initializer_list<std::pair<int, const char *>>{
             {1, "Sensor"}, {2, "Send2"}, {3, "Disconnect"}, {4, "Connect"}, {5, "Config"}, {6, "Servo"},
             {7, "Manager Connect"}, {8, "Start Server"}, {9, "Stop Server"}, {10, "Manager DisConnect"},
             {11, "Dummy"}, {12, "Joy Start"}, {13, "Joy Stop"}, {14, "Get Image"}, {15, "Detect Image"},
             {16, "Zoom"}})
        button(number, QString::fromLatin1(caption));
    for (const auto &[number, caption] : std::initializer_list<std::pair<int, const char *>>{
             {1, "Ack"}, {2, "Secure"}, {3, "Secure Manager"}, {4, "Jpeg to BMP"}, {5, "BMP Flip 180"},
             {6, "JPG Flip 180"}})
        checkBox(number, QString::fromLatin1(caption));
    // The boxes a person types into, then those only the control's events write.
    for (const auto &[number, initial] : std::initializer_list<std::pair<int, const char *>>{
             {2, ""}, {15, "20"}, {17, "1"}, {18, "1"}, {19, "4"}, {22, "0"}})
        textBox(number, QString::fromLatin1(initial));
    // Text numbers are shared by both kinds of box: a number is either a QLineEdit in m_text or a
    // DisplayBox in m_display, both named TextN, and box() looks in m_text first.
    for (const auto &[number, initial] : std::initializer_list<std::pair<int, const char *>>{
             {1, ""}, {5, ""}, {6, ""}, {7, ""}, {8, ""}, {9, ""}, {10, ""}, {11, ""}, {12, ""}, {13, "-1"},
             {14, "-1"}, {16, ""}, {20, "0"}, {21, "0"}})
        displayBox(number, QString::fromLatin1(initial));

    m_combo1 = new QComboBox;
    m_combo1->setObjectName(QStringLiteral("Combo1"));
    m_combo2 = new QComboBox;
    m_combo2->setObjectName(QStringLiteral("Combo2"));
    // On load: colour depths 1 to 6 with the first selected, resolution codes with the second.
    for (int depth = 1; depth <= 6; ++depth)
        m_combo1->addItem(QString::number(depth));
    for (int code : {1, 3, 5, 7, 8, 9, 16, 17})
        m_combo2->addItem(QString::number(code));
    // Index 0 selects depth 1, and index 1 selects resolution code 3.
    m_combo1->setCurrentIndex(0);
    m_combo2->setCurrentIndex(1);

    m_image1 = new ImageView;
    m_image1->setObjectName(QStringLiteral("Image1"));
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("ImageProgress"));
    m_liveBox = new QCheckBox(tr("Live"));
    m_liveBox->setObjectName(QStringLiteral("Live"));
    m_liveBox->setToolTip(tr("Request the next picture as soon as one arrives, with the lists' values"));

    // Settings strings may be longer than a line edit's usual limit.
    m_text[2]->setMaxLength(std::numeric_limits<int>::max());
    // These boxes hold short numbers and are capped at 72 pixels so the detection and zoom rows
    // stay compact.
    for (int number : {13, 14, 15, 17, 18, 19, 20, 21, 22})
        box(number)->setMaximumWidth(72);
    // Text16 is at least the width of "00:00:00" plus 16 pixels.
    box(16)->setMinimumWidth(box(16)->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 16);

    // The order of the groups here is their order from top to bottom; the final stretch keeps them
    // at the top.
    auto *left = new QVBoxLayout;
    left->addWidget(robotGroup());
    left->addWidget(requestGroup());
    left->addWidget(imageGroup());
    left->addWidget(managerGroup());
    left->addWidget(joystickGroup());
    left->addStretch(1);

    auto *centre = new QVBoxLayout;
    // The picture panel takes stretch 1, so the detection row keeps its natural height.
    centre->addWidget(picturePanel(), 1);
    centre->addWidget(detectionGroup());

    // On a short screen the controls scroll; the picture keeps its room.
    auto *controls = new QWidget;
    controls->setLayout(left);
    auto *scroll = new QScrollArea;
    scroll->setWidget(controls);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Horizontal scrolling is off, so the area is kept as wide as the controls plus a vertical
    // scroll bar; otherwise the column would be clipped.
    scroll->setMinimumWidth(controls->sizeHint().width() + scroll->verticalScrollBar()->sizeHint().width());
    auto *top = new QHBoxLayout;
    // Stretch 0 for the controls and 1 for the centre gives all extra width to the picture.
    top->addWidget(scroll, 0);
    top->addLayout(centre, 1);
    QGroupBox *events = eventGroup();
    auto *whole = new QVBoxLayout;
    whole->addLayout(top, 1);
    whole->addWidget(events);

    auto *central = new QWidget;
    central->setLayout(whole);
    setCentralWidget(central);
    // Tall enough that the controls need no scrolling, where the screen allows.
    resize(1180, std::max(800, controls->sizeHint().height() + events->sizeHint().height()
                                   + m_status->sizeHint().height() + 3 * whole->spacing() + 24));

    connectActions();
    connectEvents();
    restoreSettings();
    // The image folder is set last, after the settings are restored; an empty option leaves the
    // control's folder as it is.
    if (!m_options.imageDir.isEmpty())
        m_tarvex->setImageFilePath(m_options.imageDir);
}

Form1::~Form1() = default;

QPushButton *Form1::button(int number, const QString &caption)
{
    auto *b = new QPushButton(caption);
    // Named Command plus the number, e.g. Command4 for Connect, which is how a script step
    // "Command4" finds it.
    b->setObjectName(QStringLiteral("Command%1").arg(number));
    b->setAutoDefault(false);
    m_command[number] = b;
    return b;
}

QCheckBox *Form1::checkBox(int number, const QString &caption)
{
    auto *c = new QCheckBox(caption);
    c->setObjectName(QStringLiteral("Check%1").arg(number));
    m_check[number] = c;
    return c;
}

QLineEdit *Form1::textBox(int number, const QString &initial)
{
    auto *t = new QLineEdit(initial);
    t->setObjectName(QStringLiteral("Text%1").arg(number));
    m_text[number] = t;
    return t;
}

DisplayBox *Form1::displayBox(int number, const QString &initial)
{
    auto *d = new DisplayBox(initial);
    d->setObjectName(QStringLiteral("Text%1").arg(number));
    m_display[number] = d;
    return d;
}

QWidget *Form1::box(int number) const
{
    // A number that has a line edit gives that; otherwise the display box with that number is
    // returned.
    if (m_text[number])
        return m_text[number];
    return m_display[number];
}

QGroupBox *Form1::robotGroup()
{
    auto *group = new QGroupBox(tr("Robot channel"));
    auto *layout = new QVBoxLayout(group);
    // Connect, Dummy and Disconnect go on one row, with the Ack and Secure boxes under them.
    layout->addLayout(row({m_command[4], m_command[11], m_command[3]}));
    layout->addLayout(row({m_check[1], m_check[2]}));
    m_command[4]->setToolTip(tr("Connect with the Ack and Secure boxes; detection is switched on"));
    m_command[11]->setToolTip(tr("Connect acknowledged and secured, whatever the boxes say"));
    return group;
}

QGroupBox *Form1::requestGroup()
{
    auto *group = new QGroupBox(tr("Requests"));
    auto *layout = new QVBoxLayout(group);
    layout->addLayout(row({m_command[1], m_command[5], m_command[6]}));
    m_command[1]->setToolTip(tr("Read sensor 9"));
    m_command[5]->setToolTip(tr("Read the robot's device settings into Text2"));
    m_command[6]->setToolTip(tr("Move servo 0 to 900"));
    auto *settings = new QHBoxLayout;
    settings->addWidget(labelFor(tr("Settings"), m_text[2]));
    settings->addWidget(m_text[2], 1);
    settings->addWidget(m_command[2]);
    m_command[2]->setToolTip(tr("Count the devices of the settings string in Text2"));
    layout->addLayout(settings);
    return group;
}

QGroupBox *Form1::managerGroup()
{
    auto *group = new QGroupBox(tr("Manager"));
    auto *layout = new QVBoxLayout(group);
    layout->addLayout(row({m_command[7], m_command[10]}));
    layout->addLayout(row({m_check[3]}));
    layout->addLayout(row({m_command[9], m_command[8]}));
    return group;
}

QGroupBox *Form1::joystickGroup()
{
    auto *group = new QGroupBox(tr("Joystick"));
    auto *layout = new QVBoxLayout(group);
    layout->addLayout(row({m_command[12], m_command[13]}));
    return group;
}

QGroupBox *Form1::imageGroup()
{
    auto *group = new QGroupBox(tr("Images"));
    auto *form = new QFormLayout;
    form->addRow(labelFor(tr("Colour Depth"), m_combo1), m_combo1);
    form->addRow(labelFor(tr("Resolution"), m_combo2), m_combo2);
    form->addRow(labelFor(tr("Rotation"), m_text[22]), m_text[22]);
    m_text[22]->setToolTip(tr("Degrees by which received pictures are turned (0 for none)"));
    auto *layout = new QVBoxLayout(group);
    layout->addLayout(row({m_command[14], m_liveBox}));
    layout->addLayout(form);
    layout->addWidget(m_check[4]);
    layout->addLayout(row({m_check[5], m_check[6]}));
    return group;
}

QGroupBox *Form1::detectionGroup()
{
    auto *group = new QGroupBox(tr("Detection and zoom"));
    auto *grid = new QGridLayout(group);
    // Each row: the action, then its entries and results as label and box pairs.
    const auto pairs = [grid](int r, std::initializer_list<std::pair<QString, QWidget *>> items) {
        // Column 0 holds the action button, and each pair takes the next two columns, so six pairs
        // fill columns 1 to 12.
        int c = 1;
        for (const auto &[label, widget] : items) {
            grid->addWidget(labelFor(label, widget), r, c++, Qt::AlignRight);
            grid->addWidget(widget, r, c++);
        }
    };
    grid->addWidget(m_command[15], 0, 0);
    pairs(0, {{tr("Threshold"), box(15)}, {tr("XAxis"), box(13)}, {tr("YAxis"), box(14)}, {tr("Max"), box(20)},
              {tr("Total"), box(21)}, {tr("Detected at"), box(16)}});
    grid->addWidget(m_command[16], 1, 0);
    pairs(1, {{tr("X"), box(17)}, {tr("Y"), box(18)}, {tr("Zoom"), box(19)}});
    // Column 12 holds the last box of the first row (Text16) and takes the spare width.
    grid->setColumnStretch(12, 1);
    m_command[15]->setToolTip(tr("Fetch a picture and compare it with the reference (the last Get Image)"));
    m_command[16]->setToolTip(tr("Enlarge region X, Y of the last picture"));
    return group;
}

QGroupBox *Form1::eventGroup()
{
    auto *group = new QGroupBox(tr("Events"));
    auto *grid = new QGridLayout(group);
    const auto place = [grid](int at, const QString &label, QWidget *box, int span = 1) {
        // Boxes go two to a grid row: at gives row at/2 and label column 0 or 2. For example, at 5
        // goes to row 2, columns 2 and 3.
        const int r = at / 2;
        const int c = (at % 2) * 2;
        grid->addWidget(labelFor(label, box), r, c);
        grid->addWidget(box, r, c + 1, 1, span);
    };
    place(0, tr("Connection"), box(1));
    place(1, tr("Link"), box(8));
    place(2, tr("Port data"), box(5));
    place(3, tr("Devices"), box(6));
    place(4, tr("Data"), box(7));
    place(5, tr("Length"), box(12));
    place(6, tr("Manager"), box(9));
    place(7, tr("Manager link"), box(10));
    place(8, tr("Joystick"), box(11));
    // The left box column gets three parts of the spare width to the right column's two.
    grid->setColumnStretch(1, 3);
    grid->setColumnStretch(3, 2);
    return group;
}

QWidget *Form1::picturePanel()
{
    auto *panel = new QGroupBox(tr("Picture"));
    auto *layout = new QVBoxLayout(panel);
    layout->addWidget(m_image1, 1);
    // A range of 0 to 1 at value 0 shows an empty bar with the "no transfer" text.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progress->setFormat(tr("no transfer"));
    layout->addWidget(m_progress);
    return panel;
}

void Form1::restoreSettings()
{
    // With no settings file nothing is read. A problem reading the file is shown in the status
    // line, and the window still starts.
    if (!m_options.settingsFile.isEmpty()) {
        const QString problem = FormSettings(m_options.settingsFile).restore(*this, *m_tarvex);
        if (!problem.isEmpty())
            m_status->error(problem);
    }
    // The image boxes show what the control does; setting them sends nothing.
    m_check[4]->setChecked(m_tarvex->Jpeg2BMP());
    m_check[5]->setChecked(m_tarvex->BMP_Flip_Image_180());
    m_check[6]->setChecked(m_tarvex->Jpeg_Flip_Image_180());
    // Text22's signals stay blocked for the rest of the function, so its textChanged handlers do
    // not run for this fill.
    const QSignalBlocker quiet(m_text[22]);
    m_text[22]->setText(QString::number(m_tarvex->RotateImageArray()));
}

bool Form1::saveSettings()
{
    // With no settings file there is nothing to save, and that counts as success.
    if (m_options.settingsFile.isEmpty())
        return true;
    // save reports failure by throwing; the message goes to the status line and false is returned.
    try {
        FormSettings(m_options.settingsFile).save(*this, *m_tarvex);
    } catch (const std::exception &e) {
        m_status->error(QString::fromLocal8Bit(e.what()));
        return false;
    }
    return true;
}

void Form1::closeEvent(QCloseEvent *event)
{
    // A window that cannot keep its settings still closes: the user asked it to.
    if (!saveSettings())
        qWarning("vantry: %s", qPrintable(m_status->lastError()));
    event->accept();
}

} // namespace vantry
