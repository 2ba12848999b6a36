#pragma once

#include "platform/PortDirectory.h"
#include "platform/SerialControl.h"

#include <QSerialPort>

namespace arvo {

// The serial control over QSerialPort; ports are found through the port directory.
class QtSerialControl final : public SerialControl {
    Q_OBJECT
public:
    // receiveEvent: raise OnComm as soon as one byte waits (the session port); otherwise the
    // owner polls InBufferCount.
    QtSerialControl(PortDirectory& directory, bool receiveEvent, QObject* parent = nullptr);
    ~QtSerialControl() override;

    void Open() override;
    void Close() override;
    bool IsOpen() const override { return serial_.isOpen(); }
    void Output(const QByteArray& data) override;
    QByteArray Input() override;
    int InBufferCount() const override;
    void DiscardInput() override;
    QString DeviceName() override;
    int PortStatus(int port) override { return directory_.PortStatus(port); }
    std::optional<PortDirectory::Refusal> WhyRefused(int port) override {
        return directory_.WhyRefused(port);
    }

private:
    void OnError(QSerialPort::SerialPortError error);
    bool HungUp() const;
    void LowerRequestToSend();

    PortDirectory& directory_;
    QSerialPort serial_;
    bool closePending_ = false;
};

} // namespace arvo
