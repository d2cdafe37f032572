// The framework's event identifiers, shared by the framework and the user API.
#pragma once

namespace dravo_vbn {

const int EVENT_CHANNEL_READ_ERROR = 0x1001;
const int EVENT_CHANNEL_WRITE_ERROR = 0x1002;
const int EVENT_SESSION_DISCONNECT = 0x1003;
const int EVENT_HEARTBEAT_TIMEOUT = 0x2001;
const int EVENT_HEARTBEAT_SEND_ERROR = 0x2002;
const int EVENT_XMP_PACKAGE_ERROR = 0x2003;
const int EVENT_HEARTBEAT_WARNING = 0x2101;
const int EVENT_QRVC_PACKAGE_ERROR = 0xA001;
const int EVENT_CONNECT_DONE = 0x41902;
const int EVENT_CONNECT_REQUEST = 0x41903;
const int EVENT_CONNECT_RETRY = 0x41904;
// Posted by the user API's name-server client to itself: the next pass asks the name servers.
const int EVENT_NAME_SERVER_MODE = 0x41905;
const int EVENT_DISPATCHER_STOP = static_cast<int>(0xff000001u);
const int EVENT_TIMER_SET = static_cast<int>(0xff000002u);
const int EVENT_TIMER_KILL = static_cast<int>(0xff000003u);

}  // namespace dravo_vbn
