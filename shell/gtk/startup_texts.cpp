#include "shell/gtk/startup_texts.h"

#include <cstdlib>

namespace quorvel::gtk {
namespace {

// One text in its three languages. The strings are literals, so the pointers handed out stay valid
// for the whole run and are never freed.
struct Entry {
  StartupText key;
  const char* en;
  const char* zhHans;
  const char* zhHant;
};

// One row per text; the order follows the enumeration, which lookup() checks.
constexpr Entry kTexts[] = {
    {StartupText::WindowTitle, "Quorvel cannot start", "Quorvel 无法启动", "Quorvel 無法啟動"},
    {StartupText::Folder, "Folder", "文件夹", "資料夾"},
    {StartupText::Quit, "Quit", "退出", "結束"},
    {StartupText::OpenFolder, "Open folder", "打开文件夹", "開啟資料夾"},
    {StartupText::TryAgain, "Try again", "重试", "重試"},
    {StartupText::RestoreBackup, "Restore backup", "恢复备份", "還原備份"},
    {StartupText::RestoreFailed, "The backup could not be restored.", "无法恢复备份。", "無法還原備份。"},
    {StartupText::HeadingOther, "The Library database could not be opened.", "无法打开文献库数据库。",
     "無法開啟文獻庫資料庫。"},
    {StartupText::HeadingNewer, "This Library was saved by a newer version of Quorvel.",
     "此文献库由更新版本的 Quorvel 保存。", "此文獻庫由較新版本的 Quorvel 儲存。"},
    {StartupText::HeadingDamaged, "The Library database is damaged.", "文献库数据库已损坏。",
     "文獻庫資料庫已損毀。"},
    {StartupText::HeadingNotWritable, "The Library folder cannot be written to.", "无法写入文献库文件夹。",
     "無法寫入文獻庫資料夾。"},
    {StartupText::HeadingDiskFull, "The disk that holds the Library is full.", "存放文献库的磁盘已满。",
     "存放文獻庫的磁碟已滿。"},
    {StartupText::HeadingAlreadyRunning, "Quorvel is already running.", "Quorvel 已在运行。",
     "Quorvel 已在執行。"},
    {StartupText::HeadingLocked, "The Library database is in use by another program.",
     "文献库数据库正被另一个程序使用。", "文獻庫資料庫正被另一個程式使用。"},
    {StartupText::AdviceOther, "Nothing was changed. Quit, or open the folder to look at the file.",
     "未做任何更改。请退出，或打开文件夹查看该文件。", "未做任何變更。請結束，或開啟資料夾查看該檔案。"},
    {StartupText::AdviceNewer, "It was left untouched. Install the newer version of Quorvel to open it.",
     "它未被改动。请安装更新版本的 Quorvel 来打开它。", "它未被變動。請安裝較新版本的 Quorvel 來開啟它。"},
    {StartupText::AdviceDamaged,
     "The page check failed. Restore the backup below (the damaged file is kept beside it), or quit and open "
     "the folder.",
     "页面检查未通过。请恢复下面的备份（损坏的文件会保留在旁边），或退出并打开文件夹。",
     "頁面檢查未通過。請還原下面的備份（損毀的檔案會保留在旁邊），或結束並開啟資料夾。"},
    {StartupText::AdviceNotWritable,
     "Allow writing to the folder (or move it to a writable disk), then try again.",
     "请允许写入该文件夹（或将其移到可写的磁盘），然后重试。",
     "請允許寫入該資料夾（或將其移到可寫入的磁碟），然後重試。"},
    {StartupText::AdviceDiskFull, "Free some space on that disk, then try again. Nothing was lost.",
     "请释放该磁盘上的一些空间，然后重试。没有丢失任何内容。",
     "請釋放該磁碟上的一些空間，然後重試。沒有遺失任何內容。"},
    {StartupText::AdviceAlreadyRunning, "Use the open Quorvel window, or quit it before starting again.",
     "请使用已打开的 Quorvel 窗口，或先退出它再重新启动。",
     "請使用已開啟的 Quorvel 視窗，或先結束它再重新啟動。"},
    {StartupText::AdviceLocked,
     "Nothing was changed. Close that program or wait until it is done, then try again.",
     "未做任何更改。请关闭该程序或等待它完成，然后重试。",
     "未做任何變更。請關閉該程式或等待它完成，然後重試。"},
    {StartupText::AdviceDamagedNoBackup,
     "The page check failed, and no sound backup was found. Quit and open the folder; the file is left as it "
     "is.",
     "页面检查未通过，且未找到完好的备份。请退出并打开文件夹；该文件保持原样。",
     "頁面檢查未通過，且未找到完好的備份。請結束並開啟資料夾；該檔案保持原樣。"},
    {StartupText::BackupOffered, "Backup to restore: taken {date}, papers: {papers}.",
     "要恢复的备份：{date} 创建，文献数：{papers}。", "要還原的備份：{date} 建立，文獻數：{papers}。"},
    {StartupText::SpaceNeeded, "Space needed: about {needed}. Free now: {free}.",
     "所需空间：约 {needed}。当前可用：{free}。", "所需空間：約 {needed}。目前可用：{free}。"},
    {StartupText::SpaceFree, "Free now: {free}.", "当前可用：{free}。", "目前可用：{free}。"},
    {StartupText::HeldBy, "Held by: {program} (process {pid}).", "占用者：{program}（进程 {pid}）。",
     "佔用者：{program}（處理程序 {pid}）。"},
    {StartupText::HeldByUnknown, "The program holding it could not be named.", "无法确定占用它的程序。",
     "無法確定佔用它的程式。"},
};

constexpr bool rowsFollowTheEnumeration() {
  int index = 0;
  for (const Entry& entry : kTexts) {
    if (static_cast<int>(entry.key) != index++) return false;
  }
  return index == static_cast<int>(StartupText::HeldByUnknown) + 1;
}
static_assert(rowsFollowTheEnumeration(), "one row per text, in the order of StartupText");

// Indexes directly without a range check, relying on the assertion above and on key being a real
// enumerator.
const Entry& lookup(StartupText key) {
  return kTexts[static_cast<int>(key)];
}

// zh_TW, zh_HK and zh_MO write Traditional Chinese; other Chinese locales Simplified.
std::optional<std::string> languageOfLocale(std::string_view locale) {
  // No value means the locale names no language, so the caller goes on to the next variable.
  // "de_DE.UTF-8" does name one and gives "en", which ends the search.
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  if (!locale.starts_with("zh")) return "en";
  // Catches both "zh_Hant_HK", by its script, and "zh_TW.UTF-8", by its region; "zh_CN" or a plain
  // "zh" falls through to Simplified.
  if (locale.find("Hant") != std::string_view::npos || locale.starts_with("zh_TW") ||
      locale.starts_with("zh_HK") || locale.starts_with("zh_MO")) {
    return "zh-Hant";
  }
  return "zh-Hans";
}

}  // namespace

std::string chooseStartupLanguage(const std::optional<std::string>& storedUiLanguage) {
  // An empty optional equals none of these, so a missing setting and an unsupported one such as
  // "fr" both fall back to the locale.
  if (storedUiLanguage == "en" || storedUiLanguage == "zh-Hans" || storedUiLanguage == "zh-Hant") {
    return *storedUiLanguage;
  }
  // The first variable that names a language wins. With LC_ALL unset, LC_MESSAGES="C" and
  // LANG="zh_HK.UTF-8", the first two are passed over and the result is "zh-Hant".
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr) continue;
    if (auto language = languageOfLocale(value)) return *language;
  }
  return "en";
}

// Any tag other than the two Chinese ones gets English, so the result is never null.
const char* startupText(StartupText text, std::string_view language) {
  const Entry& entry = lookup(text);
  if (language == "zh-Hans") return entry.zhHans;
  if (language == "zh-Hant") return entry.zhHant;
  return entry.en;
}

StartupText headingFor(db::StartupProblem problem) {
  switch (problem) {
    case db::StartupProblem::NewerDatabase:
      return StartupText::HeadingNewer;
    case db::StartupProblem::Damaged:
      return StartupText::HeadingDamaged;
    case db::StartupProblem::NotWritable:
      return StartupText::HeadingNotWritable;
    case db::StartupProblem::DiskFull:
      return StartupText::HeadingDiskFull;
    case db::StartupProblem::AlreadyRunning:
      return StartupText::HeadingAlreadyRunning;
    case db::StartupProblem::Locked:
      return StartupText::HeadingLocked;
    case db::StartupProblem::Other:
      break;
  }
  return StartupText::HeadingOther;
}

// The advice entries must stay in the same order as the headings, which the assertion on the table
// does not check. For DiskFull the heading is number 11, HeadingOther is 7 and AdviceOther is 13,
// so 11 - 7 + 13 = 17, which is AdviceDiskFull.
StartupText adviceFor(db::StartupProblem problem) {
  return static_cast<StartupText>(static_cast<int>(headingFor(problem)) -
                                  static_cast<int>(StartupText::HeadingOther) +
                                  static_cast<int>(StartupText::AdviceOther));
}

std::string fillIn(std::string text, std::initializer_list<std::pair<std::string_view, std::string>> values) {
  for (const auto& [name, value] : values) {
    const std::string placeholder = "{" + std::string(name) + "}";
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
      text.replace(at, placeholder.size(), value);
    }
  }
  return text;
}

}  // namespace quorvel::gtk
