// Interface of anything that receives packages from a protocol layer.
#pragma once

namespace dravo_vbn {

class CPackage;
class CProtocol;

class CProtocolCallback {
public:
    virtual int HandlePackage(CPackage* package, CProtocol* from) = 0;
    virtual ~CProtocolCallback() {}
};

}  // namespace dravo_vbn
