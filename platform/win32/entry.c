/* The Windows entry point of the program. The process has no console and
 * reads its command line through GetCommandLineW (see
 * platform_program_parameters), so the portable main gets no arguments.
 * A program whose pictures another one takes ends before main.
 * This file is C because C lets a program call its own main. */
#include <windows.h>

int main(int argc, char** argv);
/* Non-zero when the pictures on the command line went to the program
 * started first (hand_over_win32.cpp). */
int rondelo_hand_over_pictures(void);

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line,
                    int show) {
  (void)instance;
  (void)previous;
  (void)command_line;
  (void)show;
  if (rondelo_hand_over_pictures()) return 0;
  return main(0, NULL);
}
