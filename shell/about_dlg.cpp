/*
 * Builds the whole About box in its constructor: two pictures from the resources, two text lines
 * and an OK button, stacked in one column. Every widget has the dialog as its parent, which
 * deletes it, so the label pointers kept as members are valid only as long as the dialog.
 */
#include "shell/about_dlg.h"

#include "resources/resources.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About");
    // 235 x 198 dialog units at two pixels a unit.
    setFixedSize(470, 396);
    setAutoFillBackground(true);
    // The colours are set on a copy and take effect only with setPalette; the labels created below
    // inherit the blue text.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    setPalette(palette);

    auto* layout = new QVBoxLayout(this);
    auto* product = new QLabel(this);
    product->setPixmap(resources::AboutPicture(resources::IDB_ABOUT_PRODUCT));
    product->setAlignment(Qt::AlignCenter);
    auto* maker = new QLabel(this);
    maker->setPixmap(resources::AboutPicture(resources::IDB_ABOUT_MAKER));
    maker->setAlignment(Qt::AlignCenter);
    m_pMaker = new QLabel(resources::kAboutMakerLine, this);
    m_pMaker->setAlignment(Qt::AlignCenter);
    m_pVersion = new QLabel(resources::kAboutVersion, this);
    m_pVersion->setAlignment(Qt::AlignCenter);
    // Without this a QLabel guesses the format and could read text with markup characters as rich
    // text.
    for (QLabel* label : {m_pMaker, m_pVersion}) label->setTextFormat(Qt::PlainText);
    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    layout->addWidget(product);
    layout->addWidget(maker);
    layout->addWidget(m_pMaker);
    layout->addWidget(m_pVersion);
    layout->addWidget(ok, 0, Qt::AlignCenter);
}
