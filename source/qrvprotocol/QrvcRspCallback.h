// Receiver of the packages of a QRVC session that no subscriber takes.
#pragma once

namespace dravo_vbn {

class CQRVCPackage;
class CQRVCSession;

class CQrvcRspCallback {
public:
    virtual ~CQrvcRspCallback() {}
    // The package keeps its header; a negative result counts as a refusal down the stack.
    virtual int HandleResponse(CQRVCPackage* package, CQRVCSession* session) = 0;
};

}  // namespace dravo_vbn
