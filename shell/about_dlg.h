#pragma once
// The About box: the product's pictures, its version and the maker's line, blue on white.

#include <QDialog>

class QLabel;

class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    QLabel* MakerLine() const { return m_pMaker; }
    QLabel* VersionLine() const { return m_pVersion; }

private:
    QLabel* m_pMaker = nullptr;
    QLabel* m_pVersion = nullptr;
};
