// "Share with Zarvo" in the context menu of GNOME Files (Nautilus 43 and later, through
// the extension interface of libnautilus-extension 4).
//
// The item is offered on a selection whose every item has a local path. Activated, it
// starts `zarvo-share --notify --files-from -` and writes the selection's paths to its
// standard input, each ending in a NUL byte, asynchronously on Nautilus's main loop,
// which nothing here blocks; the process is reaped when it ends and not waited for
// otherwise. zarvo-share tells the user how the share ended: the extension itself shows
// and logs nothing.
#pragma once

#include <nautilus-extension.h>

G_BEGIN_DECLS

#define ZARVO_TYPE_SHARE_MENU_PROVIDER (zarvo_share_menu_provider_get_type())
G_DECLARE_FINAL_TYPE(ZarvoShareMenuProvider, zarvo_share_menu_provider, ZARVO, SHARE_MENU_PROVIDER, GObject)

// Registers the type with the module that Nautilus loaded the extension as.
void zarvo_share_menu_provider_register(GTypeModule* module);

G_END_DECLS
