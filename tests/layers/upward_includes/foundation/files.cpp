// Includes only what the foundation may: the platform's base and itself.
#include "foundation/files.h"
#include "foundation_internal.h"
#include "platform/platform_files.h"

#include <md5.h>
