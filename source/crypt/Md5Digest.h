// MD5 digest (RFC 1321) of a byte range, for the check codes and certificate digests of the supervision
// texts.
#pragma once

namespace dravo_vbn {

// Writes the 16-byte digest of length bytes; returns 0, or -1 for a bad argument or a failed digest.
int Md5Digest(const void* data, int length, unsigned char digest[16]);

}  // namespace dravo_vbn
