/*
 * Fills the field registry, current types first and older layouts last, and treats a field ID
 * registered twice as fatal.
 */
#include "qrvfield/QrvFieldCatalogue.h"

#include "datastruct/FieldDescribeMap.h"
#include "event/EventMonitor.h"
#include "platform/Print.h"
#include "qrvfield/OldQrvData.h"
#include "qrvfield/QrvData.h"
#include "qrvfield/QrvPackageDefine.h"

void InitQrvFieldCatalogue() {
    RegisterQrvDataFields();
    BuildPackageDefineMap();
    // With the current types already in, an older layout that repeats one of their IDs is the
    // entry whose line and file get reported.
    old_field::RegisterOldQrvDataFields();
}

void RegisterQrvField(const dravo_vbn::CFieldDescribe* describe, int definitionLine,
                      const char* definitionFile) {
    dravo_vbn::CFieldDescribeMap* registry = dravo_vbn::GetFieldDescribeMap();
    uint32_t fieldId = describe->GetFieldID();
    if (registry->Find(fieldId) != nullptr) {
        dravo_vbn::Print("INFO: REGISTER_FIELD, type [%s], duplicate FieldID [0x%08x]\n", "qrv", fieldId);
        dravo_vbn::EmergencyExit("INFO: duplicate FieldID in REGISTER_FIELD", definitionLine, definitionFile);
    }
    registry->Insert(fieldId, describe);
}
