/*
 * Wraps a virtual X screen for app tests. The constructor starts it and opens one Xlib connection.
 * Grey uses that connection to read the root window as luminance, and Close uses it to send a
 * delete request to a named top-level window.
 */
#include "tests/app/AppTestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace apptest {

VirtualScreen::VirtualScreen(const std::string& log) : screen_("1024x768x24", log) {
  // The connection is opened only if the display came up, so Up() covers both.
  if (screen_.Up()) display_ = XOpenDisplay(screen_.Name().c_str());
}

VirtualScreen::~VirtualScreen() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

std::vector<std::uint8_t> VirtualScreen::Grey(int& width, int& height) const {
  const Window root = DefaultRootWindow(display_);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display_, root, &attributes);
  width = attributes.width;
  height = attributes.height;
  // Reads the whole root window at the size just queried, so width and height match the image.
  XImage* image = XGetImage(display_, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The screen is 24-bit true colour: 0xRRGGBB.
      const unsigned long pixel = XGetPixel(image, x, y);
      // E.g. 0x336699 gives r 51, g 102 and b 153, so grey is (15249 + 59874 + 17442) / 1000 = 92;
      // white stays 255.
      const unsigned long r = (pixel & image->red_mask) >> 16;
      const unsigned long g = (pixel & image->green_mask) >> 8;
      const unsigned long b = pixel & image->blue_mask;
      grey[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>((r * 299 + g * 587 + b * 114) / 1000);
    }
  }
  XDestroyImage(image);
  return grey;
}

bool VirtualScreen::Close(const std::string& title) const {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) return false;
  bool sent = false;
  // Only direct children of the root are walked, and the loop ends once an event has been sent.
  for (unsigned i = 0; i < count && !sent; ++i) {
    char* name = nullptr;
    if (XFetchName(display_, children[i], &name) == 0 || name == nullptr) continue;
    if (title == name) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = children[i];
      event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      sent = XSendEvent(display_, children[i], False, NoEventMask, &event) != 0;
    }
    XFree(name);
  }
  if (children != nullptr) XFree(children);
  // Xlib buffers requests; the flush sends the event before the method returns.
  XFlush(display_);
  return sent;
}

}  // namespace apptest
