#include "dialogs/control_registry.h"

// No dialog controls exist yet; the dialog framework registers its types here.
void register_custom_control_types() {}
