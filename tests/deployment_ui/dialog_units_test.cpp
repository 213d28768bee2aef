// Dialog units follow the dialog font, and the dialogs are as large as their units say.

#include "platform/ui/dialog_units.h"

#include "deployment/ui/lane_edit_dlg.h"
#include "deployment/ui/lane_setup_dlg.h"
#include "deployment/ui/setup_params_dlg.h"
#include "tests/deployment_ui/dialog_support.h"

#include <QApplication>
#include <QFontMetrics>

#include <cmath>

TEST(DialogUnits, AUnitIsAQuarterOfTheAverageLetterWidthAndAnEighthOfTheLineHeight) {
    for (int pixels : {10, 13, 20, 31}) {
        QFont font = QApplication::font();
        font.setPixelSize(pixels);
        const CDialogUnits units(font);
        const QFontMetrics metrics(font);
        const double average = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0;
        EXPECT_LE(std::abs(units.BaseX() - average), 1.0) << pixels;
        EXPECT_EQ(units.BaseY(), metrics.height()) << pixels;
        // 4 horizontal units are one average letter, 8 vertical ones a line; halves round away from 0.
        EXPECT_EQ(units.X(4), units.BaseX());
        EXPECT_EQ(units.Y(8), units.BaseY());
        EXPECT_EQ(units.X(2), (units.BaseX() + 1) / 2);
        EXPECT_EQ(units.X(0), 0);
        // Each edge is mapped on its own, so controls placed side by side in units meet in pixels.
        const QRect left = units.Rect(7, 9, 51, 13);
        const QRect right = units.Rect(58, 9, 51, 13);
        EXPECT_EQ(left.right() + 1, right.left()) << pixels;
        EXPECT_EQ(left.bottom() + 1, units.Y(22)) << pixels;
    }
}

TEST(DialogUnits, TheDialogsTakeTheirSizesFromTheirUnits) {
    const dialog_test::CStoredSet stored(dialog_test::ParamsWith({{12, "0"}}));
    CSetupParamsDlg setup;
    CLaneSetupDlg lanes;
    CLaneEditDlg edit;
    const std::pair<QDialog*, QSize> dialogs[] = {
        {&setup, CDialogUnits(setup.font()).Size(427, 186)},
        {&lanes, CDialogUnits(lanes.font()).Size(326, 138)},
        {&edit, CDialogUnits(edit.font()).Size(186, 89)},
    };
    for (const auto& [dialog, size] : dialogs) {
        EXPECT_EQ(dialog->size(), size) << dialog->windowTitle().toStdString();
        EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize()) << "fixed, as a dialog is";
        // Every control lies inside the dialog.
        for (const QWidget* control : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (control->isWindow()) continue;
            EXPECT_TRUE(QRect(QPoint(0, 0), size).contains(control->geometry()))
                << dialog->windowTitle().toStdString() << " " << control->objectName().toStdString();
        }
    }
}
