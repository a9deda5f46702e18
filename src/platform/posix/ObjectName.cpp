/*
 * Turns an object name into a file name that every process giving the same name arrives at, so the
 * result must depend on the name and kind alone. A name is first checked against the Windows
 * limits, then loses its namespace prefix, then is escaped byte by byte; when the escaped form is
 * too long, a digest of the unescaped rest stands in for it. The SHA-256 is computed here and also
 * serves callers that shorten other names. Nothing is shared or kept between calls.
 */
#include "platform/posix/ObjectName.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace mdac::plat::posix {

namespace {

// Windows refuses longer object names (ERROR_FILENAME_EXCED_RANGE).
constexpr size_t kMaxWindowsName = 260;
// Longest file name the folder takes (NAME_MAX).
constexpr size_t kMaxFileName = 255;

// '.' is left out on purpose: it marks an escape, so a literal one must become ".2e" or two names
// could encode alike.
bool KeptAsIs(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

const char kHex[] = "0123456789abcdef";

// n must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit value.
uint32_t Rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// Folds one 64-byte block into h in place, so blocks must be passed in message order. Sums wrap
// modulo 2^32, as the algorithm requires.
void Sha256Block(uint32_t h[8], const unsigned char* p) {
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t w[64];
    // Assembling words from bytes gives the same digest on any byte order and needs no alignment
    // of p.
    for (int i = 0; i < 16; i++)
        w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 |
               uint32_t(p[4 * i + 2]) << 8 | uint32_t(p[4 * i + 3]);
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; i++) {
        uint32_t t1 =
            hh + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
        uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        hh = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the previous state, not overwriting it, makes the digest depend on the blocks
    // before this one.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
}

} // namespace

std::string Sha256Hex(const void* data, size_t size) {
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const unsigned char* p = static_cast<const unsigned char*>(data);
    size_t left = size;
    for (; left >= 64; left -= 64, p += 64)
        Sha256Block(h, p);
    // Padding: 0x80, zeros, then the bit length big-endian in the last 8 bytes.
    unsigned char tail[128] = {};
    std::memcpy(tail, p, left);
    tail[left] = 0x80;
    // The 0x80 and the length need 9 bytes: with 55 left over they fit in one block (64), with 56
    // they need a second (65, so 128).
    size_t tailLen = left + 9 <= 64 ? 64 : 128;
    // Widened before multiplying, so a 32-bit size_t cannot overflow. For 3 bytes, bits is 24 and
    // lands in tail[63].
    uint64_t bits = uint64_t(size) * 8;
    for (int i = 0; i < 8; i++)
        tail[tailLen - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    Sha256Block(h, tail);
    if (tailLen == 128)
        Sha256Block(h, tail + 64);
    std::string out;
    for (uint32_t word : h)
        for (int shift = 28; shift >= 0; shift -= 4)
            out += kHex[(word >> shift) & 0xf];
    return out;
}

// Text that exceeds room is cut off but still terminated, as snprintf does.
void DescribeFailure(char* text, size_t room, const char* kind, const char* name,
                     const std::string& fileName, const std::string& reason) {
    if (fileName.empty())
        std::snprintf(text, room, "%s \"%s\": %s", kind, name ? name : "", reason.c_str());
    else
        std::snprintf(text, room, "%s \"%s\" (%s/%s) %s", kind, name ? name : "", kShmDir,
                      fileName.c_str(), reason.c_str());
}

std::string ObjectFileName(ObjectKind kind, const char* name) {
    if (!name || !*name)
        return std::string();
    size_t length = std::strlen(name);
    // Counted with the prefix still on, so "Global\" uses up 7 of the 260.
    if (length > kMaxWindowsName)
        return std::string();
    // Windows has a global and a per-session namespace; a posix host has one, which both
    // prefixes (spelt exactly so, as Windows wants them) name.
    for (const char* ns : {"Global\\", "Local\\"}) {
        size_t n = std::strlen(ns);
        if (std::strncmp(name, ns, n) == 0) {
            name += n;
            length -= n;
            // One prefix at most is removed: "Global\Local\x" leaves "Local\x", which the
            // backslash test below refuses.
            break;
        }
    }
    if (length == 0 || std::strchr(name, '\\'))
        return std::string();

    std::string base = std::string(kObjectPrefix) + static_cast<char>(kind);
    std::string encoded;
    for (const char* c = name; *c; c++) {
        // Unsigned, since a negative char would make u >> 4 a negative index into kHex.
        unsigned char u = static_cast<unsigned char>(*c);
        if (KeptAsIs(u)) {
            encoded += *c;
        } else {
            encoded += '.';
            encoded += kHex[u >> 4];
            encoded += kHex[u & 0xf];
        }
    }
    // With the 12-character base, 242 encoded characters still fit: 80 escaped bytes (240) do, 81
    // (243) are hashed.
    if (base.size() + 1 + encoded.size() <= kMaxFileName)
        return base + "." + encoded;
    // The hashed form has its own prefix ("mx." after the kind), which no encoded name can
    // produce, since an encoded name follows the kind letter with a '.'.
    return base + "x." + Sha256Hex(name, length);
}

} // namespace mdac::plat::posix
