/*
 * Hosts the interface in a WebKit view inside one GTK window and ties it to the rest of the
 * program. The constructor registers the schemes, injects the shell script, publishes the view and
 * services through the shared scheme context, and subscribes to the event hub; show() then loads
 * the page. Signal handlers get the object back through their user data. The drag handlers share
 * one state record and emit into the hub, so drag events reach the page by the same subscription
 * as other events.
 */
#include "shell/gtk/desktop_window.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <stdexcept>
#include <string>

#include "shell/gtk/main_loop.h"
#include "shell/gtk/window_icon.h"

namespace quorvel::gtk {
namespace {

// Runs before any script of the page: the in-shell flag with the IPC base, and the entry point through
// which the shell delivers events to the page's listeners.
constexpr const char* kShellScript = R"js((() => {
  const sinks = new Set();
  const shell = Object.freeze({
    transport: "scheme",
    ipcBase: "ipc://localhost/",
    subscribe(sink) {
      sinks.add(sink);
      return () => { sinks.delete(sink); };
    },
  });
  Object.defineProperty(window, "__QUORVEL_SHELL__", { value: shell });
  Object.defineProperty(window, "__QUORVEL_DELIVER__", {
    value: (event, payload) => {
      for (const sink of [...sinks]) {
        try { sink(event, payload); } catch (error) { console.error(error); }
      }
    },
  });
})();)js";

// How long a drag-leave waits for a drop or a new motion before the page is told "leave".
constexpr guint kLeaveDelayMs = 120;

// A plain prefix test on kAppUrl; a null URI does not count as the interface.
bool isInterfaceUri(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(kAppUrl);
}

GtkWindow* newWindow(const shell::WindowConfig& config) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_role(GTK_WINDOW(window), config.label.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  // Only the minimum fields are read, because GDK_HINT_MIN_SIZE is the sole flag passed; the
  // zeroed rest sets no limit.
  GdkGeometry limits{};
  limits.min_width = config.minWidth;
  limits.min_height = config.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  setWindowIcon(GTK_WINDOW(window));
  return GTK_WINDOW(window);
}

// Web storage and caches live in the per-user folders named after the identifier, like the database.
GObjectPtr<WebKitWebContext> newWebContext() {
  // A string_view promises no terminating null, which g_build_filename needs, hence the copy.
  const std::string identifier(shell::kIdentifier);
  GCharPtr data(g_build_filename(g_get_user_data_dir(), identifier.c_str(), "webview", nullptr));
  GCharPtr cache(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), "webview", nullptr));
  auto manager = adopt(webkit_website_data_manager_new("base-data-directory", data.get(),
                                                       "base-cache-directory", cache.get(), nullptr));
  // The context holds its own reference to the manager, so the local one may go at return.
  return adopt(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(), nullptr)));
}

}  // namespace

// Both throws come before the view is stored in the scheme context. That matters because the
// destructor, which clears those pointers, does not run for a constructor that throws.
DesktopWindow::DesktopWindow(const shell::ShellConfig& config, SchemeContext& schemes,
                             bridge::EventHub& events)
    : schemes_(schemes), events_(events) {
  context_ = newWebContext();
  if (!context_) throw std::runtime_error("unable to create the web context");
  registerSchemes(context_.get(), schemes_);

  content_ = adopt(webkit_user_content_manager_new());
  // Injected into the top frame only, so embedded frames see neither the shell flag nor the
  // delivery function.
  auto script = webkit_user_script_new(kShellScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_.get(), script);
  // The content manager keeps its own reference to the script.
  webkit_user_script_unref(script);

  // The new view carries a floating reference that gtk_container_add below takes over. From then
  // on the window owns it, and view_ is a plain pointer that must be cleared when the window goes.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                       "user-content-manager", content_.get(), nullptr));
  if (view_ == nullptr) throw std::runtime_error("unable to create the web view");
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The page's console joins the program's own debug messages when those are asked for.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                              g_getenv("G_MESSAGES_DEBUG") != nullptr);
  schemes_.view = view_;

  window_ = newWindow(config.window);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Closing the window destroys it (and the view inside); from then on there is nothing left to destroy.
  g_signal_connect(window_, "destroy", G_CALLBACK(onWindowDestroyed), this);
  services_ = std::make_unique<GtkServices>(window_);
  schemes_.services = services_.get();

  // These handlers run before the web view's built-in ones. For "drag-motion" and "drag-drop" a
  // TRUE result ends the emission, which keeps WebKit from treating the drag itself.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(onDragMotion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(onDragLeave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(onDragDrop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(onDragDataReceived), this);

  // Events may be emitted on any thread; the page is reached on the main loop only.
  auto view = std::shared_ptr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref(view_)), GObjectUnref());
  eventSubscription_ = events_.subscribe([view](const std::string& event, const nlohmann::json& payload) {
    // Builds a script such as window.__QUORVEL_DELIVER__("drag-drop",{"type":"over"}), guarded so
    // that a page without the function ignores it. The TRUE argument of dump escapes non-ASCII
    // characters, so quotes and line separators in the data cannot break the script text.
    const std::string call = "window.__QUORVEL_DELIVER__ && window.__QUORVEL_DELIVER__(" +
                             nlohmann::json(event).dump(-1, ' ', true) + "," + payload.dump(-1, ' ', true) +
                             ");";
    runOnMainLoop([view, call] {
      // Length -1 means null-terminated, and with no callback the outcome of the script is not
      // reported back.
      webkit_web_view_evaluate_javascript(view.get(), call.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    });
  });
}

// Unsubscribing comes first, so that no further events are queued from here. A recorded leave
// timer is removed because its callback uses this object. Destroying the window last runs
// onWindowDestroyed synchronously, while the members it writes still exist.
DesktopWindow::~DesktopWindow() {
  events_.unsubscribe(eventSubscription_);
  if (drag_.leaveTimer != 0) g_source_remove(drag_.leaveTimer);
  schemes_.services = nullptr;
  schemes_.view = nullptr;
  // Still open (the loop ended by a signal): destroy it now. Closed by the person: GTK already did.
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
}

// Clears the shared pointers so that scheme handlers no longer find a view or services. A null
// window_ tells the destructor not to destroy the window again.
void DesktopWindow::onWindowDestroyed(GtkWidget*, gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  self->schemes_.services = nullptr;
  self->schemes_.view = nullptr;
  self->window_ = nullptr;
  self->view_ = nullptr;
}

// Needs a window that has not been closed, as both pointers are null afterwards.
void DesktopWindow::show() {
  webkit_web_view_load_uri(view_, kAppUrl);
  gtk_widget_show_all(GTK_WIDGET(window_));
}

// FALSE leaves the decision to WebKit's default; TRUE means it was settled here.
gboolean DesktopWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  // Response decisions are of another class, so they must leave before the navigation cast below.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only navigation within this view passes. A new-window request for an interface address goes on
  // to be ignored, so no second window appears.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isInterfaceUri(uri)) return FALSE;

  // Outside the interface: a left click on a link that asks for a new window (target _blank, or ctrl- or
  // shift-click) goes to the system browser, never with alt or meta held. Nothing else navigates.
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  const bool linkClick =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const bool leftButton = webkit_navigation_action_get_mouse_button(action) == 1;
  const bool altOrMeta = (modifiers & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK)) != 0;
  // Ctrl with a left click on an https link gives true here and opens the browser. The same click
  // without modifiers, on a link with no new-window target, gives false and is refused.
  const bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                         (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  if (uri != nullptr && linkClick && leftButton && !altOrMeta && newWindow &&
      shell::isUrlInOpenerScope(uri) && self->services_) {
    const std::string target = uri;
    self->services_->openUrl(target, [target](bridge::Reply reply) {
      if (!reply.ok()) g_warning("%s", reply.value.dump().c_str());
    });
  } else {
    g_debug("navigation refused: %s", uri != nullptr ? uri : "(none)");
  }
  // Also reached after handing the link to the browser, so the view itself stays where it is.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Without `paths` the payload has no such key; an empty array is still sent as "paths": [].
void DesktopWindow::emitDrag(const char* type, const nlohmann::json* paths) {
  nlohmann::json payload{{"type", type}};
  if (paths != nullptr) payload["paths"] = *paths;
  events_.emit("drag-drop", payload);
}

// The first motion only asks for the paths. Motions before they arrive emit nothing, so the page
// gets "enter" before any "over" of that drag. A motion also cancels a pending leave, so slipping
// out and back within the delay goes unnoticed.
gboolean DesktopWindow::onDragMotion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                     gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  if (self->drag_.leaveTimer != 0) {
    g_source_remove(self->drag_.leaveTimer);
    self->drag_.leaveTimer = 0;
  }
  if (!self->drag_.entered) {
    // "enter" carries the paths, which arrive with the drag data.
    self->drag_.entered = true;
    self->drag_.wantEnterPaths = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  } else if (!self->drag_.wantEnterPaths) {
    self->emitDrag("over");
  }
  // Tells the source that a copy would be accepted here.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void DesktopWindow::onDragLeave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  // GTK sends "drag-leave" right before "drag-drop" too; a real leave is one no drop follows.
  if (self->drag_.leaveTimer != 0) g_source_remove(self->drag_.leaveTimer);
  self->drag_.leaveTimer = g_timeout_add(
      kLeaveDelayMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<DesktopWindow*>(data);
        // The source ends with this call, so its id must not be handed to g_source_remove later.
        self->drag_.leaveTimer = 0;
        // A drop silences the leave in two ways: `dropping` is still set while its data is
        // awaited, or the data has already come and the reset cleared `entered`.
        if (!self->drag_.dropping && self->drag_.entered) {
          // The reset also clears wantEnterPaths, so drag data that arrives after the leave emits
          // nothing.
          self->drag_ = DragState{};
          self->emitDrag("leave");
        }
        return G_SOURCE_REMOVE;
      },
      self);
}

gboolean DesktopWindow::onDragDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                   gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  // Set before the request, as onDragDataReceived uses it to tell drop data from enter data.
  self->drag_.dropping = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void DesktopWindow::onDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                       GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  nlohmann::json paths = nlohmann::json::array();
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    // Decodes a file URI, turning "a%20b.pdf" into "a b.pdf". A URI that is not a local file gives
    // null and is skipped.
    GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
    if (path) paths.push_back(path.get());
  }
  g_strfreev(uris);
  // The web view's own handler would open the dropped file in place of the interface.
  g_signal_stop_emission_by_name(widget, "drag-data-received");

  // The drop is tested first: if the enter data was still pending at the drop, whichever data
  // comes first counts as the drop and no "enter" is sent.
  if (self->drag_.dropping) {
    // Success with no deletion: the source keeps its files.
    gtk_drag_finish(context, TRUE, FALSE, time);
    self->drag_ = DragState{};
    self->emitDrag("drop", &paths);
  } else if (self->drag_.wantEnterPaths) {
    // Cleared so that later motions emit "over".
    self->drag_.wantEnterPaths = false;
    self->emitDrag("enter", &paths);
    self->emitDrag("over");
  }
}

}  // namespace quorvel::gtk
