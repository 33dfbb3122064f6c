// The page bridge: hostInvoke messages from the page run as host commands
// on the task pool and are answered from the main thread.
#include "gtk_host.h"

#include <memory>
#include <string>

namespace tessary::gtk {

namespace {

// One hostInvoke call in flight: the command runs on the task pool and the
// reply goes back from the main thread. The WebKit references are released
// on the main thread only.
struct BridgeCall {
  std::string message;
  gtk::MessageReplyPtr reply;
  GObjectPtr<JSCContext> context;
  CommandResult result;

  void answer() {
    if (result.ok) {
      auto value = gtk::adopt(jsc_value_new_string(context.get(), result.value.c_str()));
      webkit_script_message_reply_return_value(reply.get(), value.get());
    } else {
      webkit_script_message_reply_return_error_message(reply.get(), result.value.c_str());
    }
  }
};

}  // namespace

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (!is_app_uri(webkit_web_view_get_uri(host->view))) {
    webkit_script_message_reply_return_error_message(reply, "host commands are not available to this page");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "invalid host call: expected {command, args}");
    return TRUE;
  }
  gtk::GCharPtr text(jsc_value_to_string(value));
  auto* call = new BridgeCall{text ? text.get() : "",
                              gtk::MessageReplyPtr(webkit_script_message_reply_ref(reply)),
                              gtk::retain(jsc_value_get_context(value)),
                              {}};
  // The call is deleted on the main thread after answering. When the program
  // ends first, it is left to the process exit rather than released off the
  // main thread.
  // A command that waits on the network replies later from elsewhere and
  // frees the pool thread at once.
  bool queued = host->pool.post([host, call] {
    host->setup.commands.dispatch_async(call->message, [host, call](CommandResult result) {
      call->result = std::move(result);
      host->main_queue.post([call] {
        std::unique_ptr<BridgeCall> owned(call);
        owned->answer();
      });
    });
  });
  if (!queued) {
    std::unique_ptr<BridgeCall> owned(call);
    webkit_script_message_reply_return_error_message(reply, "the program is ending");
  }
  return TRUE;
}

}  // namespace tessary::gtk
