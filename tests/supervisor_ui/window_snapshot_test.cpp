// Freezing a dialog into framed text and storing its picture as a BMP file, on the setup dialog built
// hidden (as the supervisor's snapshot builds it) and on a form with every kind of control.

#include "supervisor/ui/window_snapshot.h"

#include "deployment/ui/dialog_controls.h"
#include "deployment/ui/setup_params_dlg.h"
#include "tests/deployment_ui/dialog_support.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextEdit>
#include <QToolButton>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using dialog_test::Control;
using dialog_test::CStoredSet;
using dialog_test::ParamsWith;

namespace {

const char kProcessorPassword[] = "HostSecret";    // key 3, control 1011
const char kClientPassword[] = "LaneSecret!";      // key 6, control 1003

// The names are all different, so a label that shows another control's value fails its comparison.
const std::map<std::uint32_t, std::string> kSnapshotSet = {
    {1, "Domain-A"}, {2, "Profile-B"}, {3, kProcessorPassword}, {4, "Seller-C"}, {5, "Y"},
    {6, kClientPassword}, {7, "Y"}, {8, "N"}, {9, "Y"}, {10, "12"},
};

// An unreadable file gives an empty vector, so two missing files would compare equal; the tests
// first assert that the save succeeded.
std::vector<char> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The mask character depends on the widget style, so it is asked of the edit's own style instead
// of being written into the test.
QChar MaskOf(const QLineEdit* edit) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    return QChar(static_cast<char16_t>(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &option, edit)));
}

// The label and the frame that stand in for a control after the freeze.
template <class TWidget>
TWidget* Over(const QWidget* parent, const QRect& place) {
    for (TWidget* widget : parent->findChildren<TWidget*>(Qt::FindDirectChildrenOnly)) {
        // The exact class is required because QLabel derives from QFrame: a search for frames
        // would otherwise also return labels. With no match the result is null, which callers must
        // check before use.
        if (widget->metaObject() == &TWidget::staticMetaObject && widget->geometry() == place) return widget;
    }
    return nullptr;
}
QLabel* LabelOver(const QWidget* control) {
    // The text sits 3 pixels inside the control on each side: an edit at (10, 20) of 170 x 24 has
    // its label at (13, 23) of 164 x 18.
    return Over<QLabel>(control->parentWidget(), control->geometry().adjusted(3, 3, -3, -3));
}
QFrame* FrameOver(const QWidget* control) { return Over<QFrame>(control->parentWidget(), control->geometry()); }

// The picture a direct render of the widget gives, for comparison with the file.
QImage DirectRender(QWidget* widget) {
    QImage image(widget->size(), QImage::Format_RGB32);
    // A new QImage has undefined contents, so it is filled first; otherwise an area the render
    // leaves out would differ from run to run.
    image.fill(Qt::black);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}

// A measure of whether anything was drawn: a blank picture has a single colour, and text or frames
// add more.
int DistinctColours(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
    }
    return static_cast<int>(colours.size());
}

// The setup dialog as the snapshot builds it: initialised with the stored set, never shown.
class SetupSnapshotTest : public ::testing::Test {
protected:
    // The stored set must be in place before OnInitDialog reads it. EXPECT is used because the
    // ASSERT macros return from the function, which a constructor does not allow.
    SetupSnapshotTest() : m_stored(ParamsWith(kSnapshotSet)) { EXPECT_TRUE(m_dialog.OnInitDialog()); }

    // Declared before the dialog, so it is made first and outlives the dialog; keep this order.
    CStoredSet m_stored;
    CSetupParamsDlg m_dialog;
    TempFolder m_folder;
};

}  // namespace

TEST(WindowSnapshotTest, MissingWindowOrNameIsRefused) {
    QWidget widget;
    // Gives the widget a real size, so that the empty name is the only reason left for the
    // refusal.
    widget.resize(20, 20);
    TempFolder folder;
    EXPECT_FALSE(FreezeForm(nullptr));
    EXPECT_FALSE(SaveWindowAsBitmap(nullptr, folder / "a.tmp"));
    EXPECT_FALSE(SaveWindowAsBitmap(&widget, ""));
    EXPECT_TRUE(RenderClientArea(nullptr).isNull());
    // Checks that the refused calls did not leave a file behind either.
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

TEST_F(SetupSnapshotTest, FrozenDialogShowsNoClearPasswordButMasksOfTheirLength) {
    // Before the freeze the password edits hold the clear texts (drawn masked by the edits).
    ASSERT_EQ(Control<QLineEdit>(&m_dialog, IDC_SETUP_PROCESSOR_PASSWORD)->text(), kProcessorPassword);
    // Without these two checks the search below would also pass on a dialog that never received
    // the passwords.
    ASSERT_EQ(Control<QLineEdit>(&m_dialog, IDC_SETUP_CLIENT_PASSWORD)->text(), kClientPassword);
    ASSERT_TRUE(FreezeForm(&m_dialog));

    // Nothing that is drawn holds either password.
    for (QWidget* widget : m_dialog.findChildren<QWidget*>()) {
        // isVisibleTo asks whether the widget would show if the dialog did. isVisible would be
        // false for every child of a dialog that was never shown, and the loop would check
        // nothing. The hidden edits are passed over, as they are not drawn.
        if (!widget->isVisibleTo(&m_dialog)) continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) text = edit->text();
        EXPECT_FALSE(text.contains(kProcessorPassword)) << widget->objectName().toStdString();
        EXPECT_FALSE(text.contains(kClientPassword)) << widget->objectName().toStdString();
    }
    const std::pair<int, const char*> passwords[] = {{IDC_SETUP_PROCESSOR_PASSWORD, kProcessorPassword},
                                                     {IDC_SETUP_CLIENT_PASSWORD, kClientPassword}};
    for (const auto& [id, clear] : passwords) {
        const QLineEdit* edit = Control<QLineEdit>(&m_dialog, id);
        const QLabel* label = LabelOver(edit);
        ASSERT_NE(label, nullptr) << id;
        EXPECT_TRUE(label->isVisibleTo(&m_dialog)) << id;
        // One mask character for each character of the password: 10 for the first and 11 for the
        // second.
        EXPECT_EQ(label->text(), QString(static_cast<qsizetype>(std::strlen(clear)), MaskOf(edit))) << id;
    }
}

TEST_F(SetupSnapshotTest, FrozenDialogHasFramedTextsForEditsNoButtonsAndEnabledCheckBoxes) {
    ASSERT_TRUE(FreezeForm(&m_dialog));

    for (int id : {IDC_SETUP_LANE_SETUP, IDC_SETUP_LOAD_PARAMETERS, IDOK}) {
        EXPECT_FALSE(Control<QPushButton>(&m_dialog, id)->isVisibleTo(&m_dialog)) << id;
    }
    // Check boxes are not replaced by text: they stay in the picture themselves and must be
    // enabled so that they are not drawn greyed.
    for (int id : {IDC_SETUP_USE_PASSWORD, IDC_SETUP_NO_CONNECT, IDC_SETUP_VERIFY, IDC_SETUP_TRAY}) {
        const QCheckBox* check = Control<QCheckBox>(&m_dialog, id);
        EXPECT_TRUE(check->isEnabled()) << id;
        EXPECT_TRUE(check->isVisibleTo(&m_dialog)) << id;
    }
    const struct {
        int id;
        const char* text;
        Qt::Alignment side;
    } shown[] = {
        {IDC_SETUP_DOMAIN, "Domain-A", Qt::AlignLeft},
        {IDC_SETUP_PROFILE_ID, "Profile-B", Qt::AlignLeft},
        {IDC_SETUP_SELLER_PROFILE_ID, "Seller-C", Qt::AlignLeft},
        {IDC_SETUP_NUMBER_OF_LANES, "12", Qt::AlignRight},
    };
    for (const auto& c : shown) {
        const QLineEdit* edit = Control<QLineEdit>(&m_dialog, c.id);
        EXPECT_FALSE(edit->isVisibleTo(&m_dialog)) << c.id;
        const QLabel* label = LabelOver(edit);
        ASSERT_NE(label, nullptr) << c.id;
        EXPECT_EQ(label->text(), c.text) << c.id;
        // The side follows the edit: the number of lanes stays at the right, the names at the
        // left. The text is placed at the top, not centred vertically.
        EXPECT_EQ(label->alignment(), c.side | Qt::AlignTop) << c.id;
        EXPECT_EQ(label->font(), edit->font()) << c.id;
        // Drawn in normal colours, although the edit it replaces was disabled.
        EXPECT_TRUE(label->isEnabled()) << c.id;
        const QFrame* frame = FrameOver(edit);
        ASSERT_NE(frame, nullptr) << c.id;
        EXPECT_EQ(frame->frameShape(), QFrame::Box) << c.id;
        EXPECT_EQ(frame->lineWidth(), 1) << c.id;
    }
    // The password edits are checked apart from the table above because their labels hold masks,
    // which the previous test compares.
    for (int id : {IDC_SETUP_PROCESSOR_PASSWORD, IDC_SETUP_CLIENT_PASSWORD}) {
        EXPECT_FALSE(Control<QLineEdit>(&m_dialog, id)->isVisibleTo(&m_dialog)) << id;
        EXPECT_NE(FrameOver(Control<QLineEdit>(&m_dialog, id)), nullptr) << id;
    }
}

TEST_F(SetupSnapshotTest, BmpFileReadByQtEqualsADirectRenderOfTheFrozenHiddenDialog) {
    ASSERT_TRUE(FreezeForm(&m_dialog));
    // Guards the premise of the test: freezing must not show the dialog, and the save below has to
    // work on a hidden one.
    ASSERT_FALSE(m_dialog.isVisible());
    const std::string path = m_folder / "snapshot.tmp";
    ASSERT_TRUE(SaveWindowAsBitmap(&m_dialog, path));

    const QImage decoded(QString::fromStdString(path), "BMP");
    ASSERT_FALSE(decoded.isNull());
    // Rendered from the same frozen dialog without going through the file, so a difference can
    // come only from the saving or the decoding.
    const QImage direct = DirectRender(&m_dialog);
    EXPECT_EQ(decoded.size(), m_dialog.size());
    // The decoder may return another pixel format, and pictures of different formats never compare
    // equal.
    EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB32), direct);

    // Not a blank picture: text, frames and check boxes are drawn, and a frame's corner is the gray.
    EXPECT_GT(DistinctColours(decoded), 8);
    const QFrame* frame = FrameOver(Control<QLineEdit>(&m_dialog, IDC_SETUP_DOMAIN));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(decoded.pixel(frame->geometry().topLeft()), frame->palette().color(QPalette::Dark).rgb());
    // A frame is not filled: inside it, between the frame and its text, the background around it shows.
    EXPECT_EQ(decoded.pixel(frame->geometry().topLeft() + QPoint(2, 2)),
              decoded.pixel(frame->geometry().topLeft() + QPoint(-2, 2)));
}

TEST_F(SetupSnapshotTest, EverySnapshotIsANewFileAndEarlierFilesStay) {
    ASSERT_TRUE(FreezeForm(&m_dialog));
    const std::string first = m_folder / "first.tmp";
    const std::string second = m_folder / "second.tmp";
    ASSERT_TRUE(SaveWindowAsBitmap(&m_dialog, first));
    const std::vector<char> firstBytes = FileBytes(first);
    ASSERT_TRUE(SaveWindowAsBitmap(&m_dialog, second));
    EXPECT_EQ(FileBytes(first), firstBytes);
    // An unchanged dialog gives the same bytes each time, so nothing in the file may depend on its
    // name or on when it was written.
    EXPECT_EQ(FileBytes(second), firstBytes);

    // A name that is taken is refused, and the earlier file is kept as it was.
    EXPECT_FALSE(SaveWindowAsBitmap(&m_dialog, first));
    EXPECT_EQ(FileBytes(first), firstBytes);
}

// Builds one control of each kind, freezes the form and checks three outcomes: hidden, kept and
// enabled, or replaced by a framed text.
TEST(FreezeFormTest, EveryKindOfControlIsFrozenByItsKind) {
    QDialog form;
    form.resize(400, 300);
    auto* push = new QPushButton("Push", &form);
    auto* tool = new QToolButton(&form);
    auto* radio = new QRadioButton("Radio", &form);
    auto* spin = new QSpinBox(&form);
    auto* combo = new QComboBox(&form);
    combo->addItems({"first", "second"});
    // The second entry is chosen so that a label showing merely the first one would fail.
    combo->setCurrentIndex(1);
    auto* text = new QTextEdit(&form);
    text->setPlainText("<b>not markup</b>");
    auto* echoOnEdit = new QLineEdit(&form);
    // This mode shows clear text while the user types, yet the frozen form must show the mask: six
    // characters for "secret".
    echoOnEdit->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    echoOnEdit->setText("secret");
    auto* noEcho = new QLineEdit(&form);
    noEcho->setEchoMode(QLineEdit::NoEcho);
    noEcho->setText("hidden");
    auto* group = new QGroupBox("Group", &form);
    auto* inner = new QLineEdit(group);
    // Longer than the freeze keeps: the label below is expected to hold the first 2047 of the 3000
    // characters.
    inner->setText(QString(3000, u'x'));
    auto* innerCheck = new QCheckBox("Inner", group);
    auto* label = new QLabel("Static", &form);
    int y = 0;
    for (QWidget* widget : std::initializer_list<QWidget*>{push, tool, radio, spin, combo, text, echoOnEdit, noEcho,
                                                           group, label}) {
        widget->setGeometry(10, y, 150, 24);
        // Everything starts disabled, so an enabled control after the freeze proves that the
        // freeze enabled it.
        widget->setEnabled(false);
        y += 28;
    }
    group->setGeometry(200, 10, 190, 100);
    inner->setGeometry(10, 20, 170, 24);
    innerCheck->setGeometry(10, 50, 170, 20);
    // Disabled in its own right, not only through the group, so enabling the group alone would not
    // be enough to pass.
    innerCheck->setEnabled(false);

    ASSERT_TRUE(FreezeForm(&form));

    for (QWidget* hidden : std::initializer_list<QWidget*>{push, tool, spin, combo, text, echoOnEdit, noEcho, inner}) {
        EXPECT_FALSE(hidden->isVisibleTo(&form)) << hidden->metaObject()->className();
    }
    for (QWidget* enabled : std::initializer_list<QWidget*>{radio, group, innerCheck, label}) {
        EXPECT_TRUE(enabled->isEnabled()) << enabled->metaObject()->className();
        EXPECT_TRUE(enabled->isVisibleTo(&form)) << enabled->metaObject()->className();
    }
    const struct {
        QWidget* control;
        QString text;
    } replaced[] = {
        {combo, "second"},
        {text, "<b>not markup</b>"},
        {echoOnEdit, QString(6, MaskOf(echoOnEdit))},
        {noEcho, ""},
        {inner, QString(2047, u'x')},
    };
    for (const auto& c : replaced) {
        const QLabel* shown = LabelOver(c.control);
        ASSERT_NE(shown, nullptr) << c.control->metaObject()->className();
        EXPECT_EQ(shown->text(), c.text) << c.control->metaObject()->className();
        // With Qt's automatic text format the label would take the tags for markup and draw bold
        // text without them.
        EXPECT_EQ(shown->textFormat(), Qt::PlainText);
        EXPECT_NE(FrameOver(c.control), nullptr) << c.control->metaObject()->className();
    }
}

TEST(FreezeFormTest, AWidgetThatWasNeverShownRendersItsControls) {
    QWidget form;
    form.resize(120, 40);
    auto* edit = new QLineEdit(&form);
    edit->setGeometry(5, 5, 110, 30);
    edit->setText("WWWWWWWW");
    ASSERT_TRUE(FreezeForm(&form));
    const QImage picture = RenderClientArea(&form);
    ASSERT_EQ(picture.size(), form.size());
    // The label's text is drawn: its area holds more than the background and the frame.
    EXPECT_GT(DistinctColours(picture.copy(8, 8, 104, 24)), 2);
}
