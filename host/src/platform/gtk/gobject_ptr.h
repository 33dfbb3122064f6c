// Ownership of GObject, GLib and WebKit values: a std::unique_ptr whose
// deleter calls the type's release function.
#pragma once

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace tessary::gtk {

template <auto Release>
struct Releaser {
  template <typename T>
  void operator()(T* value) const {
    if (value) Release(value);
  }
};

template <typename T, auto Release>
using Owned = std::unique_ptr<T, Releaser<Release>>;

// A GObject (or subclass) holding one reference.
template <typename T>
using GObjectPtr = Owned<T, g_object_unref>;
using GCharPtr = Owned<char, g_free>;
using GErrorPtr = Owned<GError, g_error_free>;
using GBytesPtr = Owned<GBytes, g_bytes_unref>;
using GVariantPtr = Owned<GVariant, g_variant_unref>;
using UserScriptPtr = Owned<WebKitUserScript, webkit_user_script_unref>;
using ScriptDialogPtr = Owned<WebKitScriptDialog, webkit_script_dialog_unref>;
using MessageReplyPtr = Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using ApplicationInfoPtr = Owned<WebKitApplicationInfo, webkit_application_info_unref>;

// Takes over a reference the caller already holds (a "transfer full" return).
template <typename T>
GObjectPtr<T> adopt(T* value) {
  return GObjectPtr<T>(value);
}

// Adds a reference to a borrowed object ("transfer none").
template <typename T>
GObjectPtr<T> retain(T* value) {
  return GObjectPtr<T>(value ? static_cast<T*>(g_object_ref(value)) : nullptr);
}

}  // namespace tessary::gtk
