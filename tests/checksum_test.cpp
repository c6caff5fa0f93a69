/*
 * Checks the engine's CRC-32 against known values, against a bit-by-bit version, across split and
 * joined inputs, and through whole files read by FileCrc32. The file tests also check the progress
 * calls it makes, each a pair of bytes done so far and the file's size, and how it behaves when a
 * read fails part way.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/patch_engine.h"
#include "tests/test_support.h"

#include <string.h>

namespace {

// The CRC of the file at path through the engine, with the blocks it reported.
uint32_t CrcOfFile(const std::string& path, std::vector<std::pair<int32_t, int32_t>>* blocks) {
  // The EXPECT checks do not stop the test, so a file that fails to open still goes on to
  // FileCrc32 and shows up as a second failure.
  FileHandle handle = OpenFileForReading(path.c_str());
  EXPECT_TRUE(handle);
  SystemFile file(handle);
  RecordedProgress progress;
  uint32_t crc = 0;
  EXPECT_TRUE(FileCrc32(file, progress, TestBuffers(), &crc));
  CloseFile(handle);
  if (blocks) *blocks = progress.checksumBlocks;
  return crc;
}

// Starts from all ones and complements the result, so an empty string gives 0 and "123456789"
// gives the standard check value 0xCBF43926.
uint32_t Crc(const std::string& bytes) {
  return ~Crc32Update(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()), 0xFFFFFFFFu);
}

TEST(Checksum, KnownValues) {
  EXPECT_EQ(Crc("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc("a"), 0xE8B7BE43u);
  EXPECT_EQ(Crc(std::string(32, '\0')), 0x190A55ADu);
}

// One byte at a time, one bit at a time: the oracle for the fast routine.
uint32_t BitwiseCrc(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // 0xEDB88320 is the reflected CRC-32 polynomial, applied to one low bit per step.
    for (int bit = 0; bit < 8; bit++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

TEST(Checksum, SplitInputsGiveTheWholeValue) {
  // Long enough for several groups of four lanes, and a ragged tail.
  std::string bytes;
  for (int i = 0; i < 3 * 32768 + 1001; i++) bytes += char(i * 7 + i / 13);
  uint32_t whole = Crc(bytes);
  EXPECT_EQ(whole, BitwiseCrc(bytes));
  // The lengths sit just below, at and just above 64, 128 and 32768, where the fast routine
  // changes how it handles the input.
  for (size_t length : {size_t(63), size_t(64), size_t(65), size_t(79), size_t(80), size_t(127), size_t(128),
                        size_t(200), size_t(32767), size_t(32768), size_t(32769), size_t(65536 + 9)})
    EXPECT_EQ(Crc(bytes.substr(0, length)), BitwiseCrc(bytes.substr(0, length))) << length;
  for (size_t start : {size_t(1), size_t(3), size_t(17)})  // unaligned starts
    EXPECT_EQ(Crc(bytes.substr(start, 1000)), BitwiseCrc(bytes.substr(start, 1000))) << start;
  // The register returned by one call, uncomplemented, is the start of the next, so two calls over
  // a cut must match one call over the whole.
  for (size_t cut : {size_t(1), size_t(7), size_t(8), size_t(9), size_t(500), size_t(32768), size_t(40001)}) {
    uint32_t crc = Crc32Update(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(cut), 0xFFFFFFFFu);
    crc = Crc32Update(reinterpret_cast<const uint8_t*>(bytes.data()) + cut, int32_t(bytes.size() - cut), crc);
    EXPECT_EQ(~crc, whole) << cut;
  }
}

TEST(Checksum, TwoPartsFoldedApartJoinToTheWhole) {
  std::string bytes;
  for (int i = 0; i < 70000; i++) bytes += char(i * 31 + i / 7);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t cut : {size_t(0), size_t(1), size_t(63), size_t(4096), size_t(69999), size_t(70000)}) {
    uint32_t first = Crc32Update(data, int32_t(cut), 0xFFFFFFFFu);
    // The second part starts from 0 rather than all ones, and Crc32Join is given that part's
    // length, so the two results combine into the CRC of the whole.
    uint32_t second = Crc32Update(data + cut, int32_t(bytes.size() - cut), 0);
    EXPECT_EQ(~Crc32Join(first, second, int64_t(bytes.size() - cut)), Crc(bytes)) << cut;
  }
}

TEST(Checksum, FileProgressComesPerBlockBeforeFolding) {
  struct Row {
    size_t size;
    std::vector<std::pair<int32_t, int32_t>> expected;
  };
  // Each pair is (bytes done, file size), one per 65536-byte block: 65537 bytes give (65536,
  // 65537) and then (65537, 65537), and an empty file gives no calls.
  const Row rows[] = {
      {0, {}},
      {9, {{9, 9}}},
      {65536, {{65536, 65536}}},
      {65537, {{65536, 65537}, {65537, 65537}}},
  };
  TempFolder folder;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    std::string bytes(row.size, 'q');
    WriteFileBytes(folder.Path("f"), bytes);
    std::vector<std::pair<int32_t, int32_t>> calls;
    EXPECT_EQ(CrcOfFile(folder.Path("f"), &calls), Crc(bytes));
    EXPECT_EQ(calls, row.expected);
  }
  WriteFileBytes(folder.Path("empty"), "");
  EXPECT_EQ(CrcOfFile(folder.Path("empty"), nullptr), 0u);
}

// A file whose reads fail after the first block, as a failing disk does.
struct FailingReads : PatchFile {
  std::string bytes = std::string(100000, 'r');
  bool Read(int64_t at, void* buffer, int32_t count, int32_t* got) override {
    *got = 0;
    // Only the read at offset zero succeeds, and it returns up to the whole 100000 bytes, so any
    // read after it fails.
    if (at > 0) return false;
    *got = count < int32_t(bytes.size()) ? count : int32_t(bytes.size());
    memcpy(buffer, bytes.data(), size_t(*got));
    return true;
  }
  bool Write(int64_t, const void*, int32_t) override { return false; }
  bool SetEnd(int64_t) override { return false; }
  bool Size(int64_t* size) override {
    *size = int64_t(bytes.size());
    return true;
  }
  bool Flush() override { return false; }
  uint32_t Error() override { return 23; }  // ERROR_CRC: a data error
};

TEST(Checksum, AFailedReadIsReportedNotGuessed) {
  FailingReads file;
  RecordedProgress progress;
  uint32_t crc = 0x12345678;
  EXPECT_FALSE(FileCrc32(file, progress, TestBuffers(), &crc));
  // On failure the output is left as it was, not set to a partial CRC.
  EXPECT_EQ(crc, 0x12345678u);
  // What was read before the failure was reported, block by block.
  EXPECT_EQ(progress.checksumBlocks,
            (std::vector<std::pair<int32_t, int32_t>>{{65536, 100000}, {100000, 100000}}));
}

}  // namespace
