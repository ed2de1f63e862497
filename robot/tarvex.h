#pragma once

#include "tarvexglobal.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QVariant>

#include "imagerecord.h"
#include "linkstatistics.h"

#include <chrono>
#include <memory>

class Kelvane;
class QTimer;
class TarvexPrivate;

namespace robotlink {
class JoystickSource;
class PropertyBag;
}

// The 24 device slots are exposed as New_PortN, New_DevN and New_TypeN. The
// declarations are generated so that each of the 72 is a real property,
// reachable by name, while one table behind them does the work.
#define TARVEX_FOR_EACH_SLOT(X) \
    X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) \
    X(13) X(14) X(15) X(16) X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24)

#define TARVEX_SLOT_PROPERTIES(N) \
    Q_PROPERTY(qint16 New_Port##N READ New_Port##N WRITE setNew_Port##N) \
    Q_PROPERTY(qint16 New_Dev##N READ New_Dev##N WRITE setNew_Dev##N) \
    Q_PROPERTY(qint16 New_Type##N READ New_Type##N WRITE setNew_Type##N)

#define TARVEX_SLOT_ACCESSORS(N) \
    qint16 New_Port##N() const { return slotValue(SlotField::Port, N); } \
    void setNew_Port##N(qint16 value) { setSlotValue(SlotField::Port, N, value); } \
    qint16 New_Dev##N() const { return slotValue(SlotField::Dev, N); } \
    void setNew_Dev##N(qint16 value) { setSlotValue(SlotField::Dev, N, value); } \
    qint16 New_Type##N() const { return slotValue(SlotField::Type, N); } \
    void setNew_Type##N(qint16 value) { setSlotValue(SlotField::Type, N, value); }

// The robot client control. It drives one robot server over the robot channel
// (Kelvane11): the password exchange, the "rr1-" ... "-ss1" commands and the
// replies, which come back as the signals below. Kelvane1 is the management channel.
//
// Everything runs on the thread that owns the object. Methods throw
// robotlink::ControlError when a call fails; socket and timer handlers never let
// an exception out: a failure ends the handling of that event only. Callers by
// name use invokeMember, which checks ranges instead of wrapping; a member
// reached through a queued call reports its failure with callFailed.
//
// Byte strings (received chunks, reply texts, settings strings, payloads) are
// QByteArray, one byte per element; names, reasons, addresses and paths are QString.
// The password is a QString restricted to Latin-1, sent one byte per character.
class TARVEX_EXPORT Tarvex : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Tarvex)

    // The control shows nothing; a container that resizes it gets 36 x 36 back.
    Q_PROPERTY(QSize controlSize READ controlSize WRITE resizeControl)
    // Robot channel and device slots.
    Q_PROPERTY(QString RemoteIP READ RemoteIP WRITE setRemoteIP)
    Q_PROPERTY(qint32 RemotePort READ RemotePort WRITE setRemotePort)
    Q_PROPERTY(bool TCPSecure READ TCPSecure WRITE setTCPSecure)
    Q_PROPERTY(bool TCPAckClient READ TCPAckClient WRITE setTCPAckClient)
    Q_PROPERTY(QString Password READ Password WRITE setPassword)
    Q_PROPERTY(qint32 TCP_Delay READ TCP_Delay WRITE setTCP_Delay)
    TARVEX_FOR_EACH_SLOT(TARVEX_SLOT_PROPERTIES)
    // Camera images.
    Q_PROPERTY(QString ImageFilePath READ ImageFilePath WRITE setImageFilePath)
    Q_PROPERTY(bool ImageArchive READ ImageArchive WRITE setImageArchive)
    Q_PROPERTY(bool Jpeg2BMP READ Jpeg2BMP WRITE setJpeg2BMP)
    Q_PROPERTY(bool ResetCameraAfterJPG READ ResetCameraAfterJPG WRITE setResetCameraAfterJPG)
    Q_PROPERTY(qint16 RotateImageArray READ RotateImageArray WRITE setRotateImageArray)
    Q_PROPERTY(qint32 ImageFirstFrameTimeout READ ImageFirstFrameTimeout WRITE setImageFirstFrameTimeout)
    // Image operations: flip and sector sums, detection.
    Q_PROPERTY(bool Jpeg_Flip_Image_180 READ Jpeg_Flip_Image_180 WRITE setJpeg_Flip_Image_180)
    Q_PROPERTY(bool BMP_Flip_Image_180 READ BMP_Flip_Image_180 WRITE setBMP_Flip_Image_180)
    Q_PROPERTY(bool DetectObject READ DetectObject WRITE setDetectObject)
    Q_PROPERTY(bool FilterAmbientLight READ FilterAmbientLight WRITE setFilterAmbientLight)
    Q_PROPERTY(qint16 Detect_Threshhold_Lower READ Detect_Threshhold_Lower WRITE setDetect_Threshhold_Lower)
    Q_PROPERTY(qint16 Detect_Threshhold_Upper READ Detect_Threshhold_Upper WRITE setDetect_Threshhold_Upper)
    Q_PROPERTY(qint16 DetectXSectors READ DetectXSectors WRITE setDetectXSectors)
    Q_PROPERTY(qint16 DetectYSectors READ DetectYSectors WRITE setDetectYSectors)
    Q_PROPERTY(qint16 DetectXaxis READ DetectXaxis WRITE setDetectXaxis)
    Q_PROPERTY(qint16 DetectYaxis READ DetectYaxis WRITE setDetectYaxis)
    Q_PROPERTY(qint32 DetectionTotal READ DetectionTotal WRITE setDetectionTotal)
    Q_PROPERTY(qint32 DetectMaxThreshold READ DetectMaxThreshold WRITE setDetectMaxThreshold)
    // Management channel.
    Q_PROPERTY(QString TCP_Manager_IP READ TCP_Manager_IP WRITE setTCP_Manager_IP)
    Q_PROPERTY(qint32 TCP_Manager_Port READ TCP_Manager_Port WRITE setTCP_Manager_Port)
    Q_PROPERTY(QString TCP_Manager_Password READ TCP_Manager_Password WRITE setTCP_Manager_Password)
    Q_PROPERTY(qint16 TCP_Manager_Limit READ TCP_Manager_Limit WRITE setTCP_Manager_Limit)
    Q_PROPERTY(bool TCP_Manager_Secure READ TCP_Manager_Secure WRITE setTCP_Manager_Secure)
    // Joystick.
    Q_PROPERTY(qint32 JoystickPort READ JoystickPort WRITE setJoystickPort)
    Q_PROPERTY(bool JoystickStatus READ JoystickStatus WRITE setJoystickStatus)
    // Link robustness, off by default and not saved with the other properties.
    Q_PROPERTY(bool AutoReconnect READ AutoReconnect WRITE setAutoReconnect)
    Q_PROPERTY(qint32 ReplyTimeout READ ReplyTimeout WRITE setReplyTimeout)
    // TLS on the robot and the management channel, not saved either.
    Q_PROPERTY(bool TCPTls READ TCPTls WRITE setTCPTls)
    Q_PROPERTY(bool TCP_Manager_Tls READ TCP_Manager_Tls WRITE setTCP_Manager_Tls)
    Q_PROPERTY(QString TlsCAFile READ TlsCAFile WRITE setTlsCAFile)
    Q_PROPERTY(QString TlsFingerprint READ TlsFingerprint WRITE setTlsFingerprint)

public:
    enum class SlotField { Port, Dev, Type };
    Q_ENUM(SlotField)

    static constexpr int SlotCount = 24;

    // Values of a new control.
    static constexpr char DefaultRemoteIP[] = "127.0.0.1";
    static constexpr qint32 DefaultRemotePort = 4455;
    static constexpr qint32 DefaultTCPDelay = 100;
    // The robot server's factory password. It is only a starting value: a
    // host that talks to a real server sets Password to that server's own.
    static constexpr char DefaultPassword[] = "KIWI";
    // Where images go until the host says otherwise: the process's current
    // directory, in the platform's "/" form.
    static QString defaultImageFilePath();

    // Values of pendingReply(): which reply the control expects next.
    enum ReplyCode : qint16 {
        NoReply = -1,
        SettingsReply = 0,
        MaxDevReply = 1,
        ServoPositionReply = 2,
        SensorReply = 3,
        ImageReply = 4,
        DetectionImageReply = 5,
        ExtraImageReply = 7,
    };

    explicit Tarvex(QObject *parent = nullptr);
    // Blocks the signals, then disconnects the robot channel.
    ~Tarvex() override;

    // The constituents.
    Kelvane *Kelvane11() const; // robot channel
    Kelvane *Kelvane1() const;  // management channel
    QTimer *Timer1() const;     // 50 ms, image-reception watchdog, off until needed
    QTimer *Timer2() const;     // 100 ms, joystick poll, off until needed
    // Work surfaces of the image operations: Picture1 and Picture2 for
    // rotation, Image1 for turning received JPEG images into bitmaps.
    QImage &Picture1();
    QImage &Picture2();
    QImage &Image1();
    const QImage &Picture1() const;
    const QImage &Picture2() const;
    const QImage &Image1() const;

    // The fixed on-screen size; resizing is ignored.
    static constexpr int ControlSide = 36;
    QSize controlSize() const;
    void resizeControl(const QSize &requested);

    // Calls a method, or reads (no argument) or writes (one argument) a
    // property, by name. Numbers are range-checked for their 16-bit or 32-bit
    // type, text for a byte string must be Latin-1; a failure throws
    // robotlink::ControlError and changes nothing when an argument is refused.
    QVariant invokeMember(const QString &member, const QVariantList &args = {});
    // The same call, made later from the event loop; a failure is reported
    // with callFailed(member, message).
    void invokeMemberQueued(const QString &member, const QVariantList &args = {});

    // Link state: 0 not validated, 1 password sent, 2 validated (commands flow).
    qint16 linkState() const;
    qint16 pendingReply() const;
    bool announcePending() const;
    bool dispatchBusy() const;
    // What the reply buffer holds (a copy, for diagnostics).
    QByteArray rxBuffer() const;

    // Connection.
    Q_INVOKABLE void TCPConnect();
    Q_INVOKABLE void TCPDisconnect();

    // Hidden members.
    Q_INVOKABLE void waitnow(qint32 valu1);
    Q_INVOKABLE void SendPasswordstr();
    // Length bytes from the kernel's random source; Length above 32767 is an
    // overflow, a negative one an invalid argument.
    Q_INVOKABLE QByteArray GenerateRandomBytes2(qint32 Length);

    // Commands. Each is sent only when the link is validated; the requests set
    // pendingReply() even when they send nothing.
    Q_INVOKABLE void SettingsRequest();
    Q_INVOKABLE void SettingsRequestMaxDev();
    Q_INVOKABLE void ServoPosRequest(qint16 pval);
    Q_INVOKABLE void SensorRequest(qint16 pval);
    Q_INVOKABLE void SwitchOn(qint16 pval);
    Q_INVOKABLE void SwitchOff(qint16 pval);
    Q_INVOKABLE void ServoMove(qint16 pval, qint16 dval);
    Q_INVOKABLE void ServoSpeed(qint16 pval, qint16 dval);
    Q_INVOKABLE void ServoMultiMove(qint16 Devno, qint16 servomax, qint16 servostart, qint32 sp1,
                                    qint32 sp2, qint32 sp3, qint32 sp4, qint32 sp5, qint32 sp6,
                                    qint32 sp7, qint32 sp8, qint32 sp9, qint32 sp10, qint32 sp11,
                                    qint32 sp12);
    Q_INVOKABLE void RunIntScript(qint16 strValuePassed);
    Q_INVOKABLE void RunExtScript(qint16 strValuePassed);
    Q_INVOKABLE void StopIntScript();
    Q_INVOKABLE void StopExtScript();
    Q_INVOKABLE void Extra_Command_Output(qint16 data1, qint32 data2);
    Q_INVOKABLE void Extra_Command_Update(qint16 data1, const QByteArray &data_str);
    Q_INVOKABLE void Extra_Command_Image_Send();

    // Reply parsers: the value of a "cr1-" reply, -1 when there is none.
    Q_INVOKABLE qint16 ServoPosistr(const QByteArray &strValuePassed);
    Q_INVOKABLE qint16 SensorReqistr(const QByteArray &strValuePassed);

    // Device settings.
    Q_INVOKABLE QByteArray Generate_Settings_Update_Str(qint16 ports);
    Q_INVOKABLE void UpdateSettings(const QByteArray &setstr);
    Q_INVOKABLE qint16 SettingsReqMaxDevistr(const QByteArray &strValuePassed);
    Q_INVOKABLE QString SettingsDeviceType(const QByteArray &strValuePassed, qint16 devidx);

    // Properties of the robot channel.
    QString RemoteIP() const;
    void setRemoteIP(const QString &value);
    qint32 RemotePort() const;
    void setRemotePort(qint32 value);
    bool TCPSecure() const;
    void setTCPSecure(bool value);
    bool TCPAckClient() const;
    void setTCPAckClient(bool value);
    QString Password() const;
    void setPassword(const QString &value);
    qint32 TCP_Delay() const;
    void setTCP_Delay(qint32 value);

    // The slot table behind New_PortN, New_DevN and New_TypeN (slot 1 to 24).
    qint16 slotValue(SlotField field, int slot) const;
    void setSlotValue(SlotField field, int slot, qint16 value);
    TARVEX_FOR_EACH_SLOT(TARVEX_SLOT_ACCESSORS)

    // Camera images. A request is sent only when the link is validated; the
    // resolution is stored either way.
    Q_INVOKABLE void RequestImage(qint16 res1, qint32 Packetsize1, qint16 Jpegcompression1, qint16 ColourDepth1);
    Q_INVOKABLE void DetectCameraImage(qint16 ResData1, qint32 Packetsize1, qint16 Jpegcompression1,
                                       qint16 ColourDepth1);
    // Hidden members: the request's parameter block, and image_size from the
    // first three bytes of a frame header (fewer than three is an invalid argument).
    Q_INVOKABLE QByteArray Imageparms_fn(qint16 res2, qint16 jpcompress2, qint32 pack2, qint16 color2);
    Q_INVOKABLE void get_file_size(const QByteArray &size_file_str);

    QString ImageFilePath() const;
    void setImageFilePath(const QString &value);
    bool ImageArchive() const;
    void setImageArchive(bool value);
    bool Jpeg2BMP() const;
    void setJpeg2BMP(bool value);
    bool ResetCameraAfterJPG() const;
    void setResetCameraAfterJPG(bool value);
    qint16 RotateImageArray() const;
    void setRotateImageArray(qint16 value);
    // How long a request waits for its first frame before the transfer ends
    // with ImageFileNotReceived, in milliseconds (at least 1; 10000 at first),
    // counted from the request or from the last bytes of the frame that came.
    // Counted in Timer1 ticks, so rounded up to 50 ms.
    qint32 ImageFirstFrameTimeout() const;
    void setImageFirstFrameTimeout(qint32 value);

    // The image reception's state, for diagnostics: the last request's
    // resolution, the transfer's progress, the file names and the content.
    robotlink::ImageRecord imageRecord() const;
    // Why the last image transfer or its processing failed; empty when it did not.
    QString imageError() const;
    // How much work a long image operation (zoom, rotation) does before it
    // lets pending events run: 15 ms at first; 0 lets them run at every step.
    void setImageYieldInterval(std::chrono::milliseconds interval);

    // Zoom of region (SectorX, SectorY), each limited to 1..4, by 4; the
    // result is reported by DigitalZoomCompleted and DigitalZoomStatus.
    Q_INVOKABLE void DigitalZoom(qint16 SectorX, qint16 SectorY);
    // The same by the square root of Zoom (2..16, else 2), for images whose
    // size is a multiple of it.
    Q_INVOKABLE void DigitalZoomAdjust(qint16 SectorX, qint16 SectorY, qint16 Zoom);
    // Turns the current image by Angle1 degrees (0..360; other angles draw it
    // unturned) into the rotation file; RotateImageEvent names it.
    Q_INVOKABLE void RotateImage(qint16 Angle1);
    // The detection table's flag and change of a sector, by the table's own
    // indices (0..640, 0..480); false and -1 outside.
    Q_INVOKABLE bool ObjectDetectInSector(qint16 Xcoord, qint16 Ycoord);
    Q_INVOKABLE qint32 ObjectVarianceInSector(qint16 Xcoord, qint16 Ycoord);

    // Hidden members of the image operations. jpgflip sweeps the current
    // image file; getxwidth also sets image_valid; digital_zoom runs the two
    // zoom stages on the pixel table and digital_create_str_interpol writes
    // the zoom file, which becomes the current image file.
    Q_INVOKABLE void jpgflip();
    Q_INVOKABLE qint32 getxwidth(const QByteArray &bmptmp);
    Q_INVOKABLE qint32 getywidth(const QByteArray &bmptmp);
    Q_INVOKABLE void digital_zoom(qint16 resize_fact, qint16 sectx, qint16 secty);
    Q_INVOKABLE void digital_create_str_interpol();
    Q_INVOKABLE qint32 d4_compute_x_actual_fn(qint16 psize);
    Q_INVOKABLE float max_fn3(float m1, float max1);
    Q_INVOKABLE void image_variance_pro(qint16 starter, qint16 xcoord_size, qint16 ycoord_size);
    Q_INVOKABLE void image_variance_placement(qint16 xcoord_size, qint16 ycoord_size);
    Q_INVOKABLE void create_str_clear_resize(qint32 xs, qint32 ys);
    Q_INVOKABLE quint8 fn_linear(quint8 valstart1, quint8 valend1, float devisor1, float iter1);

    bool Jpeg_Flip_Image_180() const;
    void setJpeg_Flip_Image_180(bool value);
    bool BMP_Flip_Image_180() const;
    void setBMP_Flip_Image_180(bool value);
    bool DetectObject() const;
    void setDetectObject(bool value);
    bool FilterAmbientLight() const;
    void setFilterAmbientLight(bool value);
    qint16 Detect_Threshhold_Lower() const;
    void setDetect_Threshhold_Lower(qint16 value);
    qint16 Detect_Threshhold_Upper() const;
    void setDetect_Threshhold_Upper(qint16 value);
    // 2..640 and 2..480; the stored value is also the sweep's sector grid.
    qint16 DetectXSectors() const;
    void setDetectXSectors(qint16 value);
    qint16 DetectYSectors() const;
    void setDetectYSectors(qint16 value);
    qint16 DetectXaxis() const;
    void setDetectXaxis(qint16 value);
    qint16 DetectYaxis() const;
    void setDetectYaxis(qint16 value);
    // Results: a put stores nothing (it only signals the change).
    qint32 DetectionTotal() const;
    void setDetectionTotal(qint32 value);
    qint32 DetectMaxThreshold() const;
    void setDetectMaxThreshold(qint32 value);

    // Management channel. Address and port are handed to Kelvane1 when assigned and again by
    // TCP_Manager_Connect, together with TCP_Manager_Secure. The password goes
    // to the server when the connection comes up; "Validated" from the server
    // raises ManagerConnected. Commands are sent whatever the link's state.
    QString TCP_Manager_IP() const;
    void setTCP_Manager_IP(const QString &value);
    qint32 TCP_Manager_Port() const;
    void setTCP_Manager_Port(qint32 value);
    QString TCP_Manager_Password() const;
    // Latin-1 only (sent one byte per character).
    void setTCP_Manager_Password(const QString &value);
    qint16 TCP_Manager_Limit() const;
    void setTCP_Manager_Limit(qint16 value);
    bool TCP_Manager_Secure() const;
    void setTCP_Manager_Secure(bool value);
    Q_INVOKABLE void TCP_Manager_Connect();
    Q_INVOKABLE void TCP_Manager_Disconnect();
    Q_INVOKABLE void TCP_Manager_Change_Port(qint32 server_port);
    Q_INVOKABLE void TCP_Manager_Change_Password(const QByteArray &server_password);
    Q_INVOKABLE void TCP_Manager_Stop_Server();
    Q_INVOKABLE void TCP_Manager_Start_Server();
    Q_INVOKABLE void TCP_Manager_Change_Limit(qint16 server_limit);
    Q_INVOKABLE void TCP_Manager_Change_Com_Port(qint16 server_serial_comport);
    Q_INVOKABLE void TCP_Manager_Open_Com_Port();
    Q_INVOKABLE void TCP_Manager_Close_Com_Port();
    Q_INVOKABLE void TCP_Manager_Change_Script1(const QByteArray &script1);
    Q_INVOKABLE void TCP_Manager_Change_Script2(const QByteArray &script2);
    Q_INVOKABLE void TCP_Manager_Change_Script3(const QByteArray &script3);
    Q_INVOKABLE void TCP_Manager_Change_Script4(const QByteArray &script4);
    Q_INVOKABLE void TCP_Manager_Change_Script5(const QByteArray &script5);
    Q_INVOKABLE void TCP_Manager_Change_Script6(const QByteArray &script6);

    // Joystick. Joystick N is the Linux device "js<N>" in /dev/input (see
    // setJoystickDeviceFolder). While polling, Timer2 samples it every 100 ms
    // and JoystickTriggered reports each change; a failed read stops polling.
    qint32 JoystickPort() const;
    // A negative identifier is stored as 0.
    void setJoystickPort(qint32 value);
    bool JoystickStatus() const;
    void setJoystickStatus(bool value);
    Q_INVOKABLE bool get_joy_inputs();
    Q_INVOKABLE void JoystickStart();
    Q_INVOKABLE void JoystickStop();
    // Why the last joystick read failed (no such joystick, no permission,
    // unplugged ...); empty after a good one.
    QString joystickError() const;
    // The folder that holds the joystick devices; another source altogether.
    void setJoystickDeviceFolder(const QString &folder);
    void setJoystickSource(std::unique_ptr<robotlink::JoystickSource> source);

    // Link robustness, for the robot and the management channel alike. With
    // AutoReconnect on, a channel that was validated and then ends without the
    // host asking is connected again after a back-off (0.5 s doubling to 30 s,
    // +-20 % jitter, counted afresh after a link that held for 10 s), each
    // attempt announced by Reconnecting; the password exchange runs again with
    // its usual events. TCPDisconnect or TCP_Manager_Disconnect, a refused
    // password, and a server that closes a connection before saying anything
    // (its connection limit) stop it. A loss during an image transfer lets the
    // transfer end through its watchdog first.
    bool AutoReconnect() const;
    void setAutoReconnect(bool value);
    // With ReplyTimeout above 0 (milliseconds), a settings, device-count,
    // servo-position or sensor request whose reply has not come by then raises
    // ReplyTimedOut(code) and expects no reply any more (pendingReply() -1), so
    // a late reply is dropped. 0 turns it off; a negative value is refused.
    qint32 ReplyTimeout() const;
    void setReplyTimeout(qint32 value);
    // TLS mode of the robot channel (TCPTls) and of the management channel
    // (TCP_Manager_Tls), from their next connect: the channel runs inside TLS
    // 1.2 or later and verifies the server's certificate against TlsCAFile
    // (PEM; the system's CAs when empty) or, when TlsFingerprint is set (the
    // certificate's SHA-256, 64 hex digits, colons allowed; anything else is
    // InvalidArgument), accepts exactly that certificate. A server that fails
    // the check ends the attempt with Disconnected("TLS: " + the reason).
    bool TCPTls() const;
    void setTCPTls(bool value);
    bool TCP_Manager_Tls() const;
    void setTCP_Manager_Tls(bool value);
    QString TlsCAFile() const;
    void setTlsCAFile(const QString &value);
    QString TlsFingerprint() const;
    void setTlsFingerprint(const QString &value);
    // Why a TLS client could not use this CA file and fingerprint (the file
    // unreadable or without a PEM certificate, the fingerprint malformed), or
    // empty when it can; checked at once, without connecting.
    static QString tlsClientProblem(const QString &caFile, const QString &fingerprint);
    // Counters of the robot channel since the control was created.
    robotlink::LinkStatistics linkStatistics() const;
    // True while the robot channel, ended without the host asking, waits for
    // its next attempt: a host that looks once the loss's events have run
    // knows whether the control carries on or has given up.
    bool reconnectPending() const;
    // For tests: multiplies the back-off delays and the 10 s period, so that
    // real attempts can be watched without waiting seconds. 1 in normal use.
    void setReconnectTimeScale(double scale);

    // Saved properties: the 102 entries, in their fixed order. Initialising and loading
    // fill the members only: nothing is forwarded and no change is signalled.
    // A load stops with a ControlError at the first value it cannot convert.
    void initProperties();
    void loadProperties(robotlink::PropertyBag &bag);
    void saveProperties(robotlink::PropertyBag &bag) const;

signals:
    void RotateImageEvent(const QString &RotateName);
    void ImageFileNotReceived();
    void DigitalZoomStatus(qint16 StatusError, const QString &StatusMsg);
    void DigitalZoomCompleted(const QString &FileName);
    void ImageDetectionArrived(qint16 xaxis1, qint16 yaxis1, qint32 ThreshMax, qint32 DetectedTotal);
    void ExtraCommandImageSend(const QByteArray &image_str);
    void ExtraCommandOutput(const QByteArray &output_str);
    void ExtraCommandUpdate(const QByteArray &update_str);
    void JoystickTriggered(qint32 xaxis, qint32 yaxis, qint32 zaxis, qint16 button);
    void ImageFileIncomming(const QByteArray &imagebufferjustreceived, qint32 image_buffer_received,
                            qint32 image_total_file_size);
    void ManagerConnecting(const QString &msg1);
    void ManagerConnected(const QString &msg1);
    void DataArrived(const QByteArray &buff1);
    void SecurityValidated(const QString &msg1);
    void PasswordVerified(const QString &msg1);
    void Rejected(const QString &msg1);
    void Disconnected(const QString &msg1);
    void PortDataArrived(qint16 data1);
    void ConfigurationArrived(const QByteArray &configstr);
    void MaxDevArrived(qint16 devmax);
    void ImageFileReceived(const QString &filename1, const QByteArray &imagebuffer);
    void ImageFileReceivedwithError(const QString &filename1, const QByteArray &imagebuffer);
    void Connected(const QString &msg1, const QString &ipst);

    // Raised after every property put, under the property's own name.
    void propertyChanged(const QString &name);
    // A member called from the event loop (a queued connection,
    // QMetaObject::invokeMethod with Qt::QueuedConnection, invokeMemberQueued)
    // failed. member is empty when the call did not name it (a queued
    // meta-call of Qt's own); message is the failure's text.
    void callFailed(const QString &member, const QString &message);

    // A channel that ended is connected again after delayMs; attempt counts
    // from 1 after each loss. Robot channel and management channel alike.
    void Reconnecting(qint32 attempt, qint32 delayMs);
    // The reply to a request (its code, as pendingReply()) did not come within ReplyTimeout.
    void ReplyTimedOut(qint16 code);

protected:
    // The one place where the event loop delivers queued meta-calls: their
    // failures become callFailed instead of leaving the event loop.
    bool event(QEvent *e) override;

private slots:
    // Tick handlers of the two timers: the image reception's watchdog and the
    // joystick poll.
    void imageWatchdogTick();
    void joystickPollTick();

private:
    friend class TarvexPrivate;
    std::unique_ptr<TarvexPrivate> d;
};

#undef TARVEX_SLOT_ACCESSORS
#undef TARVEX_SLOT_PROPERTIES
#undef TARVEX_FOR_EACH_SLOT
