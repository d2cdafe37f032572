#include "datastruct/FieldDescribeMap.h"

#include "platform/NeverDestroyed.h"

namespace dravo_vbn {

// Never destroyed: library threads still decoding packages while the process exits read it.
CFieldDescribeMap* GetFieldDescribeMap() {
    static CNeverDestroyed<CFieldDescribeMap> map(53);
    return &map.Get();
}

}  // namespace dravo_vbn
