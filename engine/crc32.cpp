// The CRC-32 of IEEE 802.3 and zlib: reflected, polynomial 0xEDB88320, one
// table lookup per byte.
//
// Eight tables let the loop fold eight bytes per step (slicing). The first
// is a constant; the other seven are derived from it once, before main, so
// that the exe carries 1 KiB of table instead of 8. Long runs
// are cut into four lanes that are folded side by side, so the processor
// works on four independent chains of lookups at once; the lanes' registers
// are joined by shifting each one past the lanes after it (a multiplication
// modulo the polynomial, once per 32 KiB, not per byte).
#include <string.h>

#include "engine/patch_engine.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#include "engine/processor_features.h"
#define QB_HAVE_CLMUL_CODE 1
#endif

namespace {

struct CrcConstants {
  uint32_t entry[256];  // the register after shifting byte i through the polynomial
  uint32_t powers[32];  // x^(2^k) modulo the polynomial, reflected
};

constexpr uint32_t MultiplyModP(uint32_t a, uint32_t b) {
  // Reflected: bit 31 stands for x^0. Shift-and-add, reducing as b grows.
  uint32_t product = 0;
  for (uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
    if (a & bit) product ^= b;
    b = (b & 1) ? (b >> 1) ^ 0xEDB88320u : b >> 1;
  }
  return product;
}

constexpr CrcConstants MakeConstants() {
  CrcConstants constants{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; bit++) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    constants.entry[i] = value;
  }
  constants.powers[0] = 1u << 30;  // x^1
  for (int k = 1; k < 32; k++)
    constants.powers[k] = MultiplyModP(constants.powers[k - 1], constants.powers[k - 1]);
  return constants;
}

constexpr CrcConstants crcConstants = MakeConstants();

// Table k holds the register after byte i and k zero bytes more.
struct SlicingTables {
  uint32_t entry[8][256];
  SlicingTables() {
    for (uint32_t i = 0; i < 256; i++) entry[0][i] = crcConstants.entry[i];
    for (int k = 1; k < 8; k++)
      for (uint32_t i = 0; i < 256; i++) {
        uint32_t previous = entry[k - 1][i];
        entry[k][i] = (previous >> 8) ^ crcConstants.entry[previous & 0xFF];
      }
  }
};
SlicingTables crcTables;  // filled before main, never changed after

// x^(8 * bytes) modulo the polynomial: what shifting a register past that
// many zero bytes multiplies it by.
constexpr uint32_t ShiftFactor(uint32_t bytes) {
  uint32_t factor = 1u << 31;  // x^0
  for (int k = 3; bytes != 0; k++, bytes >>= 1)
    if (bytes & 1) factor = MultiplyModP(crcConstants.powers[k], factor);
  return factor;
}

__attribute__((always_inline)) inline uint32_t FoldEight(uint32_t crc, const uint8_t* bytes) {
  const uint32_t(*t)[256] = crcTables.entry;
  uint32_t low, high;
  memcpy(&low, bytes, 4);
  memcpy(&high, bytes + 4, 4);
  low ^= crc;  // little-endian: the register meets the first four bytes
  return t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
         t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
}

uint32_t FoldBytes(uint32_t crc, const uint8_t* bytes, int32_t count) {
  while (count >= 8) {
    crc = FoldEight(crc, bytes);
    bytes += 8;
    count -= 8;
  }
  while (count-- > 0) crc = (crc >> 8) ^ crcConstants.entry[(crc ^ *bytes++) & 0xFF];
  return crc;
}

// A run is folded in groups of four neighbouring lanes of LaneBytes each,
// so the four chains read memory close together; each group is joined with
// a constant factor.
const int32_t LaneBytes = 8192;
constexpr uint32_t laneShift = ShiftFactor(LaneBytes);

#ifdef QB_HAVE_CLMUL_CODE
// Where the processor multiplies without carries (PCLMULQDQ), the register
// is folded 64 bytes a step instead: four 128-bit lanes, each multiplied by
// x^512 and x^576 modulo the polynomial and added to the next 64 bytes, then
// folded into one lane, to 64 bits and to 32 by Barrett reduction (Intel,
// "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ
// Instruction"; the constants are for the reflected IEEE polynomial).
__attribute__((target("sse4.1,pclmul"))) inline __m128i Load16(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// lane times the two halves of by, plus next.
__attribute__((target("sse4.1,pclmul"))) inline __m128i Fold16(__m128i lane, __m128i by, __m128i next) {
  __m128i low = _mm_clmulepi64_si128(lane, by, 0x00), high = _mm_clmulepi64_si128(lane, by, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// count is at least 64 and a multiple of 16.
__attribute__((target("sse4.1,pclmul"))) uint32_t FoldCarryless(const uint8_t* bytes, int32_t count, uint32_t crc) {
  alignas(16) static const uint64_t k1k2[2] = {0x0154442bd4ull, 0x01c6e41596ull};
  alignas(16) static const uint64_t k3k4[2] = {0x01751997d0ull, 0x00ccaa009eull};
  alignas(16) static const uint64_t k5k0[2] = {0x0163cd6124ull, 0};
  alignas(16) static const uint64_t poly[2] = {0x01db710641ull, 0x01f7011641ull};
  __m128i x1 = Load16(bytes), x2 = Load16(bytes + 16), x3 = Load16(bytes + 32), x4 = Load16(bytes + 48);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(int(crc)));
  __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  bytes += 64;
  count -= 64;
  while (count >= 64) {
    x1 = Fold16(x1, x0, Load16(bytes));
    x2 = Fold16(x2, x0, Load16(bytes + 16));
    x3 = Fold16(x3, x0, Load16(bytes + 32));
    x4 = Fold16(x4, x0, Load16(bytes + 48));
    bytes += 64;
    count -= 64;
  }
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = Fold16(x1, x0, x2);
  x1 = Fold16(x1, x0, x3);
  x1 = Fold16(x1, x0, x4);
  while (count >= 16) {
    x1 = Fold16(x1, x0, Load16(bytes));
    bytes += 16;
    count -= 16;
  }
  // 128 bits to 64.
  __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x10);
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x5);
  x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x5 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), x0, 0x00), x5);
  // 64 bits to 32.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x5 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), x0, 0x10);
  x5 = _mm_clmulepi64_si128(_mm_and_si128(x5, low32), x0, 0x00);
  x1 = _mm_xor_si128(x1, x5);
  return uint32_t(_mm_extract_epi32(x1, 1));
}

// Asked once, before main.
const ProcessorFeatures processor = AskProcessorFeatures();
const bool processorHasCarryless = processor.carryless && processor.sse41;
#endif

}  // namespace

uint32_t Crc32Update(const uint8_t* bytes, int32_t count, uint32_t crcRegister) {
  uint32_t crc = crcRegister;
#ifdef QB_HAVE_CLMUL_CODE
  if (processorHasCarryless && count >= 64) {
    int32_t folded = count & ~15;
    crc = FoldCarryless(bytes, folded, crc);
    return FoldBytes(crc, bytes + folded, count - folded);
  }
#endif
  while (count >= 4 * LaneBytes) {
    uint32_t crc1 = 0, crc2 = 0, crc3 = 0;
    for (int32_t done = 0; done < LaneBytes; done += 8) {
      crc = FoldEight(crc, bytes + done);
      crc1 = FoldEight(crc1, bytes + LaneBytes + done);
      crc2 = FoldEight(crc2, bytes + 2 * LaneBytes + done);
      crc3 = FoldEight(crc3, bytes + 3 * LaneBytes + done);
    }
    // The register of a run is linear: A then B is A shifted past B, plus B.
    crc = MultiplyModP(laneShift, crc) ^ crc1;
    crc = MultiplyModP(laneShift, crc) ^ crc2;
    crc = MultiplyModP(laneShift, crc) ^ crc3;
    bytes += 4 * LaneBytes;
    count -= 4 * LaneBytes;
  }
  return FoldBytes(crc, bytes, count);
}

uint32_t Crc32Join(uint32_t first, uint32_t second, int64_t secondLength) {
  // Shifting the first register past the second run's bytes multiplies it
  // by x^(8 * length); the register is linear in what it has folded.
  uint32_t factor = 1u << 31;  // x^0
  for (int k = 3; secondLength != 0 && k < 32; k++, secondLength >>= 1)
    if (secondLength & 1) factor = MultiplyModP(crcConstants.powers[k], factor);
  return MultiplyModP(factor, first) ^ second;
}
