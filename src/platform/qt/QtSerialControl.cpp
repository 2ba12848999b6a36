#include "platform/qt/QtSerialControl.h"

#include "platform/SerialFault.h"

#ifdef Q_OS_UNIX
#include <poll.h>
#include <sys/ioctl.h>
#endif

namespace arvo {

QtSerialControl::QtSerialControl(PortDirectory& directory, bool receiveEvent, QObject* parent)
    : SerialControl(parent), directory_(directory) {
    connect(&serial_, &QSerialPort::errorOccurred, this, &QtSerialControl::OnError);
    if (receiveEvent) {
        connect(&serial_, &QSerialPort::readyRead, this,
                [this] { emit OnComm(kCommEventReceive); });
    }
}

QtSerialControl::~QtSerialControl() {
    Close();
}

void QtSerialControl::Open() {
    if (serial_.isOpen())
        throw SerialFault("port already open");
    directory_.Invalidate();
    const auto device = directory_.Find(CommPort());
    if (!device)
        throw SerialFault("no such port: " + std::to_string(CommPort()));
    serial_.setPortName(device->path);
    // Set before opening, so that the port is configured as it opens.
    serial_.setBaudRate(QSerialPort::Baud115200);
    serial_.setDataBits(QSerialPort::Data8);
    serial_.setParity(QSerialPort::NoParity);
    serial_.setStopBits(QSerialPort::OneStop);
    serial_.setFlowControl(QSerialPort::NoFlowControl);
    if (!serial_.open(QIODevice::ReadWrite)) {
        const std::string why = "cannot open " + device->path.toStdString() + ": " +
                                serial_.errorString().toStdString();
        // QSerialPort gives both "permission denied" and "busy" as a permission error.
        const bool refused = serial_.error() == QSerialPort::PermissionError;
        serial_.clearError();
        if (refused) {
            if (auto refusal = directory_.WhyRefused(CommPort(), true))
                throw SerialRefused(why, *refusal);
        }
        throw SerialFault(why);
    }
    LowerRequestToSend();
}

void QtSerialControl::LowerRequestToSend() {
#ifdef Q_OS_UNIX
    // The system raises RTS as it opens a line; lower it on the descriptor before anything
    // else happens on the port. A pseudo-terminal has no modem lines and refuses the request,
    // which is harmless.
    const int rts = TIOCM_RTS;
    ::ioctl(static_cast<int>(serial_.handle()), TIOCMBIC, &rts);
#else
    serial_.setRequestToSend(false);
    serial_.clearError();
#endif
}

void QtSerialControl::Close() {
    if (serial_.isOpen())
        serial_.close();
    serial_.clearError();
}

void QtSerialControl::Output(const QByteArray& data) {
    if (!serial_.isOpen())
        throw SerialFault("write to a closed port");
    if (serial_.write(data) != data.size())
        throw SerialFault("write refused: " + serial_.errorString().toStdString());
    // Hand the bytes to the device now rather than at the next turn of the event loop.
    serial_.flush();
    if (!serial_.isOpen())
        throw SerialFault("port lost while writing");
}

QByteArray QtSerialControl::Input() {
    return serial_.isOpen() ? serial_.readAll() : QByteArray();
}

int QtSerialControl::InBufferCount() const {
    return serial_.isOpen() ? static_cast<int>(serial_.bytesAvailable()) : 0;
}

void QtSerialControl::DiscardInput() {
    if (!serial_.isOpen())
        return;
    // Both what QSerialPort has read already and what the system still holds for it.
    serial_.clear(QSerialPort::Input);
    serial_.clearError();
}

QString QtSerialControl::DeviceName() {
    const auto device = directory_.Find(CommPort());
    if (!device)
        throw SerialFault("no such port: " + std::to_string(CommPort()));
    return device->deviceName;
}

bool QtSerialControl::HungUp() const {
    if (!serial_.isOpen())
        return true;
#ifdef Q_OS_UNIX
    pollfd fd{static_cast<int>(serial_.handle()), POLLIN | POLLOUT, 0};
    if (::poll(&fd, 1, 0) < 0)
        return false;
    return (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
    return false;
#endif
}

void QtSerialControl::OnError(QSerialPort::SerialPortError error) {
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
        // the port is closed as soon as QSerialPort has left its own handler.
        if (serial_.isOpen() && !closePending_) {
            closePending_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    closePending_ = false;
                    Close();
                },
                Qt::QueuedConnection);
        }
        break;
    default:
        break;
    }
}

} // namespace arvo
