// Another application with a focused text field, in a process of its own, as the keyboard wedge
// meets it on a desktop: keys that reach it did not reach the program under test, whose windows
// never receive typed numbers. It reports on standard output, one line per event:
//   ready                                  the window is shown
//   active | inactive                      after "activate": whether it got the focus
//   key P|R <qt key> <modifiers> <ns> <text hex> <field hex>
// where <ns> is the steady clock (CLOCK_MONOTONIC) at the event, comparable with the test's,
// and <field hex> the field's whole text (a press is handled after it is reported, so its key
// shows from the release on). It reads commands on standard input:
// "activate" (take the keyboard focus), "clear" (empty the field and answer "cleared").
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <unistd.h>

// Takes the keyboard focus for the window, as a click would.
void TakeFocus(unsigned long window);

namespace {

void Say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Form : public QWidget {
public:
    Form() {
        setWindowTitle(QStringLiteral("Practice form"));
        edit = new QLineEdit(this);
        (new QVBoxLayout(this))->addWidget(edit);
        edit->installEventFilter(this);
        resize(400, 80);
    }

    QLineEdit* edit;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool press = event->type() == QEvent::KeyPress;
        if (press || event->type() == QEvent::KeyRelease) {
            const qint64 ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
            const auto* k = static_cast<QKeyEvent*>(event);
            Say("key " + QByteArray(press ? "P " : "R ") + QByteArray::number(k->key()) + ' ' +
                QByteArray::number(int(k->modifiers())) + ' ' + QByteArray::number(ns) + ' ' +
                k->text().toUtf8().toHex() + " x" + edit->text().toUtf8().toHex());
        }
        return QWidget::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Form form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    Say("ready");

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &form, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray command = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (command == "activate") {
                // As a click would: the focus is taken now. Qt's own request carries the time
                // of the last event this program saw, and the server ignores it when another
                // program has taken the focus since.
                TakeFocus(form.winId());
                form.activateWindow();
                const bool active = QTest::qWaitForWindowActive(&form);
                form.edit->setFocus();
                Say(active && QTest::qWaitFor([&] { return form.edit->hasFocus(); }) ? "active"
                                                                                     : "inactive");
            } else if (command == "clear") {
                form.edit->clear();
                Say("cleared");
            }
        }
    });
    return app.exec();
}

// Xlib's macros (KeyPress, ...) would clash with Qt's names above.
#include <X11/Xlib.h>

void TakeFocus(unsigned long window) {
    if (Display* display = XOpenDisplay(nullptr)) {
        XRaiseWindow(display, window);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XCloseDisplay(display);
    }
}
