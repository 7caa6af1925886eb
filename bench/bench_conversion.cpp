// The whole conversion of one JPEG through the run's own code path, with the
// dialogs answered by script. Prints the wall time of every stage and the
// peak resident memory.
//
//   bench_conversion [picture.jpg [output.png]]
// Without a picture it converts a generated 3000 x 2250 one.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include "app/run.h"
#include "imaging/image.h"
#include "platform/scripted/scripted.h"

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

// A picture with smooth gradients and some texture, 3000 x 2250 unless
// given another size.
std::filesystem::path generate_picture(const std::filesystem::path& path,
                                       int kWidth = 3000, int kHeight = 2250) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::exit(1);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(3 * kWidth);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      row[3 * x] = static_cast<JSAMPLE>((x * 255) / kWidth);
      row[3 * x + 1] = static_cast<JSAMPLE>((y * 255) / kHeight);
      row[3 * x + 2] = static_cast<JSAMPLE>(((x ^ y) & 0x3F) * 4);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(file);
  return path;
}

// Bench paths are ASCII.
Text utf16(const std::string& utf8) {
  Text text;
  for (unsigned char c : utf8) text.push_back(c);
  return text;
}

// Converts `input` into `output` through the run; non-zero when written.
int convert(int argc, char** argv, const std::filesystem::path& input,
            const std::filesystem::path& output) {
  if (!platform_startup(argc, argv)) return 0;
  ProgramStartup();
  scripted::reset();
  scripted::answer_dialog(utf16(std::filesystem::absolute(input).string()));
  scripted::answer_dialog(utf16(std::filesystem::absolute(output).string()));
  SetStageObserver(record_stage);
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

  const Clock::time_point start = Clock::now();
  g_last = start;
  const int written = convert(argc, argv, input, output);
  const double total =
      std::chrono::duration<double>(Clock::now() - start).count();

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
  if (g_pixels > 0 && tiny_peak > 0)
    std::printf(
        "beyond a 16 x 16 picture's %.1f MB: %.1f MB (%.1f bytes per picture "
        "pixel)\n",
        tiny_peak / 1e6, (peak_bytes - tiny_peak) / 1e6,
        (peak_bytes - tiny_peak) / static_cast<double>(g_pixels));
  std::printf("result: %s\n", written ? "written" : "FAILED");
  return written ? 0 : 1;
}
