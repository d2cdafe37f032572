// Load-time setup of the field catalogue: registration of every field type and the message map.
#pragma once

#include "datastruct/FieldDescribe.h"

// Registers every current field type in definition order, builds the message map, then registers the
// older layouts. Runs once at load, before anything sends or reads a field.
void InitQrvFieldCatalogue();

// Enters a described field type in the process-wide registry; a FieldID that is already there stops the
// process, reported with the line and file of the type's definition.
void RegisterQrvField(const dravo_vbn::CFieldDescribe* describe, int definitionLine,
                      const char* definitionFile);
