"""A verifier of signed packages written from docs/package-trailer.md alone, with nothing but
hashlib and cryptography: the test suite checks it against what quvpkg writes and refuses."""

import hashlib, struct
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

def verify(data: bytes, trusted_keys) -> list:
    """The key identifiers of the trusted keys that signed `data`; raises ValueError otherwise."""
    def need(condition, what):
        if not condition:
            raise ValueError(what)
    count = struct.unpack_from("<I", data, 0)[0] + 1
    m = 8 * (count // 2 + 1) + 8 * sum(struct.unpack_from(f"<{count}I", data, 4))
    magic, c, n, s, zero = struct.unpack_from("<8sIIII", data, m)
    t = 24 + 32 * n + 32 + 96 * s + 32
    need(magic == b"QUVTRAIL" and zero == 0 and len(data) == m + t, "trailer layout")
    need(struct.unpack_from("<QQII8s", data, m + t - 32) == (m, t, 1, 0, b"QUVTRAIL"), "footer")
    need(c > 0 and n == -(-m // c), "chunk count")
    digests = data[m + 24 : m + 24 + 32 * n]
    for i in range(n):
        chunk = data[i * c : min((i + 1) * c, m)]
        need(hashlib.sha256(chunk).digest() == digests[32 * i : 32 * i + 32], f"chunk {i}")
    root = hashlib.sha256(b"QUVROOT1" + struct.pack("<QII", m, c, n) + digests).digest()
    need(data[m + 24 + 32 * n : m + 56 + 32 * n] == root, "root")
    keys = {hashlib.sha256(k.public_bytes(Encoding.Raw, PublicFormat.Raw)).digest(): k
            for k in trusted_keys}
    signers = []
    for j in range(s):
        entry = data[m + 56 + 32 * n + 96 * j : m + 56 + 32 * n + 96 * (j + 1)]
        if entry[:32] in keys:
            keys[entry[:32]].verify(entry[32:], root)  # raises InvalidSignature
            signers.append(entry[:32])
    need(signers, "no signature by a trusted key")
    return signers
