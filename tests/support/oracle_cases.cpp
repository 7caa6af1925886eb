#include "tests/support/oracle_cases.h"

#include <algorithm>
#include <random>

std::vector<unsigned char> picture_bytes(std::size_t pitch, int row_bytes,
                                         int rows, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<unsigned char> bytes(pitch * rows, 0xEE);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < row_bytes; ++x) {
      // Drawn for flat bytes too, so the noise at a position does not depend on where the flat
      // areas lie.
      const auto noise = static_cast<unsigned char>(generator() >> 24);
      // Blocks of 9 bytes by 7 rows. On row 0, x = 0 gives 0 ^ 0 = 0 and so noise; x = 9 gives 1 ^
      // 0 = 1, a flat byte of value 0 since 9 / 13 = 0; x = 13 is flat too, with value 255.
      const bool flat = ((x / 9) ^ (y / 7)) % 3 != 0;
      bytes[y * pitch + x] = flat ? (((x / 13 + y / 5) & 1) ? 255 : 0) : noise;
    }
  }
  return bytes;
}

void clear_padding(Image& store, int row_bytes) {
  for (int y = 0; y < store.height(); ++y)
    std::fill(store.bits() + y * store.pitch() + row_bytes,
              store.bits() + (y + 1) * store.pitch(), 0);
}

const Threads kThreadCounts[3] = {{"one", 1}, {"two", 2}, {"many", 16}};

void PrintTo(const Threads& threads, std::ostream* out) {
  *out << threads.count << " threads";
}

const char* instruction_set_name(InstructionSet set) {
  switch (set) {
    case InstructionSet::scalar:
      return "scalar";
    case InstructionSet::sse2:
      return "sse2";
    case InstructionSet::avx2:
      return "avx2";
  }
  return "?";
}

void PrintTo(const ResampleSetting& setting, std::ostream* out) {
  *out << setting.threads.count << " threads, "
       << instruction_set_name(setting.instruction_set);
}

std::string setting_name(const testing::TestParamInfo<ResampleSetting>& info) {
  // Underscores only, as GoogleTest allows no spaces in a name.
  return std::string(info.param.threads.name) + "_threads_" +
         instruction_set_name(info.param.instruction_set);
}

std::vector<ResampleSetting> resample_settings() {
  std::vector<ResampleSetting> settings;
  for (const Threads& threads : kThreadCounts)
    for (InstructionSet set :
         {InstructionSet::scalar, InstructionSet::sse2, InstructionSet::avx2})
      settings.push_back({threads, set});
  return settings;
}
