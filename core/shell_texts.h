// Texts and small value rules of the browser shell's menus and dialogs:
// message-box captions, accelerators, the tray tip, the server settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sitebox {

// Message-box style bits, as the product's callers pass them.
enum : std::uint32_t {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_YESNOCANCEL = 0x3,
  MB_YESNO = 0x4,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
};
// The ids of the buttons a message box answers with.
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// The caption follows the icon: the first of information, warning (both of
// its bits), question, error that the flags hold; else the application title.
std::string MsgBoxCaption(std::uint32_t flags, std::string_view appTitle);

// A caption whose "&x" marks x as its accelerator, in the toolkit's notation
// ("_x"); "&&" is a plain "&" and a plain "_" stays a plain "_".
std::string MnemonicCaption(std::string_view caption);

// A caption that stands for a separator line rather than an item.
inline bool IsSeparatorCaption(std::string_view caption) {
  return caption == "-";
}

// The tray menu's commands by action name. The windows address the items by
// these names only, so that a caption can change without touching them and
// another kind of tray icon can offer the same commands.
namespace tray_action {
inline constexpr std::string_view kShow = "show";
inline constexpr std::string_view kSettings = "settings";
inline constexpr std::string_view kHelp = "help";
inline constexpr std::string_view kEmail = "email";
inline constexpr std::string_view kWebsite = "website";
inline constexpr std::string_view kExit = "exit";
inline constexpr std::string_view kDownSize = "down-size";
inline constexpr std::string_view kAbout = "about";
inline constexpr std::string_view kCheckUpdate = "check-update";
// Shown only on the office's serving PC.
inline constexpr std::string_view kOffice = "office";
inline constexpr std::string_view kMail = "mail";
}  // namespace tray_action

struct TrayMenuItem {
  std::string_view action;  // empty for a separator
  std::string_view caption;
  // Whether a rebranded copy keeps the item: it offers only Show/Hide and
  // About, with the one separator that then lies between them.
  bool keptInBrandMode = false;
};

// The tray menu from top to bottom; its default item shows in bold.
inline constexpr TrayMenuItem kTrayMenu[] = {
    {tray_action::kShow, "显示/隐藏主窗口(&O)", true},
    {{}, "-"},
    {tray_action::kSettings, "服务器设置(&S)"},
    {tray_action::kOffice, "连接其他设备…(&L)", true},
    // The site's outgoing mail server (dialogs/MailForm): a rebranded
    // product's user sets it up too. Shown where the user's data can hold
    // an outbox.
    {tray_action::kMail, "邮件设置(&M)", true},
    {{}, "-"},
    {tray_action::kHelp, "帮助主题(&H)"},
    {tray_action::kEmail, "联系我们(&C)"},
    {tray_action::kWebsite, "软件主页(&W)"},
    {{}, "-"},
    {tray_action::kExit, "退出(&X)"},
    {tray_action::kDownSize, "&Down Size..."},
    // Shown only where Config.ini names a feed and its key.
    {tray_action::kCheckUpdate, "检查更新(&U)", true},
    {tray_action::kAbout, "&About...", true},
};
inline constexpr std::string_view kTrayDefaultAction = tray_action::kShow;

// The tray icon's tip holds at most this many characters; longer titles are
// cut, never inside a UTF-8 sequence.
inline constexpr std::size_t kMaxTipChars = 127;
std::string CutTip(std::string_view title);

// Server settings: the IP list's item for a Config.ini `ip` value and back.
// Item 0 is the loopback address only; item 1 every interface.
inline constexpr std::string_view kEveryInterface = "all";
int IpItemForValue(std::string_view ip);
std::string IpValueForItem(int item);

inline constexpr int kMinPort = 1;
inline constexpr int kMaxPort = 65535;
// The port field's value for a Config.ini `port` text: its integer value
// within 1..65535; text that is not an integer shows as the lowest port.
int PortFieldValue(std::string_view text);

// The text the About box shows below the version.
std::string CopyrightNotice(std::string_view year, std::string_view holder);

// The captions and messages of the browser's own parts (find bar, downloads,
// printing, the pages that explain a failure), in the product's language,
// like the band's. Every window takes them from here.
namespace caption {
inline constexpr std::string_view kFindNext = "下一个";
inline constexpr std::string_view kFindPrevious = "上一个";
inline constexpr std::string_view kFindClose = "关闭";
inline constexpr std::string_view kFindLabel = "查找:";
inline constexpr std::string_view kFindNone = "找不到";
inline constexpr std::string_view kSaveAsTitle = "另存为";
inline constexpr std::string_view kSaveButton = "保存(_S)";
inline constexpr std::string_view kCancelButton = "取消(_C)";
inline constexpr std::string_view kRetry = "重试";
inline constexpr std::string_view kFailedTitle = "无法显示此页";
inline constexpr std::string_view kServerErrorTitle = "服务器错误";
inline constexpr std::string_view kAddress = "地址:";
inline constexpr std::string_view kRefused = "服务器拒绝了连接，网站服务器可能已经停止。";
inline constexpr std::string_view kHostNotFound = "找不到此服务器。";
inline constexpr std::string_view kPortBlocked = "此端口不允许访问。";
inline constexpr std::string_view kTimedOut = "连接超时。";
inline constexpr std::string_view kOtherFailure = "无法载入此页。";
inline constexpr std::string_view kCrashed = "显示此页的进程意外终止了两次。";
inline constexpr std::string_view kGraphicsCrashed =
    "显示此页的进程意外终止了两次：本机的图形驱动 (EGL) 无法使用，请安装或修复显卡驱动。";
inline constexpr std::string_view kServerErrorPlain = "服务器出错，无法显示此页。";
inline constexpr std::string_view kServerErrorLogs =
    "服务器出错 (HTTP 500)，页面没有内容。以下是网站服务器和 PHP 错误日志的最后几行:";
inline constexpr std::string_view kNoLogLines = "(日志中没有内容)";
inline constexpr std::string_view kDownloadFailed = "下载失败";
inline constexpr std::string_view kDownloadCancelled = "已取消下载";
inline constexpr std::string_view kDownloadCutOff = "服务器中断了传送";
inline constexpr std::string_view kDownloadNotWritten = "无法写入文件";
// The question a page of the product's own site raises when it asks for a
// power of the browser (permission_rules.h), and its buttons.
inline constexpr std::string_view kPermissionTitle = "网站权限";
inline constexpr std::string_view kPermissionOncePerRun = "(本次运行期间不再询问)";
inline constexpr std::string_view kPermissionAllow = "允许(_A)";
inline constexpr std::string_view kPermissionDeny = "拒绝(_D)";
// The bar over the page that says a print without the dialog was not sent.
inline constexpr std::string_view kPrintNoticeClose = "关闭";
inline constexpr std::string_view kDefaultPrinter = "默认打印机";
inline constexpr std::string_view kPrinterRefuses = "打印机不接受打印任务";
// Updates: the About box's button, the bar over the page that offers a new
// version, and what it says while it fetches, checks and unpacks it.
inline constexpr std::string_view kCheckUpdate = "检查更新";
inline constexpr std::string_view kNewVersion = "有新版本 ";
inline constexpr std::string_view kUpToDate = "已是最新版本";
inline constexpr std::string_view kUpdateNow = "立即更新";
inline constexpr std::string_view kUpdateLater = "以后再说";
inline constexpr std::string_view kUpdateCancel = "取消";
inline constexpr std::string_view kUpdateClose = "关闭";
inline constexpr std::string_view kUpdateChecking = "正在检查更新...";
inline constexpr std::string_view kUpdateDownloading = "正在下载新版本 ";
inline constexpr std::string_view kUpdateVerifying = "正在校验并解压新版本 ";
inline constexpr std::string_view kUpdateRestarting = "新版本已准备好，程序将重新启动。";
inline constexpr std::string_view kUpdateCheckFailed = "无法检查更新: ";
inline constexpr std::string_view kUpdateFailed = "更新没有完成，当前版本保持不变: ";
inline constexpr std::string_view kUpdateCancelled = "已取消下载。";
inline constexpr std::string_view kUpdateCut = "下载中断，只收到了 ";
inline constexpr std::string_view kUpdateTooLarge = "下载的文件比更新说明写的大小还大";
inline constexpr std::string_view kUpdateNotWritten = "无法写入下载的文件";
inline constexpr std::string_view kUpdateDiskFull = "磁盘空间不足";
inline constexpr std::string_view kUpdateFeedTooLarge = "更新说明文件太大";
inline constexpr std::string_view kUpdateTooManyRedirects = "重定向次数太多";
inline constexpr std::string_view kUpdateGetItFrom = "请从这里获取新版本: ";
inline constexpr std::string_view kUpdateAskTheVendor = "请向本软件的提供者索取新版本的安装包。";
}  // namespace caption

// What the bar says when a print without the dialog could not be sent:
// which printer (`printer` empty: the system's default one) and the print
// service's reason, as it gave it.
std::string PrintFailedText(std::string_view printer, std::string_view reason);

// The find bar's count: "第 n 个，共 m 个", or that nothing matched.
std::string FindCountText(int index, int count);

// A byte count as the status bar shows it: "512 B", "1.5 KB", "3.2 MB".
std::string ByteSizeText(std::uint64_t bytes);
// The status text while a download runs; `total` 0 when the server did not
// say how long the file is.
std::string DownloadProgressText(std::string_view name, std::uint64_t received,
                                 std::uint64_t total);
std::string DownloadSavedText(std::string_view path);
std::string DownloadFailedText(std::string_view name, std::string_view reason);

// What the updates tell the user: why a downloaded update was refused, why
// it could not be unpacked or put in place, and what happened to it. The
// windows and the update worker take them from here.
namespace update_text {
inline constexpr std::string_view kBadKey = "产品内置的更新公钥 (updatekey) 无效，无法验证更新。";
inline constexpr std::string_view kBadSignature =
    "更新文件的签名不正确：它不是本软件作者发布的，已拒绝使用。";
inline constexpr std::string_view kNotReadable = "无法读取下载的更新文件。";
inline constexpr std::string_view kChecksum =
    "下载的更新文件已损坏 (SHA-256 校验值不符)，已拒绝使用。";
inline constexpr std::string_view kBadSecretKey = "这不是签名私钥文件，或者文件已损坏。";
inline constexpr std::string_view kDiskFull =
    "磁盘空间不足，无法解压更新。已删除解压了一半的文件，当前版本保持不变。";
inline constexpr std::string_view kUnpackFailed = "无法解压更新文件，当前版本保持不变。";
inline constexpr std::string_view kBadArchive =
    "更新文件的内容不对：它必须只含一个顶层文件夹，且不能含有 data 文件夹。当前版本保持不变。";
inline constexpr std::string_view kNoProgram = "更新文件中没有本软件的程序文件，当前版本保持不变。";
inline constexpr std::string_view kSwapFailed = "无法替换程序文件夹，已恢复到原来的版本。";
inline constexpr std::string_view kTrialFailed =
    "新版本未能正常启动，已恢复到原来的版本，您的数据没有改变。";
inline constexpr std::string_view kTrialTimedOut =
    "新版本在 3 分钟内没有显示首页，已恢复到原来的版本，您的数据没有改变。";
inline constexpr std::string_view kDatabaseUpgradeFailed =
    "数据库升级 (mariadb-upgrade) 失败，已恢复到原来的版本和原来的数据。";
inline constexpr std::string_view kRecoveredInterrupted =
    "上次更新被中断，已恢复到原来的版本，您的数据没有改变。";
inline constexpr std::string_view kInstalledForEveryone =
    "本软件是为所有用户安装的 (程序文件夹属于系统管理员)，不能在这里更新。";
inline constexpr std::string_view kReadOnly = "程序文件夹在只读的介质上，不能在这里更新。";
inline constexpr std::string_view kParentNotWritable =
    "没有权限在程序文件夹所在的文件夹中写入，不能在这里更新。";
inline constexpr std::string_view kMountPoint =
    "程序文件夹是一个单独挂载的文件系统，不能在这里更新。";
inline constexpr std::string_view kFolderNotWritable = "没有权限修改程序文件夹，不能在这里更新。";
}  // namespace update_text

// The size a downloaded file should have had and had: "下载的更新文件大小不对
// (应为 n 字节，实为 m 字节)".
std::string UpdateSizeMismatchText(std::uint64_t expected, std::uint64_t actual);
// A sentence of `update_text` with the system's own words after it.
std::string UpdateFailureText(std::string_view sentence, std::string_view detail);

}  // namespace sitebox
