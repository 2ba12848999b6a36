#include "wedge/WedgeSetupDialog.h"

#include "wedge/WedgeSetup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace arvo::wedge {

namespace {

// A small keyboard with its Enter key picked out: the key the end character usually is.
QPixmap KeyboardPicture(qreal dpr) {
    const QSize size(64, 44);
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x4a, 0x55, 0x68), 1.5));
    p.setBrush(QColor(0xe9, 0xee, 0xf5));
    p.drawRoundedRect(QRectF(1.5, 4.5, 61, 38), 5, 5);
    p.setPen(Qt::NoPen);
    const QColor key(0xff, 0xff, 0xff);
    const QColor keyEdge(0x9a, 0xa6, 0xb8);
    const auto drawKey = [&](const QRectF& r, const QColor& face) {
        p.setBrush(keyEdge);
        p.drawRoundedRect(r.translated(0, 1), 1.5, 1.5);
        p.setBrush(face);
        p.drawRoundedRect(r, 1.5, 1.5);
    };
    for (int row = 0; row < 3; ++row) {
        const qreal y = 9 + row * 8.5;
        const qreal indent = row * 2.5;
        const int keys = row == 0 ? 8 : 7;
        for (int k = 0; k < keys; ++k)
            drawKey(QRectF(6 + indent + k * 6.2, y, 5, 6), key);
    }
    drawKey(QRectF(14, 34.5, 30, 5), key);
    // Enter, in the program's blue.
    QPainterPath enter;
    enter.addRoundedRect(QRectF(52.5, 9, 5.5, 14.5), 1.5, 1.5);
    enter.addRoundedRect(QRectF(49, 17.5, 9, 6), 1.5, 1.5);
    p.setBrush(QColor(0x1f, 0x6f, 0xb2));
    p.drawPath(enter.simplified());
    return pixmap;
}

} // namespace

WedgeSetupDialog::WedgeSetupDialog(ProgramState& state, QWidget* parent)
    : QDialog(parent), state_(state) {
    setObjectName(QStringLiteral("frmWedge"));
    setWindowTitle(QStringLiteral("Keyboard Wedge Setup"));
    setModal(true);

    Image3 = new QLabel(this);
    Image3->setObjectName(QStringLiteral("Image3"));
    Image3->setPixmap(KeyboardPicture(devicePixelRatioF()));
    Image3->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    Label1 = new QLabel(QStringLiteral("Wedge end character code"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Text1 = new QLineEdit(QString::number(state_.WedgeEndCode), this);
    Text1->setObjectName(QStringLiteral("Text1"));
    Label1->setBuddy(Text1);
    Text1->selectAll();

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    connect(OKButton, &QPushButton::clicked, this, &WedgeSetupDialog::OKButton_Click);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto* entry = new QVBoxLayout;
    entry->addWidget(Label1);
    entry->addWidget(Text1);
    entry->addStretch(1);
    auto* top = new QHBoxLayout;
    top->setSpacing(16);
    top->addWidget(Image3);
    top->addLayout(entry, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    Text1->setMinimumWidth(180);
}

void WedgeSetupDialog::OKButton_Click() {
    SaveWedgeEnd(state_, Text1->text());
    accept();
}

} // namespace arvo::wedge
