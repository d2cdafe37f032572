// The older layouts of four field types (IPAddress char[21]) and their descriptors, kept registered.
#pragma once

#include <cstdint>

#include "datastruct/FieldDescribe.h"
#include "qrvfield/QrvFieldMacros.h"

namespace old_field {

#define QRV_FIELD_DEFINITIONS "qrvfield/OldQrvData.def"
#include "qrvfield/QrvFieldDeclare.inc"
#undef QRV_FIELD_DEFINITIONS

// Sets up and registers the descriptors of the older layouts, in definition order.
void RegisterOldQrvDataFields();

}  // namespace old_field
