#include "platform/KeyInjector.h"

namespace arvo {

namespace {

// For builds on a desktop without a way to inject keys: the program runs, and typing does
// nothing.
class NoKeyInjector final : public KeyInjector {
public:
    bool Available() const override { return false; }
    QString UnavailableReason() const override {
        return QStringLiteral("This build of the program cannot type keys into other "
                              "programs.");
    }
    bool FocusReachable() override { return false; }
    QString FocusUnreachableReason() const override { return UnavailableReason(); }
    bool TypeCharacter(unsigned char) override { return false; }
    bool PressKey(unsigned char) override { return false; }
};

} // namespace

std::unique_ptr<KeyInjector> MakeKeyInjector() {
    return std::make_unique<NoKeyInjector>();
}

} // namespace arvo
