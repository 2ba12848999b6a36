/*
 * A modal dialog for the wedge end character. It shows a drawn keyboard picture beside a field
 * that starts with the current WedgeEndCode. OK hands the field's text to SaveWedgeEnd and closes
 * with accept, so an unusable entry is still accepted and becomes 13. Cancel rejects and leaves
 * the code unchanged.
 */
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
    // The pixmap is allocated in device pixels and then given the ratio, so the drawing below
    // works in 64 by 44 logical units and stays sharp on high-density screens.
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3c, 0x47, 0x58));
    p.drawRoundedRect(QRectF(1, 4, 62, 38), 5, 5);
    p.setBrush(QColor(0xf4, 0xf6, 0xf9));
    // Three rows of letter keys, each row set in a little further, then the space bar.
    for (int row = 0; row < 3; ++row) {
        for (int k = 0; k < 6; ++k)
            p.drawRoundedRect(QRectF(5 + row * 2 + k * 7, 8 + row * 8, 5.5, 6), 1.2, 1.2);
    }
    p.drawRoundedRect(QRectF(14, 33, 28, 5), 1.2, 1.2);
    // Enter, in the program's blue.
    QPainterPath enter;
    enter.addRoundedRect(QRectF(53, 8, 6, 14), 1.2, 1.2);
    enter.addRoundedRect(QRectF(48, 16, 11, 6), 1.2, 1.2);
    p.setBrush(QColor(0x4d, 0xa3, 0xf0));
    // The two rectangles overlap, and a path fills with the odd-even rule by default, which would
    // leave the overlap as a hole; simplified() merges them into one L-shaped outline.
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
    // Uses the ratio of the screen the dialog is on when it is built; moving to another screen
    // later does not redraw the picture.
    Image3->setPixmap(KeyboardPicture(devicePixelRatioF()));
    Image3->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    Label1 = new QLabel(QStringLiteral("Wedge end character code"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Text1 = new QLineEdit(QString::number(state_.WedgeEndCode), this);
    Text1->setObjectName(QStringLiteral("Text1"));
    Label1->setBuddy(Text1);
    // The whole entry starts selected, so typing a new code replaces the old one instead of adding
    // to it.
    Text1->selectAll();

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    // As the default button, OK is pressed when Enter is typed in the field.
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
    // The dialog takes the layout's size and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    Text1->setMinimumWidth(180);
}

void WedgeSetupDialog::OKButton_Click() {
    SaveWedgeEnd(state_, Text1->text());
    accept();
}

} // namespace arvo::wedge
