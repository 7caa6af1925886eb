// The program: one conversion run between start-up and shut-down.
#include "app/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // Without a desktop there is nothing to show; the platform layer has said
  // why on stderr.
  if (!platform_startup(argc, argv)) return 1;
  ProgramStartup();
  ConversionRun();
  ProgramShutdown();
  platform_shutdown();
  return 0;
}
