#include "tools/screens/screens.h"

#include "clientserver/client_listener.h"
#include "core/merchant_params.h"
#include "core/settings_store.h"
#include "deployment/lanes_file.h"
#include "deployment/param_reply.h"
#include "deployment/ui/lane_edit_dlg.h"
#include "deployment/ui/lane_setup_dlg.h"
#include "deployment/ui/setup_params_dlg.h"
#include "platform/persistent_store.h"
#include "shell/about_dlg.h"
#include "shell/interface_controller.h"
#include "shell/main_frame.h"
#include "shell/view.h"
#include "tools/deploysim/deploysim.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTableWidget>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

namespace screens {
namespace {

// Merchant parameter "LANE IDS".
constexpr std::uint32_t PARAM_LANE_IDS = 12;
// The lanes the lane dialogs show, and the one the edit dialog shows and the list selects.
constexpr const char* kLaneIds = "01$02$03";
const CLaneDescriptions kLaneDescriptions = {{"01", "Front counter"}, {"02", "Garden centre"}, {"03", "Drive-through"}};
constexpr const char* kEditedLane = "02";
constexpr int kEditedRow = 1;
// The main window: its size as the program opens it, a few host exchanges and the counts of its title.
constexpr int kMainWidth = 640;
constexpr int kMainHeight = 400;
constexpr int kExchanges = 3;
constexpr int kTitleRequests = 2;
constexpr int kTitleSockets = 3;

// A persistent store in memory: the pictures need a settings store that holds the demonstration set,
// and nothing of it may reach a file. Writes take effect at once (there is nothing to roll back to
// that the pictures could see).
class CMemoryStore : public platform::PersistentStore {
public:
    bool Open() override { return true; }
    bool Close() override { return true; }
    void Rollback() override {}
    bool ReadPiece(int index, std::string& piece) override {
        const auto found = m_Pieces.find(index);
        if (found == m_Pieces.end()) return false;
        piece = found->second;
        return true;
    }
    bool WritePiece(int index, const std::string& piece) override {
        m_Pieces[index] = piece;
        return true;
    }
    bool ReadInstallationNumber(std::int32_t& number) override {
        number = m_nNumber;
        return true;
    }
    bool WriteInstallationNumber(std::int32_t number) override {
        m_nNumber = number;
        return true;
    }

private:
    std::map<int, std::string> m_Pieces;
    std::int32_t m_nNumber = 0;
};

// The set the deployment-service simulator hands out by default, read by the server's own reply
// check, with the lane ids of the lane pictures.
[[nodiscard]] bool DemonstrationParams(CMerchantParams& params, std::string& error) {
    params.SetDefaults();
    CParamReplyResult reply;
    CParamMap entries;
    if (!reply.ParseParameterReply(deploysim::JoinRecords(deploysim::BuiltInRecords()), entries)) {
        error = "the demonstration parameters are refused: " + reply.m_strMessage;
        return false;
    }
    CParam* lanes = entries.Find(PARAM_LANE_IDS);
    if (!lanes || !lanes->SetValue(kLaneIds)) {
        error = "the demonstration lane ids are refused";
        return false;
    }
    params = entries;
    return true;
}

// A fresh temporary folder as the current folder for as long as the object lives; then the old
// current folder is back and the temporary one is gone with everything in it.
class CWorkingFolder {
public:
    CWorkingFolder() = default;
    ~CWorkingFolder() {
        std::error_code ignored;
        if (m_Previous) std::filesystem::current_path(*m_Previous, ignored);
        if (!m_Path.empty()) std::filesystem::remove_all(m_Path, ignored);
    }
    CWorkingFolder(const CWorkingFolder&) = delete;
    CWorkingFolder& operator=(const CWorkingFolder&) = delete;

    [[nodiscard]] bool Enter(std::string& error) {
        std::error_code failure;
        const std::filesystem::path previous = std::filesystem::current_path(failure);
        if (failure) return Failed("the current folder is unknown", failure, error);
        std::string pattern = (std::filesystem::temp_directory_path(failure) / "quenfold-screens-XXXXXX").string();
        if (failure) return Failed("no temporary folder", failure, error);
        if (!::mkdtemp(pattern.data())) {
            return Failed("cannot make a temporary folder", std::error_code(errno, std::generic_category()), error);
        }
        m_Path = pattern;
        std::filesystem::current_path(m_Path, failure);
        if (failure) return Failed("cannot enter " + m_Path, failure, error);
        m_Previous = previous;
        return true;
    }

private:
    static bool Failed(const std::string& what, const std::error_code& cause, std::string& error) {
        error = what + ": " + cause.message();
        return false;
    }

    std::string m_Path;
    std::optional<std::filesystem::path> m_Previous;
};

// The window's picture under a plain caption with its title (and icon), in a thin border: the
// offscreen platform draws no window frame, and the title is part of what the window shows.
QImage Framed(QWidget& window) {
    const QPixmap content = window.grab();
    const QFontMetrics metrics(window.font());
    const int caption = metrics.height() + 8;
    const int border = 1;
    QImage picture(content.width() + 2 * border, content.height() + caption + 2 * border, QImage::Format_RGB32);
    picture.fill(QColor(128, 128, 128));

    QPainter painter(&picture);
    const QRect bar(border, border, content.width(), caption);
    QLinearGradient shade(bar.topLeft(), bar.topRight());
    shade.setColorAt(0, QColor(10, 36, 106));
    shade.setColorAt(1, QColor(166, 202, 240));
    painter.fillRect(bar, shade);
    int textLeft = bar.left() + 4;
    const QIcon icon = window.windowIcon();
    if (!icon.isNull()) {
        const int side = caption - 6;
        painter.drawPixmap(textLeft, bar.top() + 3, icon.pixmap(side, side));
        textLeft += side + 4;
    }
    QFont bold = window.font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.setPen(Qt::white);
    painter.drawText(QRect(textLeft, bar.top(), bar.right() - textLeft, caption), Qt::AlignVCenter | Qt::AlignLeft,
                     window.windowTitle());
    painter.drawPixmap(border, border + caption, content);
    painter.end();
    return picture;
}

// Shows the window, lets it lay itself out and paint, and writes its picture.
[[nodiscard]] bool Save(QWidget& window, const std::filesystem::path& folder, const char* name, std::string& error) {
    window.show();
    QApplication::processEvents();
    const QImage picture = Framed(window);
    window.hide();
    const std::string path = (folder / name).string();
    if (picture.isNull() || !picture.save(QString::fromStdString(path), "PNG")) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// The view's interfaces never start here; these pieces make sure that even a start could neither
// listen nor download.
class CInertPieces : public CInterfacePieces {
public:
    std::unique_ptr<CClientListener> MakeListener() override { return nullptr; }
    void DownloadParametersAtStart() override {}
};

[[nodiscard]] bool SaveMainWindow(const std::filesystem::path& folder, std::string& error) {
    CMainFrame frame;
    // The frame owns the view and deletes it first.
    auto* view = new CVRMView(&frame, std::make_unique<CInertPieces>());
    frame.setCentralWidget(view);
    view->ShowTrafficColumn();
    for (int i = 0; i < kExchanges; ++i) {
        view->AddTrafficLine("Sending Auth Request to Brackmoore.");
        view->AddTrafficLine("Auth Response Received from Brackmoore.");
    }
    frame.setWindowTitle(QString::fromStdString(StatusTitleText(kTitleRequests, kTitleSockets)));
    frame.resize(kMainWidth, kMainHeight);
    return Save(frame, folder, kScreenFiles[0], error);
}

[[nodiscard]] bool SaveAbout(const std::filesystem::path& folder, std::string& error) {
    CAboutDlg about;
    return Save(about, folder, kScreenFiles[1], error);
}

[[nodiscard]] bool SaveSetup(const std::filesystem::path& folder, std::string& error) {
    CSetupParamsDlg setup;
    (void)setup.OnInitDialog();  // always true
    return Save(setup, folder, kScreenFiles[2], error);
}

[[nodiscard]] bool SaveLaneDialogs(const std::filesystem::path& folder, std::string& error) {
    CWorkingFolder working;
    if (!working.Enter(error)) return false;
    if (!SaveLanesFile(kLaneDescriptions)) {
        error = std::string("cannot write the lanes file ") + LANES_FILE_NAME;
        return false;
    }

    CLaneSetupDlg lanes;
    (void)lanes.OnInitDialog();  // always true
    if (lanes.List()->rowCount() != static_cast<int>(kLaneDescriptions.size())) {
        error = "the lane list does not show the demonstration lanes";
        return false;
    }
    lanes.List()->selectRow(kEditedRow);
    if (!Save(lanes, folder, kScreenFiles[3], error)) return false;

    CLaneEditDlg edit;
    edit.m_strLaneId = kEditedLane;
    edit.m_strDescription = kLaneDescriptions.at(kEditedLane);
    edit.DoDataExchange(false);
    return Save(edit, folder, kScreenFiles[4], error);
}

}  // namespace

bool RenderScreens(const std::string& folder, std::string& error) {
    std::error_code failure;
    const std::filesystem::path output = std::filesystem::absolute(folder, failure);
    if (!failure) std::filesystem::create_directories(output, failure);
    if (failure) {
        error = "cannot make the folder " + folder + ": " + failure.message();
        return false;
    }

    // The reply check compares the records with the definitions of the current set: the defaults first.
    g_SettingsStore.AttachPersistentStore(std::make_unique<CMemoryStore>());
    CMerchantParams params;
    if (!g_SettingsStore.ResetParams() || !DemonstrationParams(params, error)) {
        if (error.empty())
            error = "the settings store refused the defaults: " + g_SettingsStore.GetLastError().GetText();
        return false;
    }
    if (!g_SettingsStore.SetParams(params)) {
        error = "the settings store refused the demonstration set: " + g_SettingsStore.GetLastError().GetText();
        return false;
    }

    return SaveMainWindow(output, error) && SaveAbout(output, error) && SaveSetup(output, error) &&
           SaveLaneDialogs(output, error);
}

}  // namespace screens
