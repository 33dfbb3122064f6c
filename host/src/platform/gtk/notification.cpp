// The daily reminder's desktop notification: the application's `remind`
// action (started by the systemd user timer, through D-Bus activation when
// the program is not running) sends it through org.freedesktop.Notifications
// when today is not recorded; clicking it opens today's entry sheet.
#include <string>

#include "backup/file_commands.h"
#include "gtk_host.h"
#include "host_texts.h"
#include "identity.h"

namespace tessary::gtk {

namespace id = identity;

namespace {

constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
// The in-app banner's text.
// The page asks the host for the request to open today's sheet on this event.
constexpr const char* kOpenTodayScript = "window.dispatchEvent(new Event('tessary-record-today'))";

// The notification has been clicked or closed: the process may end again.
void end_notification(Host* host) {
  if (!host->notification_pending) return;
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(host->app));
  if (bus && host->notification_watch) g_dbus_connection_signal_unsubscribe(bus, host->notification_watch);
  host->notification_watch = 0;
  host->notification_id = 0;
  host->notification_pending = false;
  g_application_release(G_APPLICATION(host->app));
}

void on_notification_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                            GVariant* parameters, gpointer data) {
  auto* host = static_cast<Host*>(data);
  guint32 notification = 0;
  const char* action = "";
  if (std::string(signal) == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")))
    g_variant_get(parameters, "(u&s)", &notification, &action);
  else if (std::string(signal) == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)")))
    g_variant_get(parameters, "(uu)", &notification, nullptr);
  else
    return;
  if (notification == 0 || notification != host->notification_id) return;
  if (std::string(action) == "default") open_today(host);
  end_notification(host);
}

void on_notify_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* host = static_cast<Host*>(data);
  GError* raw_error = nullptr;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
  GErrorPtr error(raw_error);
  if (!reply) {
    g_printerr("%s: cannot show the reminder: %s\n", id::kProductName, error ? error->message : "no answer");
    end_notification(host);
    return;
  }
  g_variant_get(reply.get(), "(u)", &host->notification_id);
}

GVariant* notify_parameters() {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", host_text("reminderAction").c_str());
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(id::kAppId));
  return g_variant_new("(susssasa{sv}i)", id::kProductName, 0u, id::kAppId, host_text("reminderText").c_str(), "",
                       &actions, &hints, -1);
}

// Sends the notification and keeps the process until it is clicked or closed.
void send_notification(Host* host) {
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(host->app));
  if (!bus) {
    g_printerr("%s: cannot show the reminder: no session bus\n", id::kProductName);
    return;
  }
  host->notification_pending = true;
  g_application_hold(G_APPLICATION(host->app));
  host->notification_watch =
      g_dbus_connection_signal_subscribe(bus, nullptr, kNotifications, nullptr, kNotificationsPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_notification_signal, host, nullptr);
  g_dbus_connection_call(bus, kNotifications, kNotificationsPath, kNotifications, "Notify", notify_parameters(),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notify_reply, host);
}

void on_remind(GSimpleAction*, GVariant*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  const auto& reminder = host->setup.reminder;
  if (host->notification_pending || !reminder || !reminder->due_on(backup::local_date_today())) return;
  send_notification(host);
}

void on_open_today(GSimpleAction*, GVariant*, gpointer data) { open_today(static_cast<Host*>(data)); }

}  // namespace

void open_today(Host* host) {
  if (host->setup.reminder) host->setup.reminder->request_open_today();
  g_application_activate(G_APPLICATION(host->app));
  // A page already running asks now; a new one asks when it starts.
  if (host->view)
    webkit_web_view_evaluate_javascript(host->view, kOpenTodayScript, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void add_reminder_actions(Host* host) {
  const std::pair<const char*, GCallback> actions[] = {{"remind", G_CALLBACK(on_remind)},
                                                       {"open-today", G_CALLBACK(on_open_today)}};
  for (const auto& [name, callback] : actions) {
    auto action = gtk::adopt(g_simple_action_new(name, nullptr));
    g_signal_connect(action.get(), "activate", callback, host);
    g_action_map_add_action(G_ACTION_MAP(host->app), G_ACTION(action.get()));
  }
}

}  // namespace tessary::gtk
