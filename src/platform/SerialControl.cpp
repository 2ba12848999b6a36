#include "platform/SerialControl.h"

#include "platform/SerialFault.h"

#include <poll.h>

namespace arvo {

SerialControl::SerialControl(PortDirectory& directory, bool receiveEvent, QObject* parent)
    : QObject(parent), directory_(directory), receiveEvent_(receiveEvent) {
    connect(&serial_, &QSerialPort::errorOccurred, this, &SerialControl::OnError);
    if (receiveEvent_) {
        connect(&serial_, &QSerialPort::readyRead, this,
                [this] { emit OnComm(kCommEventReceive); });
    }
}

SerialControl::~SerialControl() {
    Close();
}

void SerialControl::Open() {
    if (serial_.isOpen())
        throw SerialFault("port already open");
    directory_.Invalidate();
    const auto device = directory_.Find(port_);
    if (!device)
        throw SerialFault("no such port: " + std::to_string(port_));
    serial_.setPortName(device->path);
    serial_.setBaudRate(QSerialPort::Baud115200);
    serial_.setDataBits(QSerialPort::Data8);
    serial_.setParity(QSerialPort::NoParity);
    serial_.setStopBits(QSerialPort::OneStop);
    serial_.setFlowControl(QSerialPort::NoFlowControl);
    if (!serial_.open(QIODevice::ReadWrite)) {
        const std::string why = serial_.errorString().toStdString();
        serial_.clearError();
        throw SerialFault("cannot open " + device->path.toStdString() + ": " + why);
    }
    // Pseudo-terminals have no RTS line and refuse the request; that is no reason to fail.
    serial_.setRequestToSend(false);
    serial_.clearError();
}

void SerialControl::Close() {
    if (serial_.isOpen())
        serial_.close();
    serial_.clearError();
}

void SerialControl::Output(const QByteArray& data) {
    if (!serial_.isOpen())
        throw SerialFault("write to a closed port");
    if (serial_.write(data) != data.size())
        throw SerialFault("write refused: " + serial_.errorString().toStdString());
    // Hand the bytes to the device now rather than at the next turn of the event loop.
    serial_.flush();
    if (!serial_.isOpen())
        throw SerialFault("port lost while writing");
}

QByteArray SerialControl::Input() {
    return serial_.isOpen() ? serial_.readAll() : QByteArray();
}

int SerialControl::InBufferCount() const {
    return serial_.isOpen() ? static_cast<int>(serial_.bytesAvailable()) : 0;
}

QString SerialControl::DeviceName() {
    const auto device = directory_.Find(port_);
    if (!device)
        throw SerialFault("no such port: " + std::to_string(port_));
    return device->deviceName;
}

bool SerialControl::HungUp() const {
    if (!serial_.isOpen())
        return true;
    pollfd fd{static_cast<int>(serial_.handle()), POLLIN | POLLOUT, 0};
    if (::poll(&fd, 1, 0) < 0)
        return false;
    return (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void SerialControl::OnError(QSerialPort::SerialPortError error) {
    switch (error) {
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
        // QSerialPort also reports a read or write that merely had to wait (EAGAIN) this way;
        // only a line that has hung up means the device went away.
        if (!HungUp()) {
            serial_.clearError();
            break;
        }
        [[fallthrough]];
    case QSerialPort::ResourceError:
        // A vanished device keeps reporting the error for as long as the port stays open, so
        // the port is closed as soon as QSerialPort has left its own handler: the device is gone.
        if (serial_.isOpen() && !closePending_) {
            closePending_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    closePending_ = false;
                    if (serial_.isOpen()) {
                        serial_.close();
                        serial_.clearError();
                        emit Lost();
                    }
                },
                Qt::QueuedConnection);
        }
        break;
    default:
        break;
    }
}

} // namespace arvo
