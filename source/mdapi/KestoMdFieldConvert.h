// Conversions between the exported records and the records of the field catalogue: the target's members
// filled member by member from the source, every other byte of it zero.
#pragma once

#include "KestoQrvcMdApiStruct.h"
#include "qrvfield/QrvData.h"

#define KESTO_MD_CONVERT_BEGIN(target, source) void ConvertRecord(const source& from, target* to);
#define KESTO_MD_TEXT(targetMember, sourceMember)
#define KESTO_MD_NUMBER(targetMember, sourceMember)
#define KESTO_MD_CONVERT_END(target, source)
#include "mdapi/KestoMdFieldConvert.def"
#undef KESTO_MD_CONVERT_BEGIN
#undef KESTO_MD_TEXT
#undef KESTO_MD_NUMBER
#undef KESTO_MD_CONVERT_END
