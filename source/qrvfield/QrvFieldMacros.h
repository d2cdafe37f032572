// Per-kind and per-secrecy pieces of the expansions of the field definitions files.
#pragma once

#include <cstdint>

#include "datastruct/MemberDescribe.h"

#define QRV_DECLARE_CHAR(name, width) char name;
#define QRV_DECLARE_TEXT(name, width) char name[width];
#define QRV_DECLARE_INT(name, width) int32_t name;
#define QRV_DECLARE_DOUBLE(name, width) double name;

#define QRV_MEMBER_TYPE_CHAR ::dravo_vbn::MT_CHAR
#define QRV_MEMBER_TYPE_TEXT ::dravo_vbn::MT_CHAR
#define QRV_MEMBER_TYPE_INT ::dravo_vbn::MT_INT
#define QRV_MEMBER_TYPE_DOUBLE ::dravo_vbn::MT_DOUBLE

#define QRV_IS_SECRET true
#define QRV_IS_PLAIN false

// A new record is all zero bytes; only INT members may start with another value.
#define QRV_INITIAL_CHAR(name, initial)
#define QRV_INITIAL_TEXT(name, initial)
#define QRV_INITIAL_INT(name, initial) name = (initial);
#define QRV_INITIAL_DOUBLE(name, initial)
