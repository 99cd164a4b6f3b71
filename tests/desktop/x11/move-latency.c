/* Measures a drag as the screen shows it: presses the pointer at X,Y through
 * XTest, then moves it DX pixels to the right MOVES times, and for each move
 * prints the milliseconds from the motion reaching the X server to the
 * screen (the root window, compositing included) showing a change in the
 * probe: a strip PROBE_W by PROBE_H whose left edge lies PROBE_DX right of
 * the pointer, just ahead of the dragged card's left edge, so that it shows
 * the card's edge arriving there. Between moves it waits until the strip
 * stays still, so that the next move starts from a finished frame.
 *   move-latency X Y DX MOVES PROBE_DX PROBE_DY PROBE_W PROBE_H [TIMEOUT_MS]
 * Prints one figure per line; a move that showed nothing within TIMEOUT_MS
 * (default 5000) prints "-1". Releases the button at the end. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/** The strip's pixels (RGB) at x, y; the caller frees them. */
static unsigned *grab(Display *display, int x, int y, int width, int height) {
  XImage *image = XGetImage(display, DefaultRootWindow(display), x, y, (unsigned)width, (unsigned)height, AllPlanes,
                            ZPixmap);
  if (!image) return NULL;
  unsigned *pixels = malloc(sizeof(unsigned) * (size_t)(width * height));
  for (int row = 0; row < height; row++)
    for (int column = 0; column < width; column++)
      pixels[row * width + column] = (unsigned)XGetPixel(image, column, row) & 0xffffff;
  XDestroyImage(image);
  return pixels;
}

static int same(const unsigned *a, const unsigned *b, int count) {
  return a && b && memcmp(a, b, sizeof(unsigned) * (size_t)count) == 0;
}

/** Waits until the strip shows the same pixels for `still_ms`; gives up after `timeout_ms`. */
static void settle(Display *display, int x, int y, int width, int height, double still_ms, double timeout_ms) {
  unsigned *last = grab(display, x, y, width, height);
  double since = now_ms(), start = since;
  while (now_ms() - start < timeout_ms) {
    usleep(2000);
    unsigned *next = grab(display, x, y, width, height);
    if (!same(last, next, width * height)) since = now_ms();
    free(last);
    last = next;
    if (now_ms() - since >= still_ms) break;
  }
  free(last);
}

int main(int argc, char **argv) {
  if (argc < 9) {
    fprintf(stderr, "usage: move-latency X Y DX MOVES PROBE_DX PROBE_DY PROBE_W PROBE_H [TIMEOUT_MS]\n");
    return 1;
  }
  int x = atoi(argv[1]), y = atoi(argv[2]), dx = atoi(argv[3]), moves = atoi(argv[4]);
  int probe_dx = atoi(argv[5]), probe_dy = atoi(argv[6]), width = atoi(argv[7]), height = atoi(argv[8]);
  double timeout = argc > 9 ? atof(argv[9]) : 5000;
  Display *display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "move-latency: cannot open the display\n");
    return 1;
  }
  int screen = DefaultScreen(display);
  XTestFakeMotionEvent(display, screen, x, y, 0);
  XSync(display, False);
  settle(display, x + probe_dx, y + probe_dy, width, height, 150, 3000);
  XTestFakeButtonEvent(display, 1, True, 0);
  XSync(display, False);
  settle(display, x + probe_dx, y + probe_dy, width, height, 150, 3000);

  for (int i = 1; i <= moves; i++) {
    int px = x + i * dx + probe_dx, py = y + probe_dy;
    unsigned *before = grab(display, px, py, width, height);
    XTestFakeMotionEvent(display, screen, x + i * dx, y, 0);
    XSync(display, False);
    double start = now_ms(), shown = -1;
    while (now_ms() - start < timeout) {
      unsigned *after = grab(display, px, py, width, height);
      int changed = after && !same(before, after, width * height);
      free(after);
      if (changed) {
        shown = now_ms() - start;
        break;
      }
    }
    free(before);
    printf("%.2f\n", shown);
    fflush(stdout);
    settle(display, px, py, width, height, 50, 1000);
  }
  XTestFakeButtonEvent(display, 1, False, 0);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
