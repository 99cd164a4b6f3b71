#include "paint_path.hpp"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdio>

namespace vorla::host::gtk {

namespace {

bool set_to_true(const char* value) {
  return value != nullptr && *value != '\0' && g_strcmp0(value, "0") != 0 &&
         g_ascii_strcasecmp(value, "false") != 0;
}

// A DRM render node that this user may open and that renders: what WebKit's
// GPU path uses. Without one, Mesa falls back to its software renderer.
bool hardware_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (dir == nullptr) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (!g_str_has_prefix(name, "renderD")) continue;
    // vgem shares buffers and draws nothing itself.
    gchar* link = g_strdup_printf("/sys/class/drm/%s/device/driver", name);
    gchar* target = g_file_read_link(link, nullptr);
    bool renders = target == nullptr || !g_str_has_suffix(target, "/vgem");
    g_free(target);
    g_free(link);
    gchar* path = g_build_filename("/dev/dri", name, nullptr);
    int fd = renders ? g_open(path, O_RDWR | O_CLOEXEC, 0) : -1;
    g_free(path);
    if (fd >= 0) {
      close(fd);
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}

bool software_renderer() {
  if (set_to_true(g_getenv("LIBGL_ALWAYS_SOFTWARE"))) return true;
  const char* gallium = g_getenv("GALLIUM_DRIVER");
  for (const char* software : {"llvmpipe", "softpipe", "swr"}) {
    if (g_strcmp0(gallium, software) == 0) return true;
  }
  return !hardware_render_node();
}

}  // namespace

// How the web view paints. WebKit's accelerated path runs on the machine's
// OpenGL; where that is a software renderer (llvmpipe, softpipe: virtual
// machines, remote desktops, Xvfb) it compiles shaders on the first frame
// (seconds on a first start, over a second on every start) and holds every
// buffer twice, while painting on the CPU shows the board sooner in about
// half the memory. On the CPU WebKit draws no backdrop filter, so the page
// is told the choice (`data-paint` on its root element) and dims instead, and
// it cannot paint a see-through view right, so the window is opaque there
// (paint_view_background).
// VORLA_PAINT=cpu or VORLA_PAINT=gpu decides instead of the machine.
bool choose_cpu_painting() {
  const char* forced = g_getenv("VORLA_PAINT");
  if (g_strcmp0(forced, "cpu") == 0) return true;
  if (g_strcmp0(forced, "gpu") == 0) return false;
  if (forced != nullptr)
    std::fprintf(stderr, "VORLA_PAINT is neither \"cpu\" nor \"gpu\"; the machine decides\n");
  return software_renderer();
}

GdkRGBA background_of(HostWindow* host) {
  if (host->background) return *host->background;
  GdkRGBA colour{1, 1, 1, 1};
  GtkStyleContext* style = gtk_widget_get_style_context(host->window);
  if (!gtk_style_context_lookup_color(style, "theme_bg_color", &colour)) colour = {1, 1, 1, 1};
  colour.alpha = 1;
  return colour;
}

void paint_view_background(HostWindow* host, bool transparent, bool cpu_painting) {
  if (!transparent) return;
  if (!cpu_painting) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(host->view, &clear);
    return;
  }
  // Workaround "no see-through on the CPU". Reason: painting on the CPU,
  // WebKit (2.50, its Skia build) copies each repainted part of the page
  // into the view's backing store by drawing it over what the store held
  // (ShareableBitmap::paint draws with Skia's default source-over, whatever
  // operator the store asked for), so a see-through pixel is blended over
  // the frame before instead of replacing it: a closed dialog stays behind,
  // faded, a see-through canvas turns opaque, antialiased corners thicken,
  // until a resize makes a new store. Only opaque pixels replace what they
  // cover, so the view paints on an opaque colour there, which the page
  // sets to its canvas colour (webview.set_background_color, as it tells
  // when its colour changes): the window is opaque on the CPU, and the
  // canvas opacity setting shows no desktop through. Remove when: WebKit's
  // non-accelerated backing store copies its updates (source operator)
  // instead of blending them.
  const GdkRGBA under = background_of(host);
  webkit_web_view_set_background_color(host->view, &under);
}

}  // namespace vorla::host::gtk
