// The lane dialogs on Qt's offscreen platform: the list from key 12 and the lanes file, the edit of a
// description, and the limits of the edit dialog.

#include "deployment/ui/lane_edit_dlg.h"
#include "deployment/ui/lane_setup_dlg.h"

#include "tests/deployment_ui/dialog_support.h"
#include "tests/support/current_folder.h"
#include "tests/support/scripted_messages.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <sys/stat.h>

#include <filesystem>
#include <vector>

using dialog_test::Click;
using dialog_test::Control;
using dialog_test::CStoredSet;
using dialog_test::ParamsWith;
using dialog_test::WhenModal;

namespace {

using CRows = std::vector<std::pair<std::string, std::string>>;

// Drives the lane list and edit dialogs as an operator would and checks the rows, the message
// boxes and the lanes file left behind. Lane ids come from key 12 of the attached store and
// descriptions from the lanes file, so a test prepares both before it calls OnInitDialog. Rows
// reads the table back as id and description pairs and needs an item in both columns of each row.
// Message boxes are collected through CScriptedOperator. A click that opens the modal edit dialog
// does not return until that dialog closes, so WhenModal has to be armed first.
CRows Rows(const CLaneSetupDlg& dialog) {
    CRows rows;
    const QTableWidget* list = dialog.List();
    for (int row = 0; row < list->rowCount(); ++row) {
        rows.emplace_back(list->item(row, 0)->text().toStdString(), list->item(row, 1)->text().toStdString());
    }
    return rows;
}

class LaneDialogsTest : public ::testing::Test {
protected:
    InTempCurrentFolder m_folder;
};

}  // namespace

TEST_F(LaneDialogsTest, TheListShowsKeyTwelvesLanesInOrderWithTheFilesDescriptions) {
    // Lane 99 has a description but is in none of the key 12 values below, so it must not appear
    // as a row.
    ASSERT_TRUE(SaveLanesFile({{"02", "Back"}, {"99", "Gone"}}));
    struct SCase {
        std::string laneIds;
        CRows rows;
    };
    // Key 12 separates its ids with "$", and the list keeps the stored order: "03$01$02" gives 03,
    // 01, 02, unsorted. Only 02 has an entry in the file, so the other rows get an empty
    // description.
    const SCase cases[] = {
        {"0", {{"0", ""}}},
        {"03$01$02", {{"03", ""}, {"01", ""}, {"02", "Back"}}},
        {"12345678", {{"12345678", ""}}},
    };
    for (const SCase& c : cases) {
        const CStoredSet stored(ParamsWith({{12, c.laneIds}}));
        CScriptedOperator op;
        CLaneSetupDlg dialog;
        EXPECT_TRUE(dialog.OnInitDialog());
        EXPECT_EQ(Rows(dialog), c.rows) << c.laneIds;
        EXPECT_TRUE(op->m_boxes.empty()) << c.laneIds;
        for (int row = 0; row < dialog.List()->rowCount(); ++row) {
            EXPECT_EQ(dialog.List()->item(row, 0)->data(Qt::UserRole).toInt(), row) << "the row number as item data";
        }
    }
}

TEST_F(LaneDialogsTest, TheDialogHasItsColumnsAndButtons) {
    const CStoredSet stored(ParamsWith({{12, "0"}}));
    CLaneSetupDlg dialog;
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.windowTitle(), "Lane Setup");
    const QTableWidget* list = Control<QTableWidget>(&dialog, IDC_LANE_LIST);
    // Looking the list up by id must give the same widget as List(), since the tests use both ways
    // to reach it.
    ASSERT_EQ(list, dialog.List());
    ASSERT_EQ(list->columnCount(), 2);
    EXPECT_EQ(list->horizontalHeaderItem(0)->text(), "KRDS Lane ID");
    EXPECT_EQ(list->horizontalHeaderItem(1)->text(), "Description");
    EXPECT_EQ(list->columnWidth(0), 150);
    EXPECT_EQ(list->columnWidth(1), 200);
    // The items exist only after OnInitDialog has filled the list; the single id "0" gives row 0.
    EXPECT_TRUE(list->item(0, 0)->textAlignment() & Qt::AlignRight);
    EXPECT_TRUE(list->showGrid());
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_FALSE(Control<QPushButton>(&dialog, IDC_LANE_ADD)->isEnabled());
    EXPECT_FALSE(Control<QPushButton>(&dialog, IDC_LANE_DELETE)->isEnabled());
    EXPECT_TRUE(Control<QPushButton>(&dialog, IDC_LANE_EDIT)->isEnabled());
}

TEST_F(LaneDialogsTest, NoLaneIdsOrABadIdIsReportedAndLeavesTheListAsItWas) {
    struct SCase {
        std::string laneIds;
        const char* message;
    };
    // The whole value is refused for one bad id: in the second case the nine-digit id also keeps
    // the valid 01 out of the list, and in the third the empty id between the two separators has
    // length 0. An empty value has its own message.
    const SCase cases[] = {
        {"", "No LaneId(s) stored."},
        {"01$123456789", "Lane Id(s) are not formatted correctly -  they should be 1-8 in length."},
        {"01$$03", "Lane Id(s) are not formatted correctly -  they should be 1-8 in length."},
    };
    for (const SCase& c : cases) {
        // The dialog is filled from a good set first, so there are rows that a failed refresh
        // could destroy.
        CStoredSet good(ParamsWith({{12, "05$06"}}));
        CLaneSetupDlg dialog;
        dialog.OnInitDialog();
        // Attaching a second store replaces the set under the open dialog; RefreshLaneList then
        // reads the bad value.
        const CStoredSet bad(ParamsWith({{12, c.laneIds}}));
        // Created after OnInitDialog, so the one box counted below comes from the refresh.
        CScriptedOperator op;
        dialog.RefreshLaneList();
        ASSERT_EQ(op->m_boxes.size(), 1u) << c.laneIds;
        EXPECT_EQ(op->m_boxes[0].m_strText, c.message);
        EXPECT_EQ(op->m_boxes[0].m_nType, ANSWER_OK);
        EXPECT_EQ(Rows(dialog), (CRows{{"05", ""}, {"06", ""}})) << c.laneIds << ": the list is left as it was";
    }
}

TEST_F(LaneDialogsTest, TheEditDialogTakesFiftyCharactersAndRefusesFiftyOne) {
    struct SCase {
        std::string laneId;
        std::string description;
        const char* refusal;  // null: closes with OK
    };
    // The case with both an empty id and 51 characters shows the order of the checks: the
    // description's length is reported first, and only that one box appears.
    const SCase cases[] = {
        {"01", std::string(50, 'd'), nullptr},
        {"01", "", nullptr},
        {"12345678", "x", nullptr},
        {"01", std::string(51, 'd'), "Description is too long (50 chars max)."},
        {"", "x", "KRDS Lane IDs must be 1-8 digits."},
        {"123456789", "x", "KRDS Lane IDs must be 1-8 digits."},
        {"", std::string(51, 'd'), "Description is too long (50 chars max)."},
        // Characters, not bytes: fifty accented letters are 100 bytes of UTF-8.
        {"01",
         [] {
             std::string text;
             for (int i = 0; i < 50; ++i) text += "\xC3\xA9";
             return text;
         }(),
         nullptr},
    };
    for (const SCase& c : cases) {
        CScriptedOperator op;
        CLaneEditDlg dialog;
        EXPECT_EQ(dialog.windowTitle(), "Lane Edit Dialog");
        // The id goes in through the member, since its edit is disabled for the operator; the
        // description is set afterwards in the edit itself.
        dialog.m_strLaneId = c.laneId;
        dialog.DoDataExchange(false);
        dialog.show();
        QLineEdit* id = Control<QLineEdit>(&dialog, IDC_LANE_EDIT_ID);
        EXPECT_FALSE(id->isEnabled());
        EXPECT_TRUE(id->alignment() & Qt::AlignRight);
        QLineEdit* description = Control<QLineEdit>(&dialog, IDC_LANE_EDIT_DESCRIPTION);
        // QLineEdit cuts text to its maxLength, so the 51-character cases reach the dialog's own
        // check only as long as the edit accepts more than fifty.
        description->setText(QString::fromStdString(c.description));
        // 1 is the value of IDOK, the OK button; the Cancel button is 2.
        Click(&dialog, 1);
        if (c.refusal) {
            ASSERT_EQ(op->m_boxes.size(), 1u) << c.description.size();
            EXPECT_EQ(op->m_boxes[0].m_strText, c.refusal);
            EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
            // result() also starts out as something other than Accepted, so the visibility check
            // above is what shows that the dialog did not close.
            EXPECT_NE(dialog.result(), QDialog::Accepted);
        } else {
            EXPECT_TRUE(op->m_boxes.empty()) << c.description.size();
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            // For the accented letters this also proves that the text comes back as the same 100
            // bytes.
            EXPECT_EQ(dialog.m_strDescription, c.description);
        }
    }
}

TEST_F(LaneDialogsTest, AnEditIsSavedAtOnceAndKeepsTheDescriptionsOfLanesNoLongerListed) {
    ASSERT_TRUE(SaveLanesFile({{"02", "Back"}, {"99", "Gone"}}));
    const CStoredSet stored(ParamsWith({{12, "01$02"}}));
    CScriptedOperator op;
    CLaneSetupDlg dialog;
    dialog.OnInitDialog();
    dialog.show();

    // No row is selected yet, so a message must come instead of the edit dialog. WhenModal is not
    // armed here, and a modal dialog would leave this click waiting.
    Click(&dialog, IDC_LANE_EDIT);
    ASSERT_EQ(op->m_boxes.size(), 1u);
    EXPECT_EQ(op->m_boxes[0].m_strText, "Select the item you wish to Edit.");

    // Rows count from 0, so this is lane 02.
    dialog.List()->selectRow(1);
    std::string shownId;
    std::string shownDescription;
    // Arms a timer that fires inside the edit dialog's event loop. The lambda writes to locals by
    // reference, which works because the click below returns only after the dialog has closed.
    WhenModal<CLaneEditDlg>([&](CLaneEditDlg* edit) {
        shownId = Control<QLineEdit>(edit, IDC_LANE_EDIT_ID)->text().toStdString();
        shownDescription = Control<QLineEdit>(edit, IDC_LANE_EDIT_DESCRIPTION)->text().toStdString();
        Control<QLineEdit>(edit, IDC_LANE_EDIT_DESCRIPTION)->setText("Back door");
        Click(edit, 1);
    });
    Click(&dialog, IDC_LANE_EDIT);
    EXPECT_EQ(shownId, "02");
    EXPECT_EQ(shownDescription, "Back");
    EXPECT_EQ(Rows(dialog), (CRows{{"01", ""}, {"02", "Back door"}}));
    CLaneDescriptions file;
    ASSERT_TRUE(LoadLanesFile(file));
    // The save merges into the existing file: 02 is changed, 99 survives although it is not
    // listed, and 01 with its empty description gets no entry.
    EXPECT_EQ(file, (CLaneDescriptions{{"02", "Back door"}, {"99", "Gone"}}));

    // Cancel changes nothing.
    dialog.List()->selectRow(0);
    // Button 2 is Cancel, so the typed text must reach neither the file nor the list.
    WhenModal<CLaneEditDlg>([&](CLaneEditDlg* edit) {
        Control<QLineEdit>(edit, IDC_LANE_EDIT_DESCRIPTION)->setText("not kept");
        Click(edit, 2);
    });
    Click(&dialog, IDC_LANE_EDIT);
    ASSERT_TRUE(LoadLanesFile(file));
    EXPECT_EQ(file, (CLaneDescriptions{{"02", "Back door"}, {"99", "Gone"}}));
    EXPECT_EQ(Rows(dialog), (CRows{{"01", ""}, {"02", "Back door"}}));
}

// A lanes file that cannot be read as one - a FIFO, or a file over the bound - leaves the dialog
// working: the lanes are listed without descriptions, and an edit writes nothing over the file.
TEST_F(LaneDialogsTest, AnUnreadableLanesFileShowsNoDescriptionsAndAnEditLeavesItAlone) {
    const CStoredSet stored(ParamsWith({{12, "01$02"}}));
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "over the bound");
        // Clears away the FIFO of the first pass before the second one writes a regular file;
        // removing a name that does not exist is no error.
        std::filesystem::remove(LANES_FILE_NAME);
        if (fifo) {
            // Opening a FIFO for reading normally blocks until a writer appears, and none does
            // here.
            ASSERT_EQ(::mkfifo(LANES_FILE_NAME, 0600), 0);
        } else {
            ASSERT_TRUE(SaveLanesFile({{"01", "Front"}}));
            // The file starts with a valid description for lane 01 and is then stretched to one
            // byte over the bound. If the size were ignored, "Front" could show up in the list.
            std::filesystem::resize_file(LANES_FILE_NAME, LANES_FILE_MAX_BYTES + 1);
        }
        // Stands before OnInitDialog, so a box raised while the file is being read would be
        // counted at the end too.
        CScriptedOperator op;
        CLaneSetupDlg dialog;
        QElapsedTimer shown;
        shown.start();
        dialog.OnInitDialog();
        // Catches a wait that ends by itself; an open that blocked for good would hang the test in
        // OnInitDialog.
        EXPECT_LT(shown.elapsed(), 5000) << "the dialog waited for the file";
        dialog.show();
        EXPECT_EQ(Rows(dialog), (CRows{{"01", ""}, {"02", ""}}));

        dialog.List()->selectRow(0);
        WhenModal<CLaneEditDlg>([&](CLaneEditDlg* edit) {
            Control<QLineEdit>(edit, IDC_LANE_EDIT_DESCRIPTION)->setText("lost");
            Click(edit, 1);
        });
        Click(&dialog, IDC_LANE_EDIT);
        struct stat st {};
        // lstat looks at the name without opening it, so it cannot block on the FIFO, and it would
        // report a link put in its place as a link.
        ASSERT_EQ(::lstat(LANES_FILE_NAME, &st), 0);
        if (fifo) {
            EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
        } else {
            EXPECT_EQ(static_cast<std::size_t>(st.st_size), LANES_FILE_MAX_BYTES + 1) << "the file was replaced";
        }
        // The edit closed with OK, yet row 0 does not show "lost": a description that could not be
        // saved is not displayed as if it had been.
        EXPECT_EQ(Rows(dialog), (CRows{{"01", ""}, {"02", ""}}));
        EXPECT_TRUE(op->m_boxes.empty()) << "nothing is shown to the operator";
    }
}
