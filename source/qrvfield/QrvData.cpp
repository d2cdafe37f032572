/*
 * Expands the shared definition template over the current field list; both macros have to be set
 * before the include.
 */
#include "qrvfield/QrvData.h"

#include <cstddef>
#include <cstring>

#include "qrvfield/QrvFieldCatalogue.h"
#include "qrvfield/QrvFieldMacros.h"

#define QRV_FIELD_DEFINITIONS "qrvfield/QrvData.def"
#define QRV_FIELD_REGISTRATION RegisterQrvDataFields
#include "qrvfield/QrvFieldDefine.inc"
#undef QRV_FIELD_REGISTRATION
#undef QRV_FIELD_DEFINITIONS
