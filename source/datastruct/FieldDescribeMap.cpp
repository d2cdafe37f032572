#include "datastruct/FieldDescribeMap.h"

namespace dravo_vbn {

CFieldDescribeMap* GetFieldDescribeMap() {
    static CFieldDescribeMap map(53);
    return &map;
}

}  // namespace dravo_vbn
