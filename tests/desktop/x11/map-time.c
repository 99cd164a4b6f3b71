/* When a window first shows, and what it shows then: waits for a viewable
 * window whose title is NAME (WM_NAME or _NET_WM_NAME) and prints the
 * wall-clock time, in milliseconds since the epoch, at which it was first
 * seen viewable, and the share of black pixels in the picture it had at that
 * moment (its edges left out). The window tree is walked every millisecond,
 * so both are at most a walk later than the map itself.
 *   map-time NAME [TIMEOUT_MS]        prints e.g. "1765880000123.4 0.000"
 * The figure goes to stdout, and the watch then waits to be stopped (so that
 * its line is read before it ends); exit 3 on time-out. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double clock_ms(clockid_t id) {
  struct timespec t;
  clock_gettime(id, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int ignore_errors(Display *display, XErrorEvent *event) {
  (void)display;
  (void)event;
  return 0;
}

static int titled(Display *display, Window window, const char *name) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, rest;
  unsigned char *value = NULL;
  int same = 0;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False, utf8, &type,
                         &format, &count, &rest, &value) == Success && value) {
    same = strcmp((const char *)value, name) == 0;
    XFree(value);
    if (same) return 1;
  }
  char *plain = NULL;
  if (XFetchName(display, window, &plain) && plain) {
    same = strcmp(plain, name) == 0;
    XFree(plain);
  }
  return same;
}

/* Depth first from `window`: a viewable window with the title, or 0. */
static Window viewable_titled(Display *display, Window window, const char *name) {
  XWindowAttributes attributes;
  if (titled(display, window, name) && XGetWindowAttributes(display, window, &attributes) &&
      attributes.map_state == IsViewable)
    return window;
  Window root, parent, *children = NULL;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && !found; i++) found = viewable_titled(display, children[i], name);
  if (children) XFree(children);
  return found;
}

/* Share of black pixels (every 4th in each direction, 16 px from the edges,
 * where rounded corners may be left unpainted); 1 when it cannot be read. */
static double black_share(Display *display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.width <= 32 || attributes.height <= 32) return 1;
  XImage *image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return 1;
  long black = 0, all = 0;
  for (int y = 16; y < attributes.height - 16; y += 4) {
    for (int x = 16; x < attributes.width - 16; x += 4) {
      unsigned long pixel = XGetPixel(image, x, y);
      int sum = (int)((pixel >> 16) & 255) + (int)((pixel >> 8) & 255) + (int)(pixel & 255);
      black += sum < 30;
      all++;
    }
  }
  XDestroyImage(image);
  return all ? (double)black / all : 1;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: map-time NAME [TIMEOUT_MS]\n");
    return 1;
  }
  double timeout = argc > 2 ? atof(argv[2]) : 20000;
  Display *display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "map-time: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  printf("watching\n");
  fflush(stdout);
  double until = clock_ms(CLOCK_MONOTONIC) + timeout;
  while (clock_ms(CLOCK_MONOTONIC) < until) {
    Window window = viewable_titled(display, DefaultRootWindow(display), argv[1]);
    if (window) {
      double at = clock_ms(CLOCK_REALTIME);
      printf("%.1f %.3f\n", at, black_share(display, window));
      fflush(stdout);
      for (;;) pause();
    }
    usleep(1000);
  }
  fprintf(stderr, "map-time: no viewable window titled %s\n", argv[1]);
  return 3;
}
