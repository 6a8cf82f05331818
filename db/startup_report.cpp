/*
 * Turns a start-up error into a report and the report into English text. diagnoseStartup starts
 * from the problem the error names, checks a claim of damage against the file, and only then
 * gathers the facts that belong to the final problem. describeReport reads nothing but the
 * finished report, so each optional fact it finds empty gets a wording of its own.
 */
#include "db/startup_report.h"

#include <ctime>

#include "db/disk_space.h"
#include "db/integrity.h"

namespace quorvel::db {

StartupReport diagnoseStartup(const StartupError& error, const std::filesystem::path& databaseFile) {
  StartupReport report{error.problem(), error.what(), databaseFile.parent_path(), error.space(), {}, {}};
  if (report.problem == StartupProblem::Damaged) {
    // SQLite's code is not proof: only a check that fails on the file itself is.
    switch (checkIntegrity(databaseFile).verdict) {
      case Verdict::Damaged:
        report.backup = backupToRestore(databaseFile, countPapers(databaseFile));
        break;
      case Verdict::Locked:
        // Changing the problem here also makes the holder lookup after the switch run, which is
        // why that lookup must stay below it.
        report.problem = StartupProblem::Locked;
        break;
      case Verdict::Sound:
      case Verdict::Unchecked:
        report.problem = StartupProblem::Other;
        break;
    }
  }
  if (report.problem == StartupProblem::Locked) report.holder = databaseLockHolder(databaseFile);
  // Fills in the room only when the error brought none. A `needed` of 0 stands for an unknown
  // amount, and describeReport then leaves that part of the sentence out.
  if (report.problem == StartupProblem::DiskFull && !report.space) {
    report.space = SpaceShortage{0, freeBytes(report.folder).value_or(0)};
  }
  return report;
}

std::string localTimeText(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  // localtime_r fills the caller's own struct, whereas localtime shares one buffer between
  // threads.
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

std::string describeReport(const StartupReport& report) {
  switch (report.problem) {
    case StartupProblem::Damaged:
      if (!report.backup) return "the database is damaged and no sound backup was found";
      return "the database is damaged; the backup to restore is " + report.backup->file.string() +
             ", taken " + localTimeText(report.backup->takenAt) + ", with " +
             std::to_string(report.backup->papers.value_or(0)) + " papers";
    case StartupProblem::Locked:
      if (!report.holder) return "the database is in use by another program; nothing was changed";
      // A holder without a program name is still identified by its process number, as in "another
      // program: process 4321".
      return "the database is in use by another program: " +
             (report.holder->program.empty() ? std::string("process ")
                                             : report.holder->program + ", process ") +
             std::to_string(report.holder->pid) + "; nothing was changed";
    case StartupProblem::DiskFull: {
      const SpaceShortage space = report.space.value_or(SpaceShortage{});
      return "the disk holding " + report.folder.string() + " is full: " +
             (space.needed > 0 ? "about " + describeBytes(space.needed) + " needed, " : std::string()) +
             describeBytes(space.free) + " free; nothing was changed";
    }
    // Other has no sentence here; the error's own message stays in report.detail.
    default:
      return "";
  }
}

}  // namespace quorvel::db
