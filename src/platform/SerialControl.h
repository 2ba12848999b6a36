#pragma once

#include "platform/PortDirectory.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace arvo {

// One serial port control: a port number, open and close, byte-exact writes and reads, the
// receive event and the status of a port. Every port is opened at 115200 baud, no parity,
// 8 data bits, 1 stop bit, with RTS not asserted. Operations the port refuses throw SerialFault.
class SerialControl : public QObject {
    Q_OBJECT
public:
    static constexpr int kCommEventReceive = 2;

    using QObject::QObject;
    ~SerialControl() override = default;

    void SetCommPort(int port) { port_ = port; }
    int CommPort() const { return port_; }

    // Opens the port set last; throws SerialFault when it is busy, gone or not a port.
    virtual void Open() = 0;
    // Closing a closed port does nothing.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    // Sends every byte of data, in order, as one write. Throws SerialFault on a closed port or
    // one that has vanished.
    virtual void Output(const QByteArray& data) = 0;
    // Every byte waiting, in order of arrival; removes them from the receive buffer.
    virtual QByteArray Input() = 0;
    virtual int InBufferCount() const = 0;
    // Drops every byte that has arrived and not been read, also those the system still holds.
    virtual void DiscardInput() = 0;

    // The device description of the current port; throws SerialFault when there is none.
    virtual QString DeviceName() = 0;
    // 0: present and free to probe; 1: present but not to be probed; 2: no such port.
    virtual int PortStatus(int port) = 0;
    // Why a port that is present (status 1) may not be opened; nothing when it may be, or the
    // reason is not known.
    virtual std::optional<PortDirectory::Refusal> WhyRefused(int port) {
        Q_UNUSED(port);
        return std::nullopt;
    }

signals:
    // Raised on a control made with the receive event when bytes are waiting; commEvent is
    // kCommEventReceive.
    void OnComm(int commEvent);

private:
    int port_ = 0;
};

} // namespace arvo
