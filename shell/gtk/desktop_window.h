// The one window `main`: a GTK window hosting the web view that shows the embedded interface. It injects
// the in-shell flag before any page script runs, keeps the view on the interface (outside links go to the
// system browser when the person asked for a new window, nowhere otherwise), turns drags of files into
// "drag-drop" events and relays every event of the core to the page. Main loop only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "bridge/events.h"
#include "shell/assets/shell_config.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/gtk_services.h"
#include "shell/gtk/scheme_handlers.h"

namespace quorvel::gtk {

class DesktopWindow {
 public:
  // Builds the window and its web view; `schemes` and `events` must outlive it. Throws std::runtime_error
  // when the web view cannot be created.
  DesktopWindow(const shell::ShellConfig& config, SchemeContext& schemes, bridge::EventHub& events);
  ~DesktopWindow();
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  // Loads the interface and shows the window.
  void show();
  GtkWindow* window() const { return window_; }

 private:
  struct DragState {
    bool entered = false;
    bool dropping = false;
    bool wantEnterPaths = false;
    guint leaveTimer = 0;
  };

  static void onWindowDestroyed(GtkWidget* widget, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static gboolean onDragMotion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                               gpointer self);
  static void onDragLeave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer self);
  static gboolean onDragDrop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                             gpointer self);
  static void onDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                 GtkSelectionData* data, guint info, guint time, gpointer self);

  void emitDrag(const char* type, const nlohmann::json* paths = nullptr);

  SchemeContext& schemes_;
  bridge::EventHub& events_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  GtkWindow* window_ = nullptr;  // owned by GTK's toplevel list; null once destroyed
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<GtkServices> services_;
  int eventSubscription_ = 0;
  DragState drag_;
};

}  // namespace quorvel::gtk
