#pragma once

#include "platform/PortDirectory.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>

namespace arvo {

// One serial port control: a port number, open/close, byte-exact writes and reads, the
// receive event and the port's status, over QSerialPort. Every port is opened at 115200 baud,
// no parity, 8 data bits, 1 stop bit, with RTS not asserted.
class SerialControl : public QObject {
    Q_OBJECT
public:
    static constexpr int kCommEventReceive = 2;

    // receiveEvent: raise OnComm as soon as one byte waits (the session port); otherwise the
    // owner polls InBufferCount.
    SerialControl(PortDirectory& directory, bool receiveEvent, QObject* parent = nullptr);
    ~SerialControl() override;

    void SetCommPort(int port) { port_ = port; }
    int CommPort() const { return port_; }

    void Open();  // throws SerialFault
    void Close(); // closing a closed port does nothing
    bool IsOpen() const { return serial_.isOpen(); }

    // Sends every byte of data, in order, as one write. Throws SerialFault on a closed port.
    void Output(const QByteArray& data);
    // Every byte waiting, in order of arrival; removes them from the receive buffer.
    QByteArray Input();
    int InBufferCount() const;

    // The device description of the current port; throws SerialFault when there is none.
    QString DeviceName();
    // 0: present and free to probe; 1: present but held elsewhere; 2: no such port.
    int PortStatus(int port) { return directory_.PortStatus(port); }

signals:
    void OnComm(int commEvent);
    // The device went away under an open port (pulled, or the far end of a pty closed); the
    // port has already been closed.
    void Lost();

private:
    void OnError(QSerialPort::SerialPortError error);
    bool HungUp() const;

    PortDirectory& directory_;
    QSerialPort serial_;
    bool receiveEvent_;
    int port_ = 0;
    bool closePending_ = false;
};

} // namespace arvo
