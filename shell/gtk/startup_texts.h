// The texts of the desktop's start-up error dialog in the three interface languages. The window's own
// catalogues are not loaded yet when start-up fails, so the shell keeps this one small table.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "db/migrator.h"

namespace quorvel::gtk {

enum class StartupText {
  WindowTitle,
  Folder,
  Quit,
  OpenFolder,
  TryAgain,
  RestoreBackup,
  RestoreFailed,
  HeadingOther,
  HeadingNewer,
  HeadingDamaged,
  HeadingNotWritable,
  HeadingDiskFull,
  HeadingAlreadyRunning,
  HeadingLocked,
  AdviceOther,
  AdviceNewer,
  AdviceDamaged,
  AdviceNotWritable,
  AdviceDiskFull,
  AdviceAlreadyRunning,
  AdviceLocked,
  AdviceDamagedNoBackup,
  BackupOffered,  // {date}, {papers}
  SpaceNeeded,    // {needed}, {free}
  SpaceFree,      // {free}
  HeldBy,         // {program}, {pid}
  HeldByUnknown,
};

// "en", "zh-Hans" or "zh-Hant": the stored interface language when there is one, else the one the
// environment asks for (LC_ALL, LC_MESSAGES, LANG, in that order), else English.
std::string chooseStartupLanguage(const std::optional<std::string>& storedUiLanguage);

// The text in `language` (one of the three; anything else gives English).
const char* startupText(StartupText text, std::string_view language);

// `text` with each "{name}" of `values` replaced by its value.
std::string fillIn(std::string text, std::initializer_list<std::pair<std::string_view, std::string>> values);

StartupText headingFor(db::StartupProblem problem);
StartupText adviceFor(db::StartupProblem problem);

}  // namespace quorvel::gtk
