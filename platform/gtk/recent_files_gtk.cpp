// GTK's recent-files list: the pictures chosen and the PNG written join it
// (the open dialog starts in the last picture's folder), and the names a
// save dialog put there that were never written are taken off it again.
#include <gtk/gtk.h>

#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <string>

#include "platform/gtk/gtk_internal.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

bool is_jpeg_name(const char* uri) {
  const std::string name(uri);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  gchar* suffix = g_ascii_strdown(name.c_str() + dot, -1);
  const bool jpeg =
      std::strcmp(suffix, ".jpg") == 0 || std::strcmp(suffix, ".jpeg") == 0;
  g_free(suffix);
  return jpeg;
}

// The local file of a recent item this program registered for a JPEG
// picture that still exists, or the empty string.
std::string recent_picture(GtkRecentInfo* info) {
  if (!gtk_recent_info_is_local(info) || !gtk_recent_info_exists(info) ||
      !gtk_recent_info_has_application(info, g_get_application_name()))
    return std::string();
  const char* mime = gtk_recent_info_get_mime_type(info);
  const char* uri = gtk_recent_info_get_uri(info);
  if (g_strcmp0(mime, "image/jpeg") != 0 && !is_jpeg_name(uri))
    return std::string();
  gchar* file = g_filename_from_uri(uri, nullptr, nullptr);
  if (file == nullptr) return std::string();
  std::string path(file);
  g_free(file);
  return path;
}

// --- The names of a save dialog ----------------------------------------------
//
// GTK's chooser puts the name a save dialog gave on the recent-files list
// (a moment later: it first asks the file system about it). That file may
// never be written, or be written under another name with ".PNG" added. So
// every name that joins the list after the save dialog opened is taken off
// again, when the run's file stands and when the program ends, unless it
// is the file platform_file_saved named.
struct SavedNames {
  bool watching = false;
  std::set<std::string> listed_before;
  std::string saved_uri;
};
SavedNames g_saved_names;

std::set<std::string> recent_uris() {
  std::set<std::string> uris;
  GList* items = gtk_recent_manager_get_items(gtk_recent_manager_get_default());
  for (GList* item = items; item != nullptr; item = item->next)
    uris.insert(
        gtk_recent_info_get_uri(static_cast<GtkRecentInfo*>(item->data)));
  g_list_free_full(items,
                   reinterpret_cast<GDestroyNotify>(gtk_recent_info_unref));
  return uris;
}

}  // namespace

namespace gtk_backend {

std::string last_chosen_picture() {
  GList* items = gtk_recent_manager_get_items(gtk_recent_manager_get_default());
  std::string newest;
  time_t newest_time = 0;
  for (GList* item = items; item != nullptr; item = item->next) {
    GtkRecentInfo* info = static_cast<GtkRecentInfo*>(item->data);
    const std::string picture = recent_picture(info);
    const time_t when = gtk_recent_info_get_modified(info);
    if (!picture.empty() && (newest.empty() || when >= newest_time)) {
      newest = picture;
      newest_time = when;
    }
  }
  g_list_free_full(items,
                   reinterpret_cast<GDestroyNotify>(gtk_recent_info_unref));
  return newest;
}

void remember_file(const std::string& path, const char* mime_type) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return;
  GtkRecentManager* recent = gtk_recent_manager_get_default();
  GtkRecentData data = {};
  data.mime_type = const_cast<gchar*>(mime_type);
  data.app_name = const_cast<gchar*>(g_get_application_name());
  std::string exec = std::string(g_get_prgname()) + " %f";
  data.app_exec = exec.data();
  gtk_recent_manager_add_full(recent, uri, &data);
  g_signal_emit_by_name(recent, "changed");
  g_free(uri);
}

void watch_names_of_save() {
  if (g_saved_names.watching) return;
  g_saved_names.listed_before = recent_uris();
  g_saved_names.watching = true;
}

void forget_names_of_save() {
  if (!g_saved_names.watching) return;
  GtkRecentManager* recent = gtk_recent_manager_get_default();
  bool removed = false;
  for (const std::string& uri : recent_uris())
    if (g_saved_names.listed_before.count(uri) == 0 &&
        uri != g_saved_names.saved_uri)
      removed |=
          gtk_recent_manager_remove_item(recent, uri.c_str(), nullptr) != 0;
  if (removed) g_signal_emit_by_name(recent, "changed");
}

}  // namespace gtk_backend

void platform_file_saved(const Text& path) {
  try {
    const std::optional<std::string> native = posix::native_from_text(path);
    if (!native) return;
    const gtk_backend::ToolkitRoom room;
    gchar* uri = g_filename_to_uri(native->c_str(), nullptr, nullptr);
    if (uri == nullptr) return;
    g_saved_names.saved_uri = uri;
    g_free(uri);
    gtk_backend::forget_names_of_save();
    gtk_backend::remember_file(*native, "image/png");
  } catch (...) {
    // no memory for the names: the list stays as it was
  }
}
