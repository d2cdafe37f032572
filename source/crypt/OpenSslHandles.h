// Owning handles for the OpenSSL objects the crypt helpers make, so every path releases them.
#pragma once

#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>

#include <memory>

namespace dravo_vbn {

// The deleters have no state, and unique_ptr calls them only for a non-null pointer, so a handle
// whose OpenSSL constructor failed is simply empty and releases nothing.
struct CEvpPkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CEvpPkeyCtxFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct CDecoderCtxFree {
    void operator()(OSSL_DECODER_CTX* context) const { OSSL_DECODER_CTX_free(context); }
};
struct CEncoderCtxFree {
    void operator()(OSSL_ENCODER_CTX* context) const { OSSL_ENCODER_CTX_free(context); }
};
// Base64DecodeText relies on this to free its context on the error path as well as on success.
struct CEvpEncodeCtxFree {
    void operator()(EVP_ENCODE_CTX* context) const { EVP_ENCODE_CTX_free(context); }
};
struct CEvpMdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Each handle is the sole owner of its object; pass get() to OpenSSL calls that only use the
// object, since release() would give up the duty to free it.
typedef std::unique_ptr<EVP_PKEY, CEvpPkeyFree> EvpPkeyPtr;
typedef std::unique_ptr<EVP_PKEY_CTX, CEvpPkeyCtxFree> EvpPkeyCtxPtr;
typedef std::unique_ptr<OSSL_DECODER_CTX, CDecoderCtxFree> DecoderCtxPtr;
typedef std::unique_ptr<OSSL_ENCODER_CTX, CEncoderCtxFree> EncoderCtxPtr;
typedef std::unique_ptr<EVP_ENCODE_CTX, CEvpEncodeCtxFree> EvpEncodeCtxPtr;
typedef std::unique_ptr<EVP_MD_CTX, CEvpMdCtxFree> EvpMdCtxPtr;

}  // namespace dravo_vbn
