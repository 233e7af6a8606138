#include "platform/shell/osInstalledApplications.h"

// Before GIO's headers, whose TRUE and FALSE would take the place of the
// system's own names.
#include "platform/shell/osMimeTypes.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <utility>

namespace os {

namespace {

test::HandlerSlot<test::InstalledApplicationsHandler> gInstalledHandler;

// The entries of a Categories= list, split at ";".
std::vector<std::string> CategoriesOf(GDesktopAppInfo* info) {
  std::vector<std::string> categories;
  const char* list = g_desktop_app_info_get_categories(info);
  std::string category;
  for (const char* p = list ? list : ""; ; ++p) {
    if (*p == ';' || *p == '\0') {
      if (!category.empty()) categories.push_back(std::move(category));
      category.clear();
      if (*p == '\0') break;
    } else {
      category += *p;
    }
  }
  return categories;
}

}  // namespace

std::vector<InstalledApplication> InstalledApplications() {
  if (test::InstalledApplicationsHandler handler = gInstalledHandler.Get()) return handler();
  std::vector<InstalledApplication> apps;
  GList* all = g_app_info_get_all();
  for (GList* item = all; item; item = item->next) {
    GAppInfo* info = G_APP_INFO(item->data);
    if (!G_IS_DESKTOP_APP_INFO(info)) continue;
    GDesktopAppInfo* entry = G_DESKTOP_APP_INFO(info);
    if (g_desktop_app_info_get_nodisplay(entry) || g_desktop_app_info_get_is_hidden(entry)) continue;
    InstalledApplication app;
    app.Categories = CategoriesOf(entry);
    // The program found as for a document's application; the held
    // application takes a reference of its own.
    const std::shared_ptr<const DesktopApplication> held = HeldDesktopApplication(g_object_ref(info));
    app.Id = held->Id();
    app.Name = held->Name();
    app.Program = held->Program();
    app.RealProgram = held->RealProgram();
    apps.push_back(std::move(app));
  }
  g_list_free_full(all, g_object_unref);
  return apps;
}

namespace test {

InstalledApplicationsHandler SetInstalledApplicationsHandler(InstalledApplicationsHandler handler) {
  return gInstalledHandler.Exchange(std::move(handler));
}

}  // namespace test

}  // namespace os
