// The module that Nautilus loads from its extension directory: the three functions it
// looks up by name, and nothing else exported.
#include "share_menu_provider.h"

G_MODULE_EXPORT void nautilus_module_initialize(GTypeModule* module) { zarvo_share_menu_provider_register(module); }

G_MODULE_EXPORT void nautilus_module_shutdown(void) {}

G_MODULE_EXPORT void nautilus_module_list_types(const GType** types, int* num_types) {
  static GType provided[1];
  provided[0] = ZARVO_TYPE_SHARE_MENU_PROVIDER;
  *types = provided;
  *num_types = G_N_ELEMENTS(provided);
}
