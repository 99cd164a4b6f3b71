/* Holds Control+0 on the root window the way a rival program would, so that
 * the desktop suite can see how the program starts when its shortcut is
 * taken. Prints "grabbed" once it holds every Lock/NumLock variant and then
 * waits until it is killed; the X server drops the grab with the connection. */
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <stdio.h>

static int grab_refused = 0;

static int on_x_error(Display *display, XErrorEvent *error) {
  (void)display;
  if (error->error_code == BadAccess) grab_refused = 1;
  return 0;
}

int main(void) {
  Display *display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "grab-ctrl0: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(on_x_error);
  Window root = DefaultRootWindow(display);
  KeyCode zero = XKeysymToKeycode(display, XK_0);
  const unsigned int locks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  for (unsigned i = 0; i < sizeof locks / sizeof locks[0]; ++i)
    XGrabKey(display, zero, ControlMask | locks[i], root, True, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  if (grab_refused) {
    fprintf(stderr, "grab-ctrl0: Control+0 is held by another client\n");
    return 2;
  }
  printf("grabbed\n");
  fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
  }
}
