/*
 * Carries out shell requests as asynchronous GTK and GIO operations, so a call returns before its
 * answer is known. The reply moves into a heap record that travels as a C callback's user data;
 * the callback takes ownership back, answers and frees it. Both choosers share one response
 * handler. Opening a URL and the fallback for revealing an item share one launch path, while
 * revealing first goes through the session bus and the file manager.
 */
#include "shell/gtk/gtk_services.h"

#include <gio/gio.h>

#include <cctype>
#include <memory>
#include <vector>

#include "shell/gtk/gobject_ptr.h"

namespace quorvel::gtk {
namespace {

// The reply of one pending dialog or launch, carried through a C callback's user data.
struct Pending {
  // `multiple` matters only to choosers and `dismissLabel` only to message dialogs.
  shell::Respond reply;
  bool multiple = false;
  // The OK button's label for a message dialog; launchUri stores the URI here instead, for the
  // failure text.
  std::string okLabel;
  std::string dismissLabel;
};

// Gives up ownership to a C callback. Each kept pointer must reach take() exactly once: never
// would leak the reply, twice would free it twice.
gpointer keep(std::unique_ptr<Pending> pending) {
  return pending.release();
}
std::unique_ptr<Pending> take(gpointer data) {
  return std::unique_ptr<Pending>(static_cast<Pending*>(data));
}

// "pdf" -> "*.[pP][dD][fF]": extensions match in any letter case.
std::string caseInsensitivePattern(const std::string& extension) {
  // Builds a glob: "7z" becomes "*.7[zZ]" and "tar.gz" becomes "*.[tT][aA][rR].[gG][zZ]". The loop
  // reads unsigned char because the character functions do not accept negative values.
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // Brackets make a glob character literal, so the extension "*" becomes "*.[*]" and matches
      // names ending in ".*", not every file.
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

void onChooserResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto pending = take(data);
  std::optional<std::vector<std::string>> paths;
  // Any other response, such as cancelling or closing, leaves `paths` unset, which is answered as
  // null.
  if (response == GTK_RESPONSE_ACCEPT) {
    paths.emplace();
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item != nullptr; item = item->next) {
      paths->emplace_back(static_cast<const char*>(item->data));
    }
    // The caller owns both the list and each name in it; the names were copied above.
    g_slist_free_full(files, g_free);
  }
  pending->reply(shell::jsonReply(shell::dialogAnswer(paths, pending->multiple)));
  g_object_unref(dialog);  // the reference taken when the dialog was created
}

void onMessageResponse(GtkDialog* dialog, gint response, gpointer data) {
  auto pending = take(data);
  // Closing the dialog gives neither button's response, so it counts as dismissal. With "Delete"
  // and "Keep" as OK and cancel labels, Escape answers "Keep".
  const std::string label = response == GTK_RESPONSE_OK ? pending->okLabel : pending->dismissLabel;
  // The dialog is gone before the reply runs, so a follow-up dialog does not open on top of it.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  pending->reply(shell::jsonReply(label));
}

void onLaunched(GObject*, GAsyncResult* result, gpointer data) {
  auto pending = take(data);
  GError* raw = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri_finish(result, &raw);
  // Takes over the error, if any, so it is freed on both outcomes.
  GErrorPtr error(raw);
  pending->reply(
      ok ? shell::jsonReply(nullptr)
         : shell::bareFailure("Failed to open " + pending->okLabel + ": " + messageOf(error.get())));
}

void launchUri(const std::string& uri, std::unique_ptr<Pending> pending) {
  // Must be set before keep(), which empties `pending`.
  pending->okLabel = uri;
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, onLaunched,
                                          keep(std::move(pending)));
}

// Travels from the bus connection to the ShowItems call and, if either fails, on to
// openParentFolder. Whoever holds it last answers.
struct Reveal {
  std::string path;
  shell::Respond reply;
};

// Opens the folder that holds the item, for desktops whose file manager offers no ShowItems.
void openParentFolder(std::unique_ptr<Reveal> reveal) {
  // For "/data/a/b.pdf" this is "/data/a". The inner file object lives until the end of the
  // statement, and the parent comes with a reference of its own.
  auto folder = adopt(g_file_get_parent(adopt(g_file_new_for_path(reveal->path.c_str())).get()));
  // The root folder has no parent, so it ends here with a failure.
  if (!folder) return reveal->reply(shell::bareFailure("Unable to reveal " + reveal->path));
  GCharPtr uri(g_file_get_uri(folder.get()));
  auto pending = std::make_unique<Pending>();
  // Only the reply moves on, so a launch failure names the folder's URI, not the item.
  pending->reply = std::move(reveal->reply);
  launchUri(uri.get(), std::move(pending));
}

void onShowItems(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  GError* raw = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
  GErrorPtr error(raw);
  // Any error lands here, including no file manager service on the bus or no answer in time. The
  // reply has not been used yet, so the fallback can still give it.
  if (answer == nullptr) return openParentFolder(std::move(reveal));
  g_variant_unref(answer);
  reveal->reply(shell::jsonReply(nullptr));
}

// A missing bus, or a path that cannot become a file URI (a relative one, for instance), goes
// straight to the parent folder.
void onSessionBus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  GError* raw = nullptr;
  auto connection = adopt(g_bus_get_finish(result, &raw));
  GErrorPtr error(raw);
  GCharPtr uri(g_filename_to_uri(reveal->path.c_str(), nullptr, nullptr));
  if (!connection || !uri) return openParentFolder(std::move(reveal));
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri.get());
  // The argument is an array of URIs followed by a string. g_variant_new consumes the builder, so
  // it needs no clearing. The wait is limited to 5000 ms, after which onShowItems gets an error
  // and falls back.
  g_dbus_connection_call(connection.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, onShowItems, reveal.release());
}

}  // namespace

// The title pointer may point into `request`, which is valid for this call; what the response
// needs later is stored in Pending.
void GtkServices::openDialog(const shell::OpenDialogRequest& request, shell::Respond reply) {
  const GtkFileChooserAction action =
      request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title =
      request.title ? request.title->c_str() : (request.directory ? "Choose folders" : "Open");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title, parent_, action, "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), request.multiple);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  for (const auto& filter : request.filters) {
    GtkFileFilter* gtkFilter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtkFilter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtkFilter, caseInsensitivePattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), gtkFilter);  // takes the floating reference
  }
  auto pending = std::make_unique<Pending>();
  pending->reply = std::move(reply);
  // Must agree with the chooser's own setting above, since it decides whether the answer is one
  // path or an array.
  pending->multiple = request.multiple;
  // The chooser is not released here: onChooserResponse drops the creating reference after
  // answering.
  g_signal_connect(chooser, "response", G_CALLBACK(onChooserResponse), keep(std::move(pending)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkServices::saveDialog(const shell::SaveDialogRequest& request, shell::Respond reply) {
  const char* title = request.title ? request.title->c_str() : "Save";
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title, parent_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  // Replacing a file the researcher owns is confirmed in the dialog itself.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  // Takes a bare file name to propose, not a path.
  if (request.defaultName)
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), request.defaultName->c_str());
  for (const auto& filter : request.filters) {
    GtkFileFilter* gtkFilter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtkFilter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtkFilter, caseInsensitivePattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), gtkFilter);
  }
  auto pending = std::make_unique<Pending>();
  pending->reply = std::move(reply);
  // A save has one target, so the shared handler answers a single path, not an array.
  pending->multiple = false;
  g_signal_connect(chooser, "response", G_CALLBACK(onChooserResponse), keep(std::move(pending)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkServices::messageDialog(const shell::MessageDialogRequest& request, shell::Respond reply) {
  // Any kind other than "warning" or "error" is shown as information.
  const GtkMessageType type = request.kind == "warning" ? GTK_MESSAGE_WARNING
                              : request.kind == "error" ? GTK_MESSAGE_ERROR
                                                        : GTK_MESSAGE_INFO;
  // The message passes through "%s", so percent signs in it are shown as text.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                             GTK_BUTTONS_NONE, "%s", request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.value_or("Quorvel").c_str());
  // Labels come from the interface: shown as written, never read as mnemonics.
  if (request.cancelLabel) {
    GtkWidget* cancel =
        gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancelLabel->c_str(), GTK_RESPONSE_CANCEL);
    gtk_button_set_use_underline(GTK_BUTTON(cancel), FALSE);
  }
  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), request.okLabel.c_str(), GTK_RESPONSE_OK);
  gtk_button_set_use_underline(GTK_BUTTON(ok), FALSE);
  // Pressing Enter answers OK unless another button has the focus.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  auto pending = std::make_unique<Pending>();
  pending->reply = std::move(reply);
  pending->okLabel = request.okLabel;
  // With no cancel button, dismissing the dialog answers the OK label.
  pending->dismissLabel = request.cancelLabel.value_or(request.okLabel);
  g_signal_connect(dialog, "response", G_CALLBACK(onMessageResponse), keep(std::move(pending)));
  gtk_widget_show_all(dialog);
}

void GtkServices::openUrl(const std::string& url, shell::Respond reply) {
  auto pending = std::make_unique<Pending>();
  pending->reply = std::move(reply);
  launchUri(url, std::move(pending));
}

// Starts the chain of onSessionBus, then onShowItems, with openParentFolder as the way out of
// either. The path is copied because the callbacks run after this call has returned.
void GtkServices::revealItemInDir(const std::string& path, shell::Respond reply) {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, onSessionBus,
            std::make_unique<Reveal>(Reveal{path, std::move(reply)}).release());
}

}  // namespace quorvel::gtk
