// The whole conversion of one JPEG through the run's own code path, with the
// dialogs answered by script. Prints the wall time of every step of the run,
// the share of each stage's row making and of the compression in the work
// done inside the save (thread time on all threads), and the peak resident
// memory.
//
//   bench_conversion [picture.jpg [output.png]]
// Without a picture it converts a generated 3000 x 2250 one.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/convert_picture.h"
#include "app/convert_picture_testing.h"
#include "codecs/parallel_deflate.h"
#include "codecs/parallel_deflate_testing.h"
#include "imaging/image.h"
#include "platform/posix/posix.h"
#include "platform/program.h"
#include "platform/scripted/scripted.h"
#include "tests/support/file_bytes.h"
#include "tests/support/fixtures.h"
#include "tests/support/stage_clock.h"

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point g_last;
struct StepTime {
  std::string name;
  double seconds;
};
std::vector<StepTime> g_steps;
long long g_pixels = 0;

// When the save began and ended.
Clock::time_point g_save_begun;
Clock::time_point g_save_ended;

void record_step(const char* name) {
  const Clock::time_point now = Clock::now();
  if (std::string(name) == "reduce (built)") g_save_begun = now;
  if (std::string(name) == "save (all rows made)") g_save_ended = now;
  if (std::string(name) == "load")
    g_pixels = static_cast<long long>(image_width(kSourceImage)) *
               image_height(kSourceImage);
  g_steps.push_back(
      {name, std::chrono::duration<double>(now - g_last).count()});
  g_last = now;
}

// A picture with smooth gradients and some texture, 3000 x 2250 unless
// given another size.
std::filesystem::path generate_picture(const std::filesystem::path& path,
                                       int width = 3000, int height = 2250) {
  JpegOptions options;
  options.quality = 90;
  const std::vector<unsigned char> jpeg = encode_jpeg(
      width, height,
      [&](int x, int y) {
        return std::array<unsigned char, 4>{
            static_cast<unsigned char>((x * 255) / width),
            static_cast<unsigned char>((y * 255) / height),
            static_cast<unsigned char>(((x ^ y) & 0x3F) * 4), 0};
      },
      JCS_RGB, JCS_YCbCr, options);
  if (jpeg.empty()) std::exit(1);
  write_bytes(path, jpeg);
  return path;
}

// Converts `input` into `output` through the run; non-zero when written.
int convert(int argc, char** argv, const std::filesystem::path& input,
            const std::filesystem::path& output) {
  if (!platform_startup(argc, argv)) return 0;
  ProgramStartup();
  scripted::reset();
  scripted::answer_dialog(
      posix::text_from_native(std::filesystem::absolute(input).native()));
  scripted::answer_dialog(
      posix::text_from_native(std::filesystem::absolute(output).native()));
  SetStepObserver(record_step);
  stage_clock_reset();
  const int written = ConversionRun();
  ProgramShutdown();
  platform_shutdown();
  return written;
}

// The peak resident memory of a process that converts a 16 x 16 picture:
// what the program holds whatever the picture.
double tiny_picture_peak_bytes(int argc, char** argv,
                               const std::filesystem::path& temp) {
  const pid_t child = fork();
  if (child < 0) return 0;
  if (child == 0) {
    const std::filesystem::path tiny =
        generate_picture(temp / "rondelo-bench-16x16.jpg", 16, 16);
    const int written =
        convert(argc, argv, tiny, temp / "rondelo-bench-16.png");
    std::_Exit(written ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

// The save's work by stage: every row is made inside it, each stage's time
// without that of the stages it reads from.
void print_save_work() {
  const std::vector<StageTime> totals = stage_clock_totals();
  double sum = 0.0;
  for (const StageTime& stage : totals) sum += stage.seconds;
  if (sum <= 0.0) return;
  std::printf("work inside the save, thread time on all threads:\n");
  for (const StageTime& stage : totals)
    std::printf("  %-20s %8.3f s  %5.1f %%\n", stage.name.c_str(),
                stage.seconds, 100.0 * stage.seconds / sum);
  std::printf("  %-20s %8.3f s\n", "total", sum);
}

// The serial stretches of the save: from its start to the first block's
// compression (the transparent colours' top rows, the file and the PNG
// header), and from the last block handed to the file to the PNG in place
// (the last chunks, the flush to the disk, the rename).
void print_save_ends() {
  const DeflateSpan span = deflate_last_span();
  if (g_save_ended <= g_save_begun || span.first_block_begun < g_save_begun)
    return;
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  std::printf("save before its first block: %.1f ms, after its last: %.1f ms\n",
              ms(span.first_block_begun - g_save_begun),
              ms(g_save_ended - span.last_block_taken));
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
  const double tiny_peak = tiny_picture_peak_bytes(argc, argv, temp);
  stage_clock_enable(true);

  const Clock::time_point start = Clock::now();
  g_last = start;
  const int written = convert(argc, argv, input, output);
  const double total =
      std::chrono::duration<double>(Clock::now() - start).count();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double peak_bytes = static_cast<double>(usage.ru_maxrss) * 1024.0;

  std::printf("picture: %s\n", input.c_str());
  for (const StepTime& step : g_steps)
    std::printf("  %-20s %8.3f s  %5.1f %%\n", step.name.c_str(), step.seconds,
                100.0 * step.seconds / total);
  std::printf("  %-20s %8.3f s\n", "total", total);
  print_save_work();
  print_save_ends();
  std::printf("peak resident memory: %.1f MB", peak_bytes / 1e6);
  if (g_pixels > 0)
    std::printf(" (%.1f bytes per picture pixel)",
                peak_bytes / static_cast<double>(g_pixels));
  std::printf("\n");
  if (g_pixels > 0 && tiny_peak > 0)
    std::printf(
        "beyond a 16 x 16 picture's %.1f MB: %.1f MB (%.1f bytes per picture "
        "pixel)\n",
        tiny_peak / 1e6, (peak_bytes - tiny_peak) / 1e6,
        (peak_bytes - tiny_peak) / static_cast<double>(g_pixels));
  std::printf("result: %s\n", written ? "written" : "FAILED");
  return written ? 0 : 1;
}
