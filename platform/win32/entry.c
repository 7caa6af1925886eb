/* The Windows entry point of the program. The process has no console and
 * reads its command line through GetCommandLineW (see
 * platform_program_parameters), so the portable main gets no arguments.
 * This file is C because C lets a program call its own main. */
#include <windows.h>

int main(int argc, char** argv);

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line,
                    int show) {
  (void)instance;
  (void)previous;
  (void)command_line;
  (void)show;
  return main(0, NULL);
}
