/* Asks the window manager to close a window, as a taskbar's close command
 * does: a _NET_CLOSE_WINDOW request on the root window, which the manager
 * turns into WM_DELETE_WINDOW for the client.
 *   close-window WINDOW_ID */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: close-window WINDOW_ID\n");
    return 1;
  }
  Display *display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "close-window: cannot open the display\n");
    return 1;
  }
  XEvent request = {0};
  request.xclient.type = ClientMessage;
  request.xclient.window = (Window)strtoul(argv[1], NULL, 0);
  request.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
  request.xclient.format = 32;
  request.xclient.data.l[0] = CurrentTime;
  request.xclient.data.l[1] = 2; /* from a pager or taskbar */
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
