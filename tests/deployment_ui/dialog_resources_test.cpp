// Every control of the setup dialog and the two lane dialogs: id, kind, text, enabled, echo mode,
// horizontal alignment and place in dialog units.

#include "deployment/ui/lane_edit_dlg.h"
#include "deployment/ui/lane_setup_dlg.h"
#include "deployment/ui/setup_params_dlg.h"

#include "deployment/ui/dialog_controls.h"
#include "tests/deployment_ui/dialog_support.h"
#include "tests/support/current_folder.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>
#include <string>
#include <vector>

using dialog_test::Control;
using dialog_test::CStoredSet;
using dialog_test::ParamsWith;

namespace {

// Checks the controls of three freshly built dialogs against tables of expected rows, with places
// converted from dialog units to pixels by the dialog's own font. ExpectControls gathers a
// dialog's direct children, uses KindOf to keep the kinds it knows, pairs them with the rows and
// compares kind, text, state and geometry. The setup dialog is compared before OnInitDialog runs,
// so its table describes the dialog as constructed, and the fonts that OnInitDialog sets are
// checked afterwards. The two tests whose dialogs are built over a stored set attach that set
// first.
enum class EKind { Group, Label, Edit, Check, Button, List };

// Gives the word used both in the failure trace and in the comparison of kinds. The switch has no
// default label, so a compiler that checks enum switches can point out a new EKind that lacks a
// word; "?" is left for a value outside the enum.
const char* KindName(EKind kind) {
    switch (kind) {
        case EKind::Group: return "group";
        case EKind::Label: return "label";
        case EKind::Edit: return "edit";
        case EKind::Check: return "check box";
        case EKind::Button: return "button";
        case EKind::List: return "list";
    }
    return "?";
}

// One control as the resource table gives it. Id 0: a control without an id (labels, groups).
struct SControl {
    // The rows are filled by position, so the order of these members is part of the tables'
    // format. An edit that needs an alignment has to state its echo mode first, as the Max Lanes
    // edit does with kPlain, Qt::AlignRight.
    int id;
    EKind kind;
    const char* text;  // an edit's and a list's text is their content: not compared
    bool enabled;
    // In dialog units, relative to the dialog; ExpectControls turns them into pixels.
    int x, y, width, height;
    QLineEdit::EchoMode echo = QLineEdit::Normal;  // edits only
    Qt::Alignment alignment = Qt::AlignLeft;       // labels and edits only
};

// Finds the kind by trying each Qt class in turn. The classes do not derive from one another, so
// the order of the tests does not matter. For any other widget it returns false and leaves kind
// untouched, which is how ExpectControls passes over children that the tables do not describe.
bool KindOf(const QWidget* widget, EKind& kind) {
    if (qobject_cast<const QGroupBox*>(widget)) {
        kind = EKind::Group;
    } else if (qobject_cast<const QCheckBox*>(widget)) {
        kind = EKind::Check;
    } else if (qobject_cast<const QPushButton*>(widget)) {
        kind = EKind::Button;
    } else if (qobject_cast<const QLineEdit*>(widget)) {
        kind = EKind::Edit;
    } else if (qobject_cast<const QLabel*>(widget)) {
        kind = EKind::Label;
    } else if (qobject_cast<const QTableWidget*>(widget)) {
        kind = EKind::List;
    } else {
        return false;
    }
    return true;
}

// The casts are unchecked, so kind must be the one KindOf gave for this same widget. Check boxes
// and push buttons share QAbstractButton, which holds their text. Edits and lists yield an empty
// string, which equals the "" in their rows whatever they contain.
QString TextOf(const QWidget* widget, EKind kind) {
    switch (kind) {
        case EKind::Group: return static_cast<const QGroupBox*>(widget)->title();
        case EKind::Label: return static_cast<const QLabel*>(widget)->text();
        case EKind::Check:
        case EKind::Button: return static_cast<const QAbstractButton*>(widget)->text();
        case EKind::Edit:
        case EKind::List: return {};
    }
    return {};
}

// Comparing rectangles as text makes a failure print both in readable form: a QRect at 10, 12
// sized 80 by 20 becomes "10, 12; 80 by 20 pixels".
std::string PixelsText(const QRect& rect) {
    return std::to_string(rect.x()) + ", " + std::to_string(rect.y()) + "; " + std::to_string(rect.width()) + " by " +
           std::to_string(rect.height()) + " pixels";
}

// The dialog's controls against the table: each entry finds its control (by its id, or without one by
// its kind and text), and every control of the dialog is one entry's.
void ExpectControls(const QDialog& dialog, const std::vector<SControl>& expected) {
    const CDialogUnits units(dialog.font());
    std::vector<const QWidget*> controls;
    // Direct children only: a table widget's own headers and viewport would otherwise be searched
    // too. It also means that a control has to be a child of the dialog itself, not of the group
    // box drawn around it.
    for (const QWidget* child : dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        EKind kind{};
        if (KindOf(child, kind)) controls.push_back(child);
    }
    // Equal counts, together with the check below that no control is matched twice, make the
    // pairing one to one. An extra control in the dialog shows up here, since no row would ask for
    // it.
    EXPECT_EQ(controls.size(), expected.size()) << dialog.windowTitle().toStdString() << ": controls in all";
    std::vector<const QWidget*> matched;
    for (const SControl& want : expected) {
        SCOPED_TRACE(std::string(KindName(want.kind)) + " " + std::to_string(want.id) + " \"" + want.text + "\"");
        const QWidget* control = nullptr;
        for (const QWidget* candidate : controls) {
            EKind kind{};
            (void)KindOf(candidate, kind);
            // A row with an id matches on the object name alone, so a control of the wrong kind is
            // still found and then reported as such below. A row with id 0 accepts only a control
            // with an empty object name, so a label that was given an id does not satisfy it.
            const bool same = want.id != 0 ? candidate->objectName() == ControlName(want.id)
                                           : candidate->objectName().isEmpty() && kind == want.kind &&
                                                 TextOf(candidate, kind).toStdString() == want.text;
            // The search does not stop at the first match, so the last one wins. Two unnamed
            // labels with the same text would both resolve to the later one, and the second row
            // would fail the duplicate check.
            if (same) control = candidate;
        }
        // The pointer is used from here on. A failed ASSERT leaves this function but not the
        // calling test, so the later rows go unchecked while the test itself goes on.
        ASSERT_NE(control, nullptr) << "no such control";
        EXPECT_EQ(std::count(matched.begin(), matched.end(), control), 0) << "one control for two entries";
        matched.push_back(control);
        EKind kind{};
        ASSERT_TRUE(KindOf(control, kind));
        // One side is a std::string so that the characters are compared and not two pointers.
        EXPECT_EQ(KindName(kind), std::string(KindName(want.kind)));
        EXPECT_EQ(TextOf(control, kind).toStdString(), want.text);
        EXPECT_EQ(control->isEnabled(), want.enabled);
        const QRect place = units.Rect(want.x, want.y, want.width, want.height);
        EXPECT_EQ(PixelsText(control->geometry()), PixelsText(place))
            << "place in dialog units " << want.x << ", " << want.y << "; " << want.width << " by " << want.height;
        if (const auto* edit = qobject_cast<const QLineEdit*>(control)) {
            EXPECT_EQ(edit->echoMode(), want.echo);
            // The mask drops the vertical bits. Without it a control aligned left and centred
            // vertically would not equal Qt::AlignLeft.
            EXPECT_EQ(edit->alignment() & Qt::AlignHorizontal_Mask, want.alignment);
        } else if (const auto* label = qobject_cast<const QLabel*>(control)) {
            EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, want.alignment);
        }
    }
}

constexpr QLineEdit::EchoMode kPlain = QLineEdit::Normal;
constexpr QLineEdit::EchoMode kMasked = QLineEdit::Password;

class DialogResourcesTest : public ::testing::Test {
protected:
    // Google Test builds a new fixture for each test, so this member exists before the test's
    // store and dialog and is destroyed after them.
    InTempCurrentFolder m_folder;
};

}  // namespace

TEST_F(DialogResourcesTest, TheSetupDialog) {
    // Declared before the dialog, so the store is attached when the dialog's constructor runs and
    // its medium outlives the dialog.
    const CStoredSet stored(ParamsWith({}));
    CSetupParamsDlg dialog;
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Setup Quenfold Parameters");
    const CDialogUnits units(dialog.font());
    // The size leaves a margin of 7 units: the right-hand group ends at 220 + 200 = 420 and the OK
    // button at 165 + 14 = 179, which gives 427 by 186.
    EXPECT_EQ(dialog.size(), units.Size(427, 186));
    // The edits and check boxes are all expected disabled and the buttons enabled, which is their
    // state before OnInitDialog.
    ExpectControls(dialog, {
                               {0, EKind::Group, "Brackmoore Merchant Information", true, 7, 7, 205, 104},
                               {0, EKind::Label, "Domain", true, 15, 24, 62, 8},
                               {IDC_SETUP_DOMAIN, EKind::Edit, "", false, 80, 22, 124, 14, kPlain},
                               {0, EKind::Label, "Profile ID", true, 15, 45, 62, 8},
                               {IDC_SETUP_PROFILE_ID, EKind::Edit, "", false, 80, 43, 124, 14, kPlain},
                               {0, EKind::Label, "Password", true, 15, 66, 62, 8},
                               {IDC_SETUP_PROCESSOR_PASSWORD, EKind::Edit, "", false, 80, 64, 124, 14, kMasked},
                               {0, EKind::Label, "Seller Profile ID", true, 15, 87, 62, 8},
                               {IDC_SETUP_SELLER_PROFILE_ID, EKind::Edit, "", false, 80, 85, 124, 14, kPlain},
                               {0, EKind::Group, "Advanced Settings", true, 220, 7, 200, 104},
                               {IDC_SETUP_USE_PASSWORD, EKind::Check, "Use Client / Server Password", false, 228, 21,
                                180, 10},
                               {IDC_SETUP_CLIENT_PASSWORD, EKind::Edit, "", false, 240, 34, 124, 14, kMasked},
                               {IDC_SETUP_NO_CONNECT, EKind::Check, "Do Not Connect to Host on Startup", false, 228, 56,
                                180, 10},
                               {IDC_SETUP_VERIFY, EKind::Check, "Verify SSL Certificate", false, 228, 72, 180, 10},
                               {IDC_SETUP_TRAY, EKind::Check, "Go To System Tray when Minimized.", false, 228, 88, 180,
                                10},
                               {0, EKind::Group, "Administrative", true, 7, 118, 205, 40},
                               {0, EKind::Label, "Max Lanes", true, 15, 136, 50, 8},
                               {IDC_SETUP_NUMBER_OF_LANES, EKind::Edit, "", false, 80, 134, 40, 14, kPlain,
                                Qt::AlignRight},
                               {IDC_SETUP_LANE_SETUP, EKind::Button, "Lane Setup", true, 132, 134, 72, 14},
                               {IDC_SETUP_LOAD_PARAMETERS, EKind::Button, "Load New Parameters", true, 220, 134, 100,
                                14},
                               {IDOK, EKind::Button, "OK", true, 370, 165, 50, 14},
                           });

    // The merchant edits take their own font once the dialog is initialised; the others keep the
    // dialog's.
    ASSERT_TRUE(dialog.OnInitDialog());
    for (int id : {IDC_SETUP_SELLER_PROFILE_ID, IDC_SETUP_PROFILE_ID, IDC_SETUP_DOMAIN, IDC_SETUP_PROCESSOR_PASSWORD}) {
        const QFont font = Control<QLineEdit>(&dialog, id)->font();
        // QFont::family() returns the family that was asked for, so this holds even where the font
        // is not installed and Qt substitutes another.
        EXPECT_EQ(font.family().toStdString(), "MS Sans Serif") << id;
        EXPECT_LE(font.pixelSize(), 18) << id;
        // Measures the font that is really used, whose line height can exceed its pixel size.
        EXPECT_LE(QFontMetrics(font).height(), 18) << id << ": a cell height of at most 18 pixels";
    }
    for (int id : {IDC_SETUP_CLIENT_PASSWORD, IDC_SETUP_NUMBER_OF_LANES}) {
        EXPECT_EQ(Control<QLineEdit>(&dialog, id)->font(), dialog.font()) << id;
    }
}

TEST_F(DialogResourcesTest, TheLaneSetupDialog) {
    const CStoredSet stored(ParamsWith({{12, "0"}}));
    CLaneSetupDlg dialog;
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Lane Setup");
    EXPECT_EQ(dialog.size(), CDialogUnits(dialog.font()).Size(326, 138));
    // The list's content is not compared, so the dialog is checked without OnInitDialog. The
    // buttons line up with the list: Cancel ends at 269 + 50 = 319, as the list does at 7 + 312.
    ExpectControls(dialog, {
                               {IDC_LANE_LIST, EKind::List, "", true, 7, 7, 312, 96},
                               {IDC_LANE_ADD, EKind::Button, "Add", false, 7, 109, 50, 14},
                               {IDC_LANE_DELETE, EKind::Button, "Delete", false, 61, 109, 50, 14},
                               {IDC_LANE_EDIT, EKind::Button, "Edit", true, 115, 109, 50, 14},
                               {IDOK, EKind::Button, "OK", true, 215, 109, 50, 14},
                               {IDCANCEL, EKind::Button, "Cancel", true, 269, 109, 50, 14},
                               {0, EKind::Label, "Add and Delete Functionality Now Handled Via KRDS Website.", true, 7,
                                127, 312, 8},
                           });
}

TEST_F(DialogResourcesTest, TheLaneEditDialog) {
    // This dialog is built without a stored set.
    CLaneEditDlg dialog;
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Lane Edit Dialog");
    EXPECT_EQ(dialog.size(), CDialogUnits(dialog.font()).Size(186, 89));
    // The lane id is shown but disabled; the description is the one edit open to typing.
    ExpectControls(dialog, {
                               {0, EKind::Label, "KRDS Lane ID", true, 7, 10, 60, 8},
                               {IDC_LANE_EDIT_ID, EKind::Edit, "", false, 72, 8, 50, 14, kPlain, Qt::AlignRight},
                               {0, EKind::Label, "Description", true, 7, 31, 60, 8},
                               {IDC_LANE_EDIT_DESCRIPTION, EKind::Edit, "", true, 72, 29, 107, 14, kPlain},
                               {IDOK, EKind::Button, "OK", true, 75, 68, 50, 14},
                               {IDCANCEL, EKind::Button, "Cancel", true, 129, 68, 50, 14},
                           });
}
