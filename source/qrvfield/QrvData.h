// The current field types of the QRV protocol and their descriptors (CQRVMavo...FieldDescribe).
#pragma once

#include <cstdint>

#include "datastruct/FieldDescribe.h"
#include "qrvfield/QrvFieldMacros.h"

#define QRV_FIELD_DEFINITIONS "qrvfield/QrvData.def"
#include "qrvfield/QrvFieldDeclare.inc"
#undef QRV_FIELD_DEFINITIONS

// Sets up and registers the descriptors of the current field types, in definition order.
void RegisterQrvDataFields();
