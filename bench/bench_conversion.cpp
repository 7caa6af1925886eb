// The whole conversion of one JPEG through the run's own code path, with the
// dialogs answered by script. Prints the wall time of every stage and the
// peak resident memory.
//
//   bench_conversion [picture.jpg [output.png]]
// Without a picture it converts a generated 3000 x 2250 one.
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/run.h"
#include "imaging/image.h"
#include "platform/posix/posix.h"
#include "platform/scripted/scripted.h"
#include "tests/support/file_bytes.h"
#include "tests/support/fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point g_last;
struct Stage {
  std::string name;
  double seconds;
};
std::vector<Stage> g_stages;
long long g_pixels = 0;

void record_stage(const char* name) {
  const Clock::time_point now = Clock::now();
  if (std::string(name) == "load")
    g_pixels = static_cast<long long>(image_width(kSourceImage)) *
               image_height(kSourceImage);
  g_stages.push_back(
      {name, std::chrono::duration<double>(now - g_last).count()});
  g_last = now;
}

// A 3000 x 2250 picture with smooth gradients and some texture.
std::filesystem::path generate_picture(const std::filesystem::path& path) {
  constexpr int kWidth = 3000, kHeight = 2250;
  JpegOptions options;
  options.quality = 90;
  const std::vector<unsigned char> jpeg = encode_jpeg(
      kWidth, kHeight,
      [](int x, int y) {
        return std::array<unsigned char, 4>{
            static_cast<unsigned char>((x * 255) / kWidth),
            static_cast<unsigned char>((y * 255) / kHeight),
            static_cast<unsigned char>(((x ^ y) & 0x3F) * 4), 0};
      },
      JCS_RGB, JCS_YCbCr, options);
  if (jpeg.empty()) std::exit(1);
  write_bytes(path, jpeg);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  const std::filesystem::path input =
      argc > 1 ? std::filesystem::path(argv[1])
               : generate_picture(temp / "rondelo-bench-3000x2250.jpg");
  const std::filesystem::path output =
      argc > 2 ? std::filesystem::path(argv[2]) : temp / "rondelo-bench.png";
  std::filesystem::remove(output);

  if (!platform_startup(argc, argv)) return 1;
  ProgramStartup();
  scripted::reset();
  scripted::answer_dialog(
      posix::text_from_native(std::filesystem::absolute(input).native()));
  scripted::answer_dialog(
      posix::text_from_native(std::filesystem::absolute(output).native()));
  SetStageObserver(record_stage);

  const Clock::time_point start = Clock::now();
  g_last = start;
  const int written = ConversionRun();
  const double total =
      std::chrono::duration<double>(Clock::now() - start).count();
  ProgramShutdown();
  platform_shutdown();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double peak_bytes = static_cast<double>(usage.ru_maxrss) * 1024.0;

  std::printf("picture: %s\n", input.c_str());
  for (const Stage& stage : g_stages)
    std::printf("  %-8s %8.3f s  %5.1f %%\n", stage.name.c_str(), stage.seconds,
                100.0 * stage.seconds / total);
  std::printf("  %-8s %8.3f s\n", "total", total);
  std::printf("peak resident memory: %.1f MB", peak_bytes / 1e6);
  if (g_pixels > 0)
    std::printf(" (%.1f bytes per picture pixel)",
                peak_bytes / static_cast<double>(g_pixels));
  std::printf("\n");
  std::printf("result: %s\n", written ? "written" : "FAILED");
  return written ? 0 : 1;
}
