#pragma once

#include "demooptions.h"
#include "livefeed.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>

#include <array>
#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class Tarvex;

namespace vantry {

class DisplayBox;
class ImageView;
class StatusLine;

// The demo window "Client Demo". It hosts one Tarvex control, Tarvex1: every
// button and box sets its properties and calls its methods, every handled
// event writes its arguments into a text box or shows a picture. Controls
// carry their form names (Command1, Text15, Combo2, Image1, ...), grouped by
// what they do. Beyond that wiring: a transfer's progress, a status line with
// both channels' state and the last error, and a live view.
class Form1 : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Form1)

public:
    explicit Form1(const DemoOptions &options, QWidget *parent = nullptr);
    ~Form1() override;

    Tarvex *tarvex() const { return m_tarvex; }
    const DemoOptions &options() const { return m_options; }
    const LiveFeed &liveFeed() const { return m_live; }

    // Keeps geometry and the control's entries in the settings file (when
    // there is one); false, with the reason in the status line, when it cannot.
    bool saveSettings();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Construction (form1.cpp).
    QPushButton *button(int number, const QString &caption);
    QCheckBox *checkBox(int number, const QString &caption);
    QLineEdit *textBox(int number, const QString &initial = {});
    DisplayBox *displayBox(int number, const QString &initial = {});
    // Text box N, an entry or a display.
    QWidget *box(int number) const;
    QGroupBox *robotGroup();
    QGroupBox *requestGroup();
    QGroupBox *imageGroup();
    QGroupBox *detectionGroup();
    QGroupBox *managerGroup();
    QGroupBox *joystickGroup();
    QGroupBox *eventGroup();
    QWidget *picturePanel();
    void restoreSettings();

    // User actions (form1_actions.cpp).
    void connectActions();
    void sensor();
    void send2();
    void disconnectRobot();
    void connectRobot();
    void dummy();
    void config();
    void servo();
    void managerConnect();
    void startServer();
    void stopServer();
    void managerDisconnect();
    void joyStart();
    void joyStop();
    void getImage();
    void detectImage();
    void zoom();
    void rotationChanged();
    void liveToggled(bool on);
    void stopLive(const QString &why);
    // The entry of a text box as a 16-bit number; nullopt, said in the status line, when it is none.
    std::optional<qint16> entryNumber(int textNumber);
    qint16 comboNumber(const QComboBox *combo) const;
    // Runs an action on the control; a failure goes to the status line.
    template <typename Action>
    void run(const QString &what, Action &&action);

    // Event displays (form1_events.cpp).
    void connectEvents();
    void showPicture(const QString &fileName);
    void pictureArrived(const QString &fileName);
    void transferEnded(const QString &what);
    void showProgress(qint32 received, qint32 total);
    QString robotEndpoint() const;

    DemoOptions m_options;
    Tarvex *m_tarvex;
    StatusLine *m_status;
    std::array<QPushButton *, 17> m_command{};
    std::array<QCheckBox *, 7> m_check{};
    std::array<QLineEdit *, 23> m_text{};     // entries: Text2, Text15, Text17 to Text19, Text22
    std::array<DisplayBox *, 23> m_display{}; // what the events write
    QComboBox *m_combo1 = nullptr;
    QComboBox *m_combo2 = nullptr;
    ImageView *m_image1 = nullptr;
    QProgressBar *m_progress = nullptr;
    QElapsedTimer m_progressClock;
    QCheckBox *m_liveBox = nullptr;
    LiveFeed m_live;
};

} // namespace vantry
