/*
 * Sits between a lower layer and the upper protocols and codes package bodies on their way
 * through. Pop decodes into one work package and Push encodes into another, each rebuilt from full
 * size on every use. Whatever has no codec, or does not shrink, goes through with its body
 * unchanged.
 */
#include "compressprotocol/CompressProtocol.h"

#include "compressprotocol/ZeroRunCodec.h"
#include "event/EventIds.h"

namespace dravo_vbn {

namespace {

typedef int (*Codec)(const uint8_t* input, int inputLength, uint8_t* output, int* outputLength);

uint8_t* Bytes(CPackage* package) {
    return reinterpret_cast<uint8_t*>(package->Address());
}

}  // namespace

CCompressProtocol::CCompressProtocol(CReactor* reactor)
    : CProtocol(reactor, kHeaderReserve, new CCompressPackage(), new CCompressPackage()) {
    // Both work packages are allocated once here and reused for every package, with room in front
    // for the header pushed later.
    m_decodePackage.ConstructAllocate(kWorkAreaSize, kWorkReserve);
    m_encodePackage.ConstructAllocate(kWorkAreaSize, kWorkReserve);
}

CCompressPackage* CCompressProtocol::SendPackage() const {
    return static_cast<CCompressPackage*>(m_pSendPackage.get());
}

int CCompressProtocol::Pop(CPackage* package) {
    // Only the receive package, validated by HandlePackage, comes here.
    CCompressPackage* received = static_cast<CCompressPackage*>(package);
    // Copied out now, because the header is stripped from the package before its Type and Method
    // are used again.
    const TCompressHeader header = received->GetHeader();
    Codec decode = nullptr;
    if (header.Method == COMPRESS_METHOD_ZERO_E0) {
        decode = DecompressZeroE0;
    } else if (header.Method == COMPRESS_METHOD_ZERO_FF) {
        decode = DecompressZeroFF;
    } else {
        return CProtocol::Pop(package);
    }
    m_decodePackage.AllocateMax();
    received->Pop(sizeof(TCompressHeader));
    int length = kWorkAreaSize;
    if (decode(Bytes(received), received->Length(), Bytes(&m_decodePackage), &length) != 0) {
        // The upper layer must only ever see whole decoded packages.
        OnRecvErrorPackage(package);
        // The result stays -2 whatever the error handler returned.
        return -2;
    }
    m_decodePackage.Truncate(length);
    // The decoded body gets the same header back, so the base class sees it laid out like a
    // package from below.
    m_decodePackage.PushHeader(header.Type, header.Method);
    m_decodePackage.ValidPackage();
    return CProtocol::Pop(&m_decodePackage);
}

uint8_t CCompressProtocol::MethodFor(int upperId) const {
    // The first entry for an id wins, so adding a second method for the same id changes nothing.
    for (const TMethodUse& use : m_methods) {
        if (use.upperId == upperId) {
            return use.method;
        }
    }
    return COMPRESS_METHOD_NONE;
}

bool CCompressProtocol::Encode(CPackage* package, uint8_t method) {
    Codec encode = nullptr;
    if (method == COMPRESS_METHOD_ZERO_E0) {
        encode = CompressZeroE0;
    } else if (method == COMPRESS_METHOD_ZERO_FF) {
        encode = CompressZeroFF;
    } else {
        return false;
    }
    m_encodePackage.AllocateMax();
    int length = kWorkAreaSize;
    // Equal length counts as failure: a 100-byte body must encode to 99 bytes or fewer. The header
    // takes 2 bytes either way, so comparing the bodies is enough. A result that outgrows the work
    // area also ends here, and the body goes out plain.
    if (encode(Bytes(package), package->Length(), Bytes(&m_encodePackage), &length) != 0 ||
        length >= package->Length()) {
        return false;
    }
    m_encodePackage.Truncate(length);
    return true;
}

int CCompressProtocol::Push(CPackage* package, CProtocol* upper) {
    const uint8_t id = static_cast<uint8_t>(upper->GetActiveID());
    const uint8_t method = MethodFor(id);
    if (method != COMPRESS_METHOD_NONE && Encode(package, method)) {
        m_encodePackage.PushHeader(id, method);
        return Send(&m_encodePackage, upper);
    }
    CCompressPackage* send = SendPackage();
    send->Wrap(package);
    // Method 0 tells the receiving side to pass the body up as it is.
    send->PushHeader(id, COMPRESS_METHOD_NONE);
    const int result = Send(send, upper);
    // The view of the caller's package is dropped once Send is done with it.
    send->Release();
    return result;
}

int CCompressProtocol::OnRecvErrorPackage(CPackage* /*package*/) {
    SendSessionEvent(EVENT_QRVC_PACKAGE_ERROR, 0);
    return 0;
}

void CCompressProtocol::AddCompressMethod(uint8_t method, uint8_t upperId) {
    TMethodUse use = {method, upperId};
    m_methods.push_back(use);
}

}  // namespace dravo_vbn
