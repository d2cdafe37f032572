/*
 * Builds the older layouts' descriptors by expanding their own definition list through the shared
 * template, inside old_field to keep names apart.
 */
#include "qrvfield/OldQrvData.h"

#include <cstddef>
#include <cstring>

#include "qrvfield/QrvFieldCatalogue.h"
#include "qrvfield/QrvFieldMacros.h"

namespace old_field {

#define QRV_FIELD_DEFINITIONS "qrvfield/OldQrvData.def"
#define QRV_FIELD_REGISTRATION RegisterOldQrvDataFields
#include "qrvfield/QrvFieldDefine.inc"
#undef QRV_FIELD_REGISTRATION
#undef QRV_FIELD_DEFINITIONS

}  // namespace old_field
