/* Plays an installer: finds a top-level X11 window by its title, mapped or
 * not, and sends it the window manager's close request (WM_DELETE_WINDOW).
 * Usage: xrl-send-wm-close TITLE [TIMEOUT_MS]. Exit 0 when sent, 1 when no
 * such window appeared in time, 2 when the display cannot be opened. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

/* Windows of the running program come and go while the tree is walked; a
 * window gone between listing and asking is simply not the one. */
static int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

static int hasTitle(Display* display, Window window, Atom netWmName, Atom utf8, const char* title)
{
    int found = 0;
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        found = strcmp(name, title) == 0;
        XFree(name);
    }
    if (!found) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &type, &format, &count,
                               &after, &data) == Success &&
            data) {
            found = type == utf8 && std::strlen(title) == count && memcmp(data, title, count) == 0;
            XFree(data);
        }
    }
    return found;
}

/* Depth-first over the whole tree: an unmapped window is never reparented by
 * a window manager, but a mapped one may be. */
static Window findWindow(Display* display, Window parent, Atom netWmName, Atom utf8, const char* title)
{
    Window root, up, *children = nullptr, result = 0;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return 0;
    for (unsigned int i = 0; i < count && !result; ++i) {
        if (hasTitle(display, children[i], netWmName, utf8, title))
            result = children[i];
        else
            result = findWindow(display, children[i], netWmName, utf8, title);
    }
    if (children)
        XFree(children);
    return result;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s TITLE [TIMEOUT_MS]\n", argv[0]);
        return 2;
    }
    const char* title = argv[1];
    const long timeoutMs = argc > 2 ? atol(argv[2]) : 10000;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "cannot open display\n");
        return 2;
    }
    XSetErrorHandler(ignoreXError);
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);

    Window target = 0;
    for (long waited = 0; waited <= timeoutMs; waited += 50) {
        target = findWindow(display, DefaultRootWindow(display), netWmName, utf8, title);
        if (target)
            break;
        const struct timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    if (!target) {
        fprintf(stderr, "no window titled '%s'\n", title);
        XCloseDisplay(display);
        return 1;
    }

    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, target, False, NoEventMask, &event);
    XSync(display, False);
    XWindowAttributes attributes;
    const int mapped =
        XGetWindowAttributes(display, target, &attributes) && attributes.map_state != IsUnmapped;
    printf("window 0x%lx mapped %d\n", static_cast<unsigned long>(target), mapped);
    XCloseDisplay(display);
    return 0;
}
