#include "shell/gtk/startup_dialog.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include "db/disk_space.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/startup_texts.h"

namespace quorvel::gtk {
namespace {

// Positive, because GTK keeps negative values for its own responses, such as the one for a closed
// window.
enum Response { kOpenFolder = 1, kTryAgain = 2, kRestore = 3, kQuit = 4 };

// The folder itself, or its nearest existing parent when it could not be created.
void openFolder(std::filesystem::path folder) {
  std::error_code error;
  // With /a/b/c and /a/b missing, this climbs to /a. It stops at the root, which is its own
  // parent, or when a relative path runs empty. The error_code overload keeps an unreadable folder
  // from throwing.
  while (!folder.empty() && !std::filesystem::is_directory(folder, error) && folder != folder.parent_path()) {
    folder = folder.parent_path();
  }
  GErrorPtr failure;
  GError* raw = nullptr;
  GCharPtr uri(g_filename_to_uri(folder.c_str(), nullptr, &raw));
  // Runs only if the conversion succeeded, so raw is still null here and holds at most one error
  // afterwards.
  if (uri) g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw);
  failure.reset(raw);
  if (failure) g_warning("unable to open %s: %s", folder.c_str(), messageOf(failure.get()).c_str());
}

// The facts the report holds beyond its problem, one line each, in `language`.
std::string factsOf(const db::StartupReport& report, std::string_view language) {
  auto text = [&](StartupText key) { return std::string(startupText(key, language)); };
  switch (report.problem) {
    case db::StartupProblem::Damaged:
      if (!report.backup) return "";
      return fillIn(text(StartupText::BackupOffered),
                    {{"date", db::localTimeText(report.backup->takenAt)},
                     {"papers", std::to_string(report.backup->papers.value_or(0))}});
    case db::StartupProblem::Locked:
      if (!report.holder) return text(StartupText::HeldByUnknown);
      return fillIn(text(StartupText::HeldBy),
                    {{"program", report.holder->program.empty() ? "?" : report.holder->program},
                     {"pid", std::to_string(report.holder->pid)}});
    case db::StartupProblem::DiskFull: {
      const db::SpaceShortage space = report.space.value_or(db::SpaceShortage{});
      if (space.needed == 0)
        return fillIn(text(StartupText::SpaceFree), {{"free", db::describeBytes(space.free)}});
      return fillIn(text(StartupText::SpaceNeeded),
                    {{"needed", db::describeBytes(space.needed)}, {"free", db::describeBytes(space.free)}});
    }
    default:
      return "";
  }
}

StartupText adviceOf(const db::StartupReport& report) {
  if (report.problem == db::StartupProblem::Damaged && !report.backup)
    return StartupText::AdviceDamagedNoBackup;
  return adviceFor(report.problem);
}

}  // namespace

bool offersTryAgain(db::StartupProblem problem) {
  return problem == db::StartupProblem::DiskFull || problem == db::StartupProblem::NotWritable ||
         problem == db::StartupProblem::AlreadyRunning || problem == db::StartupProblem::Locked ||
         problem == db::StartupProblem::Other;
}

bool offersRestore(const db::StartupReport& report) {
  return report.problem == db::StartupProblem::Damaged && report.backup.has_value();
}

StartupChoice runStartupDialog(const db::StartupReport& report, std::string_view language,
                               const std::string& notice) {
  auto text = [&](StartupText key) { return startupText(key, language); };
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE,
                                             "%s", text(headingFor(report.problem)));
  gtk_window_set_title(GTK_WINDOW(dialog), text(StartupText::WindowTitle));
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);

  std::string secondary = text(adviceOf(report));
  if (!notice.empty()) secondary = notice + "\n\n" + secondary;
  if (const std::string facts = factsOf(report, language); !facts.empty()) secondary += "\n\n" + facts;
  secondary += "\n\n" + report.detail + "\n\n" + text(StartupText::Folder) + ": " + report.folder.string();
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
  // The reason and the folder can be copied into a report or a file manager.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* item = labels; item != nullptr; item = item->next) {
    if (GTK_IS_LABEL(item->data)) gtk_label_set_selectable(GTK_LABEL(item->data), TRUE);
  }
  g_list_free(labels);

  gtk_dialog_add_button(GTK_DIALOG(dialog), text(StartupText::OpenFolder), kOpenFolder);
  if (offersRestore(report))
    gtk_dialog_add_button(GTK_DIALOG(dialog), text(StartupText::RestoreBackup), kRestore);
  if (offersTryAgain(report.problem))
    gtk_dialog_add_button(GTK_DIALOG(dialog), text(StartupText::TryAgain), kTryAgain);
  gtk_dialog_add_button(GTK_DIALOG(dialog), text(StartupText::Quit), kQuit);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kQuit);

  // SIGTERM or SIGINT while the dialog waits count as Quit.
  auto quit = +[](gpointer dialog) -> gboolean {
    gtk_dialog_response(GTK_DIALOG(dialog), kQuit);
    return G_SOURCE_CONTINUE;
  };
  const guint onTerm = g_unix_signal_add(SIGTERM, quit, dialog);
  const guint onInt = g_unix_signal_add(SIGINT, quit, dialog);

  g_debug("start-up error shown: %s", report.detail.c_str());
  StartupChoice choice = StartupChoice::Quit;
  for (;;) {
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (response == kOpenFolder) {
      openFolder(report.folder);
      continue;
    }
    if (response == kTryAgain) choice = StartupChoice::TryAgain;
    if (response == kRestore) choice = StartupChoice::RestoreBackup;
    break;
  }
  g_source_remove(onTerm);
  g_source_remove(onInt);
  gtk_widget_destroy(dialog);
  // Let the dialog disappear before a retry or the exit.
  while (gtk_events_pending()) gtk_main_iteration();
  return choice;
}

}  // namespace quorvel::gtk
