/*
 * XORs each byte in place with its one-based position, so applying it twice restores the bytes.
 */
#include "package/package_model.h"

void ScrambleBytes(char* bytes, int32_t count) {
  // uint8_t(k) wraps, so the 256th byte is XORed with zero.
  for (int32_t k = 1; k <= count; k++) bytes[k - 1] = char(uint8_t(bytes[k - 1]) ^ uint8_t(k));
}
