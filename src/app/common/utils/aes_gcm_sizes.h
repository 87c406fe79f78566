#pragma once

namespace qv {

// AES-256-GCM as the station seals its own files: a 32-byte key, a fresh 12-byte nonce per message
// (the length GCM uses as it is, without hashing it first) and the full 16-byte tag, so a cut tag
// never weakens the check.
inline constexpr int aesGcmKeySize = 32;
inline constexpr int aesGcmNonceSize = 12;
inline constexpr int aesGcmTagSize = 16;

} // namespace qv
