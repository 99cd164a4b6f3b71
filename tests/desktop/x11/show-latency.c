/* Measures how long a hidden window takes to come back after Control+0:
 * it watches the window's structure events, types the shortcut through
 * XTest and prints the milliseconds until the window's MapNotify arrives.
 *   show-latency WINDOW_ID [TIMEOUT_MS]
 * Exit 0 with the figure on stdout; 2 when the window is mapped already;
 * 3 on time-out. */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: show-latency WINDOW_ID [TIMEOUT_MS]\n");
    return 1;
  }
  Window window = (Window)strtoul(argv[1], NULL, 0);
  double timeout = argc > 2 ? atof(argv[2]) : 5000;
  Display *display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "show-latency: cannot open the display\n");
    return 1;
  }
  XSelectInput(display, window, StructureNotifyMask);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) {
    fprintf(stderr, "show-latency: no window 0x%lx\n", window);
    return 1;
  }
  if (attributes.map_state != IsUnmapped) {
    fprintf(stderr, "show-latency: window 0x%lx is mapped already\n", window);
    return 2;
  }
  KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  KeyCode zero = XKeysymToKeycode(display, XK_0);
  double start = now_ms();
  XTestFakeKeyEvent(display, control, True, 0);
  XTestFakeKeyEvent(display, zero, True, 0);
  XTestFakeKeyEvent(display, zero, False, 0);
  XTestFakeKeyEvent(display, control, False, 0);
  XFlush(display);

  struct pollfd connection = {.fd = ConnectionNumber(display), .events = POLLIN};
  for (;;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && event.xmap.window == window) {
        printf("%.3f\n", now_ms() - start);
        return 0;
      }
    }
    double left = timeout - (now_ms() - start);
    if (left <= 0 || poll(&connection, 1, (int)left) == 0) {
      fprintf(stderr, "show-latency: window 0x%lx not mapped within %.0f ms\n", window, timeout);
      return 3;
    }
  }
}
